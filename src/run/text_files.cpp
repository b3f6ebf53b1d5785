#include "run/text_files.h"

#include "run/dos_name.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace zorvin {

namespace {

// Reads and writes go to the host in blocks of this size; output reaches the
// file when a block fills, at close, at length and at the end of the run.
constexpr std::size_t k_block = 128 * 1024;
// An append looks for a 0x1A byte this far back from the end.
constexpr std::uint64_t k_eof_mark_window = 128;
constexpr char k_eof_mark = '\x1A';

// The bytes the line reader must look at one by one; every other byte is
// plain data.
constexpr std::array<bool, 256> k_line_special = [] {
  std::array<bool, 256> special{};
  for (char c : {'\r', '\n', '\0', k_eof_mark}) {
    special[static_cast<unsigned char>(c)] = true;
  }
  return special;
}();

// The first byte from p on that the line reader must look at, or stop. The
// special bytes are all below 0x20, so eight bytes at a time are passed over
// while none of them is.
const char* skip_plain(const char* p, const char* stop) {
  constexpr std::uint64_t k_ones = 0x0101010101010101u;
  constexpr std::uint64_t k_highs = 0x8080808080808080u;
  while (stop - p >= 8) {
    std::uint64_t word;
    std::memcpy(&word, p, sizeof word);
    if (((word - k_ones * 0x20) & ~word & k_highs) != 0) { // some byte below 0x20
      for (int i = 0; i < 8; ++i) {
        if (k_line_special[static_cast<unsigned char>(p[i])]) {
          return p + i;
        }
      }
    }
    p += 8;
  }
  while (p < stop && !k_line_special[static_cast<unsigned char>(*p)]) {
    ++p;
  }
  return p;
}

} // namespace

struct TextFiles::Channel {
  std::string dos_name;
  std::string host_name;
  Mode mode = Mode::input;
  int handle = -1;

  // Input: the bytes read ahead are data[begin, end).
  std::unique_ptr<char[]> data;
  std::size_t capacity = 0;
  std::uint64_t size_at_open = 0;
  std::size_t begin = 0;
  std::size_t end = 0;
  bool ended = false;
  int fills = 0;
  std::size_t first_fill = 0;
  // The whole file is in data[0, first_fill): nothing more to read from the host.
  bool whole_in_buffer = false;
  // How far the first block, from its start, runs as plain lines (see
  // copy_lines): bytes and lines, once known.
  std::optional<std::pair<std::size_t, std::uint64_t>> plain_start;

  // Output and append: pending bytes go to the file at offset written.
  std::string pending;
  std::uint64_t written = 0;
  bool wrote_eof_mark = false;

  // Whole-block keeping.
  bool whole_blocks = false;
  std::uint64_t opened_at = 0;
  std::string tail; // what stood in the file from opened_at on, when opened
  std::uint64_t safe_end = 0;
  std::deque<std::uint64_t> block_ends; // ends of blocks not yet wholly written

  bool writes() const { return mode != Mode::input; }
  // Only a file that may be parked needs to know (see can_park).
  void note_eof_marks(std::string_view bytes) {
    if (!whole_blocks && !wrote_eof_mark && bytes.find('\x1A') != std::string_view::npos) {
      wrote_eof_mark = true;
    }
  }
  void ended_at_eof_mark() {
    ended = true;
    // Met within the first block: what follows the mark is never read, so the
    // first block is all there is to read, now and when the file is read again.
    if (fills == 1) {
      whole_in_buffer = true;
    }
  }
  std::uint64_t position() const { return written + pending.size(); }
  void settle() {
    while (!block_ends.empty() && block_ends.front() <= written) {
      safe_end = block_ends.front();
      block_ends.pop_front();
    }
  }
};

TextFiles::TextFiles(Host& host, DosDirectory& directory) : m_host(host), m_directory(directory) {}

TextFiles::~TextFiles() {
  for (auto& ch : m_channels) {
    if (ch) {
      m_host.close_file(ch->handle);
    }
  }
  for (auto& ch : m_parked) {
    m_host.close_file(ch->handle);
  }
}

bool TextFiles::is_open(int channel) const {
  return channel >= k_first_channel && channel <= k_last_channel && m_channels[channel] != nullptr;
}

TextFiles::Channel& TextFiles::channel_at(int channel, const Location& where) {
  if (!is_open(channel)) {
    raise_failure(k_bad_file_name_or_number, where);
  }
  return *m_channels[channel];
}

void TextFiles::open(std::string_view name, int channel, Mode mode, Location where) {
  if (channel < k_first_channel || channel > k_last_channel) {
    raise_failure(k_bad_file_name_or_number, where, std::string(name));
  }
  // A kept-open file goes by its canonical name already.
  bool kept_open = std::any_of(m_parked.begin(), m_parked.end(),
                               [name](const auto& ch) { return ch->dos_name == name; });
  CanonicalName canonical =
      kept_open ? CanonicalName{std::string(name), 0} : canonical_name(name, Wildcards::refused);
  if (canonical.failure != 0) {
    raise_failure(canonical.failure, where, std::string(name));
  }
  if (m_channels[channel]) {
    raise_failure(k_file_already_open, where, canonical.name);
  }
  for (int other = k_first_channel; other <= m_highest_used; ++other) {
    const Channel* ch = m_channels[other].get();
    if (ch && ch->dos_name == canonical.name && (mode != Mode::input || ch->mode != Mode::input)) {
      raise_failure(k_file_already_open, where, canonical.name);
    }
  }
  m_highest_used = std::max(m_highest_used, channel);
  if (std::unique_ptr<Channel> parked = take_parked(canonical.name)) {
    if (std::unique_ptr<Channel> reopened = reopen_parked(std::move(parked), mode, where)) {
      m_channels[channel] = std::move(reopened);
      return;
    }
  }
  m_channels[channel] = open_channel(canonical.name, mode, where);
}

bool TextFiles::can_park(const Channel& ch) const {
  if (ch.mode == Mode::input) {
    return ch.whole_in_buffer;
  }
  // Appending to it again must start at its end: no 0x1A may stand in its
  // last 128 bytes.
  return !ch.whole_blocks && ch.tail.empty() && !ch.wrote_eof_mark;
}

std::unique_ptr<TextFiles::Channel> TextFiles::take_parked(const std::string& dos_name) {
  for (auto it = m_parked.begin(); it != m_parked.end(); ++it) {
    if ((*it)->dos_name == dos_name) {
      std::unique_ptr<Channel> parked = std::move(*it);
      m_parked.erase(it);
      return parked;
    }
  }
  return nullptr;
}

std::unique_ptr<TextFiles::Channel> TextFiles::reopen_parked(std::unique_ptr<Channel> parked,
                                                             Mode mode, const Location& where) {
  if (mode == Mode::append && parked->writes()) {
    parked->mode = Mode::append;
    return parked;
  }
  if (mode == Mode::input && parked->mode == Mode::input) {
    parked->begin = 0;
    parked->end = parked->first_fill;
    parked->ended = false;
    return parked;
  }
  if (mode == Mode::output) {
    m_host.close_file(parked->handle); // emptied next: what was pending no longer matters
    return nullptr;
  }
  write_out(*parked, where);
  return nullptr;
}

void TextFiles::write_out(Channel& ch, const Location& where) {
  int error = ch.writes() ? flush(ch) : 0;
  int released = release(ch);
  if (error == 0) {
    error = released;
  }
  if (error != 0) {
    raise_failure(failure_for_errno(error), where, ch.dos_name);
  }
}

std::unique_ptr<TextFiles::Channel> TextFiles::open_channel(const std::string& dos_name, Mode mode,
                                                            const Location& where) {
  HostResult<std::optional<std::string>> found = m_directory.find(dos_name);
  if (!found.ok()) {
    raise_failure(failure_for_errno(found.error), where, dos_name);
  }
  if (mode == Mode::input && !found.value) {
    raise_failure(k_file_not_found, where, dos_name);
  }
  auto ch = std::make_unique<Channel>();
  ch->dos_name = dos_name;
  ch->host_name = found.value.value_or(dos_name);
  ch->mode = mode;
  HostOpen host_mode = mode == Mode::input    ? HostOpen::read
                       : mode == Mode::output ? HostOpen::replace
                                              : HostOpen::update;
  HostResult<int> opened = m_host.open_file(ch->host_name, host_mode);
  if (!opened.ok()) {
    raise_failure(failure_for_errno(opened.error), where, dos_name);
  }
  ch->handle = opened.value;
  if (!found.value) {
    m_directory.created(dos_name, ch->host_name);
  }
  if (mode == Mode::input) {
    HostResult<std::uint64_t> size = m_host.file_size(ch->handle);
    if (!size.ok()) {
      m_host.close_file(ch->handle);
      raise_failure(failure_for_errno(size.error), where, dos_name);
    }
    ch->size_at_open = size.value;
    // Room for the whole of a small file and one byte more, so that the
    // second read finds its end.
    ch->capacity = static_cast<std::size_t>(std::min<std::uint64_t>(size.value + 1, k_block));
    ch->data = std::make_unique_for_overwrite<char[]>(ch->capacity);
  } else if (mode == Mode::append) {
    try {
      position_for_append(*ch, where);
    } catch (const RunFailure&) {
      m_host.close_file(ch->handle);
      throw;
    }
  }
  return ch;
}

void TextFiles::position_for_append(Channel& ch, const Location& where) {
  HostResult<std::uint64_t> size = m_host.file_size(ch.handle);
  if (!size.ok()) {
    raise_failure(failure_for_errno(size.error), where, ch.dos_name);
  }
  std::uint64_t window = std::min(size.value, k_eof_mark_window);
  std::uint64_t from = size.value - window;
  std::string last(static_cast<std::size_t>(window), '\0');
  std::size_t got = 0;
  if (window > 0) {
    if (int error = m_host.seek_file(ch.handle, from)) {
      raise_failure(failure_for_errno(error), where, ch.dos_name);
    }
    while (got < last.size()) {
      HostResult<std::size_t> read =
          m_host.read_file(ch.handle, last.data() + got, last.size() - got);
      if (!read.ok()) {
        raise_failure(failure_for_errno(read.error), where, ch.dos_name);
      }
      if (read.value == 0) {
        break;
      }
      got += read.value;
    }
  }
  last.resize(got);
  std::size_t mark = last.find(k_eof_mark);
  std::uint64_t start = mark == std::string::npos ? from + got : from + mark;
  if (mark != std::string::npos) {
    ch.tail = last.substr(mark);
  }
  if (int error = m_host.seek_file(ch.handle, start)) {
    raise_failure(failure_for_errno(error), where, ch.dos_name);
  }
  ch.written = start;
  ch.opened_at = start;
  ch.safe_end = start;
}

int TextFiles::flush(Channel& ch) {
  if (ch.pending.empty()) {
    return 0;
  }
  HostResult<std::size_t> result =
      m_host.write_file(ch.handle, ch.pending.data(), ch.pending.size());
  ch.written += result.value;
  // What the host did not take is lost either way: never try to write it again.
  ch.pending.clear();
  ch.settle();
  return result.error;
}

int TextFiles::cut_back(Channel& ch) {
  if (!ch.whole_blocks || ch.written <= ch.safe_end) {
    return 0;
  }
  if (int error = m_host.truncate_file(ch.handle, ch.safe_end)) {
    return error;
  }
  if (ch.safe_end == ch.opened_at && !ch.tail.empty()) {
    if (int error = m_host.seek_file(ch.handle, ch.opened_at)) {
      return error;
    }
    HostResult<std::size_t> put = m_host.write_file(ch.handle, ch.tail.data(), ch.tail.size());
    if (!put.ok()) {
      return put.error;
    }
  }
  ch.written = ch.safe_end;
  return 0;
}

int TextFiles::release(Channel& ch) {
  int error = cut_back(ch);
  int closed = m_host.close_file(ch.handle);
  return error != 0 ? error : closed;
}

void TextFiles::close_channel(int channel, const Location& where) {
  if (can_park(*m_channels[channel])) {
    m_parked.push_back(std::move(m_channels[channel]));
    return;
  }
  Channel& ch = *m_channels[channel];
  int error = ch.writes() ? flush(ch) : 0;
  int released = release(ch);
  std::string name = ch.dos_name;
  m_channels[channel].reset();
  if (error == 0) {
    error = released;
  }
  if (error != 0) {
    raise_failure(failure_for_errno(error), where, name);
  }
}

void TextFiles::close(int channel, Location where) {
  if (channel < k_first_channel || channel > k_last_channel) {
    raise_failure(k_bad_file_name_or_number, where);
  }
  if (m_channels[channel]) {
    close_channel(channel, where);
  }
}

void TextFiles::close_all(Location where) {
  std::optional<RunFailure> first;
  for (int channel = k_first_channel; channel <= k_last_channel; ++channel) {
    if (!m_channels[channel]) {
      continue;
    }
    try {
      close_channel(channel, where);
    } catch (const RunFailure& failure) {
      if (!first) {
        first = failure;
      }
    }
  }
  std::vector<std::unique_ptr<Channel>> parked = std::move(m_parked);
  m_parked.clear();
  for (auto& ch : parked) {
    int error = ch->writes() ? flush(*ch) : 0;
    int released = release(*ch);
    if (error == 0) {
      error = released;
    }
    if (error != 0 && !first) {
      first = RunFailure{failure_for_errno(error), where, ch->dos_name};
    }
  }
  if (first) {
    throw *first;
  }
}

std::uint64_t TextFiles::length(int channel, Location where) {
  Channel& ch = channel_at(channel, where);
  if (!ch.writes()) {
    return ch.size_at_open; // as the file stood when it was opened for reading
  }
  if (int error = flush(ch)) {
    fail_write(channel, error, where);
  }
  HostResult<std::uint64_t> size = m_host.file_size(ch.handle);
  if (!size.ok()) {
    raise_failure(failure_for_errno(size.error), where, ch.dos_name);
  }
  return size.value;
}

int TextFiles::fill(Channel& ch) {
  ch.begin = 0;
  ch.end = 0;
  if (ch.whole_in_buffer) {
    return 0; // the file's end: nothing more to ask the host for
  }
  HostResult<std::size_t> read = m_host.read_file(ch.handle, ch.data.get(), ch.capacity);
  if (!read.ok()) {
    return read.error;
  }
  ch.end = read.value;
  if (++ch.fills == 1) {
    ch.first_fill = read.value;
  }
  ch.whole_in_buffer = read.value == 0 && ch.fills <= 2;
  return 0;
}

int TextFiles::peek(Channel& ch, const Location& where) {
  if (ch.ended) {
    return -1;
  }
  if (ch.begin == ch.end) {
    if (int error = fill(ch)) {
      raise_failure(failure_for_errno(error), where, ch.dos_name);
    }
    if (ch.end == 0) {
      ch.ended = true;
      return -1;
    }
  }
  char c = ch.data[ch.begin];
  if (c == k_eof_mark) {
    ch.ended_at_eof_mark();
    return -1;
  }
  return static_cast<unsigned char>(c);
}

bool TextFiles::at_end(int channel, Location where) {
  Channel& ch = channel_at(channel, where);
  if (ch.writes()) {
    raise_failure(k_bad_file_mode, where, ch.dos_name);
  }
  return peek(ch, where) < 0;
}

std::string TextFiles::read_line(int channel, Location where) {
  Channel& ch = channel_at(channel, where);
  if (ch.writes() || peek(ch, where) < 0) {
    raise_failure(k_input_past_end, where, ch.dos_name);
  }
  std::string line;
  auto grow = [&](const char* from, const char* to) {
    line.append(from, to);
    if (line.size() > k_max_string) {
      raise_failure(k_illegal_function_call, where, ch.dos_name);
    }
  };
  bool after_lf = false;
  for (;;) {
    if (ch.begin == ch.end && peek(ch, where) < 0) {
      return line; // a last line without terminator
    }
    const char* start = ch.data.get() + ch.begin;
    const char* stop = ch.data.get() + ch.end;
    const char* p = skip_plain(start, stop);
    if (p > start) {
      ch.begin += static_cast<std::size_t>(p - start);
      grow(start, p);
      after_lf = false;
    }
    if (p == stop) {
      continue;
    }
    char c = *p;
    if (c == k_eof_mark) {
      ch.ended_at_eof_mark();
      return line;
    }
    ++ch.begin;
    if (c == '\0') {
      continue; // dropped, and invisible to the CR-after-LF rule
    }
    if (c == '\n' || after_lf) {
      grow(p, p + 1); // a LF, or a CR right after a LF: data, not a line end
      after_lf = c == '\n';
      continue;
    }
    if (peek(ch, where) == '\n') {
      ++ch.begin;
    }
    return line;
  }
}

std::string TextFiles::read_field(int channel, Location where) {
  Channel& ch = channel_at(channel, where);
  if (ch.writes()) {
    raise_failure(k_input_past_end, where, ch.dos_name);
  }
  while (peek(ch, where) == ' ') {
    ++ch.begin;
  }
  if (peek(ch, where) < 0) {
    raise_failure(k_input_past_end, where, ch.dos_name);
  }
  std::string field;
  auto add = [&](int c) {
    field.push_back(static_cast<char>(c));
    if (field.size() > k_max_string) {
      raise_failure(k_illegal_function_call, where, ch.dos_name);
    }
  };
  if (peek(ch, where) == '"') {
    ++ch.begin;
    for (int c = peek(ch, where); c >= 0 && c != '"'; c = peek(ch, where)) {
      ++ch.begin;
      add(c);
    }
    if (peek(ch, where) == '"') {
      ++ch.begin;
    }
    while (peek(ch, where) == ' ') {
      ++ch.begin;
    }
    int next = peek(ch, where);
    if (next == ',') {
      ++ch.begin;
    } else if (next == '\r') {
      ++ch.begin;
      if (peek(ch, where) == '\n') {
        ++ch.begin;
      }
    }
    return field;
  }
  bool after_lf = false;
  for (int c = peek(ch, where); c >= 0; c = peek(ch, where)) {
    ++ch.begin;
    if (c == ',') {
      break;
    }
    if (c == '\r') {
      if (after_lf) {
        after_lf = false; // a CR right after a LF is dropped and ends nothing
        continue;
      }
      if (peek(ch, where) == '\n') {
        ++ch.begin;
      }
      break;
    }
    after_lf = c == '\n';
    if (!after_lf) {
      add(c);
    }
  }
  std::size_t first = field.find_first_not_of(" \t");
  if (first == std::string::npos) {
    return {};
  }
  std::size_t last = field.find_last_not_of(' ');
  return field.substr(first, last - first + 1);
}

void TextFiles::fail_write(int channel, int error, const Location& where) {
  int number = failure_for_errno(error);
  std::string name = m_channels[channel]->dos_name;
  if (number == k_disk_full) {
    // A write the disk cannot take closes the channel.
    release(*m_channels[channel]);
    m_channels[channel].reset();
  }
  raise_failure(number, where, name);
}

void TextFiles::append_bytes(int channel, std::string_view bytes, const Location& where) {
  Channel& ch = channel_at(channel, where);
  if (!ch.writes()) {
    raise_failure(k_bad_file_mode, where, ch.dos_name);
  }
  ch.pending.append(bytes);
  ch.note_eof_marks(bytes);
  if (ch.pending.size() >= k_block) {
    if (int error = flush(ch)) {
      fail_write(channel, error, where);
    }
  }
}

void TextFiles::write_text(int channel, std::string_view text, Location where) {
  append_bytes(channel, text, where);
}

void TextFiles::write_line(int channel, std::string_view text, Location where) {
  Channel& ch = channel_at(channel, where);
  if (!ch.writes()) {
    raise_failure(k_bad_file_mode, where, ch.dos_name);
  }
  ch.pending.append(text);
  ch.note_eof_marks(text);
  append_bytes(channel, "\r\n", where);
}

std::uint64_t TextFiles::copy_lines(int from, int to, std::uint64_t max_lines, Location where) {
  std::uint64_t copied = 0;
  while (copied < max_lines && !at_end(from, where)) {
    Channel& in = channel_at(from, where);
    Channel& out = channel_at(to, where);
    if (!out.writes()) {
      raise_failure(k_bad_file_mode, where, out.dos_name);
    }
    // The run of whole lines ending in CR LF, free of the bytes the line
    // reader treats specially, comes out of read_line and write_line
    // unchanged: copy it as it stands.
    const char* start = in.data.get() + in.begin;
    const char* stop = in.data.get() + in.end;
    // A file read again from its start has its first block in memory still:
    // its scan is known.
    bool at_first_block = in.begin == 0 && (in.fills == 1 || in.whole_in_buffer);
    const char* plain_end = start;
    std::uint64_t lines = 0;
    if (at_first_block && in.plain_start && copied + in.plain_start->second <= max_lines) {
      plain_end = start + in.plain_start->first;
      lines = in.plain_start->second;
    } else {
      const char* line_start = start;
      for (const char* p = start; p < stop && copied + lines < max_lines;) {
        p = skip_plain(p, stop);
        if (stop - p < 2 || p[0] != '\r' || p[1] != '\n' ||
            static_cast<std::size_t>(p - line_start) > k_max_string) {
          break;
        }
        p += 2;
        plain_end = line_start = p;
        ++lines;
      }
      if (at_first_block && copied + lines < max_lines) {
        in.plain_start = {static_cast<std::size_t>(plain_end - start), lines};
      }
    }
    if (lines == 0) {
      write_line(to, read_line(from, where), where);
      ++copied;
      continue;
    }
    in.begin += static_cast<std::size_t>(plain_end - start);
    copied += lines;
    append_bytes(to, std::string_view(start, static_cast<std::size_t>(plain_end - start)), where);
  }
  return copied;
}

void TextFiles::keep_whole_blocks(int channel, Location where) {
  Channel& ch = channel_at(channel, where);
  ch.whole_blocks = true;
  ch.block_ends.clear();
  ch.safe_end = ch.position();
  ch.settle();
}

void TextFiles::end_block(int channel, Location where) {
  Channel& ch = channel_at(channel, where);
  ch.block_ends.push_back(ch.position());
  ch.settle();
}

void TextFiles::delete_files(std::string_view pattern, Location where) {
  CanonicalName canonical = canonical_name(pattern, Wildcards::allowed);
  if (canonical.failure != 0) {
    raise_failure(canonical.failure, where, std::string(pattern));
  }
  std::vector<DosEntry> matches;
  if (canonical.name.find_first_of("*?") == std::string::npos) {
    HostResult<std::optional<std::string>> found = m_directory.find(canonical.name);
    if (!found.ok()) {
      raise_failure(failure_for_errno(found.error), where, canonical.name);
    }
    if (found.value) {
      matches.push_back({canonical.name, *found.value});
    }
  } else {
    if (int error = m_directory.matching_files(canonical.name, matches)) {
      raise_failure(failure_for_errno(error), where, canonical.name);
    }
    std::sort(matches.begin(), matches.end(),
              [](const DosEntry& a, const DosEntry& b) { return a.host_name < b.host_name; });
  }
  if (matches.empty()) {
    raise_failure(k_file_not_found, where, canonical.name);
  }
  for (const DosEntry& match : matches) {
    for (const auto& ch : m_channels) {
      if (ch && ch->dos_name == match.dos_name) {
        raise_failure(k_file_already_open, where, match.dos_name);
      }
    }
    if (std::unique_ptr<Channel> parked = take_parked(match.dos_name)) {
      // Written out first: a deletion that is refused leaves the file as a
      // close would have left it.
      write_out(*parked, where);
    }
    int error = m_host.remove_file(match.host_name);
    if (error == 0 || error == ENOENT) {
      m_directory.removed(match.host_name);
    }
    if (error != 0) {
      bool refused = error == EACCES || error == EPERM || error == EROFS;
      raise_failure(refused ? k_path_file_access_error : k_file_not_found, where, match.dos_name);
    }
  }
}

} // namespace zorvin
