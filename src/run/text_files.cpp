#include "run/text_files.h"

#include "run/dos_name.h"

#include <algorithm>
#include <cerrno>

namespace zorvin {

namespace {

// Reads and writes go to the host in blocks of this size; output reaches the
// file when a block fills, at close, at length and at the end of the run.
constexpr std::size_t k_block = 64 * 1024;
// An append looks for a 0x1A byte this far back from the end.
constexpr std::uint64_t k_eof_mark_window = 128;
constexpr char k_eof_mark = '\x1A';

} // namespace

struct TextFiles::Channel {
  std::string dos_name;
  std::string host_name;
  Mode mode = Mode::input;
  int handle = -1;

  // Input: the bytes read ahead are data[begin, end).
  std::vector<char> data;
  std::size_t begin = 0;
  std::size_t end = 0;
  bool ended = false;

  // Output and append: pending bytes go to the file at offset written.
  std::string pending;
  std::uint64_t written = 0;

  // Whole-block keeping.
  bool whole_blocks = false;
  std::uint64_t opened_at = 0;
  std::string tail; // what stood in the file from opened_at on, when opened
  std::uint64_t safe_end = 0;
  std::deque<std::uint64_t> block_ends; // ends of blocks not yet wholly written

  bool writes() const { return mode != Mode::input; }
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
  CanonicalName canonical = canonical_name(name, Wildcards::refused);
  if (canonical.failure != 0) {
    raise_failure(canonical.failure, where, std::string(name));
  }
  if (m_channels[channel]) {
    raise_failure(k_file_already_open, where, canonical.name);
  }
  for (const auto& other : m_channels) {
    if (other && other->dos_name == canonical.name &&
        (mode != Mode::input || other->mode != Mode::input)) {
      raise_failure(k_file_already_open, where, canonical.name);
    }
  }
  m_channels[channel] = open_channel(canonical.name, mode, where);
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
  if (mode == Mode::input) {
    ch->data.resize(k_block);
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
  if (first) {
    throw *first;
  }
}

std::uint64_t TextFiles::length(int channel, Location where) {
  Channel& ch = channel_at(channel, where);
  if (ch.writes()) {
    if (int error = flush(ch)) {
      fail_write(channel, error, where);
    }
  }
  HostResult<std::uint64_t> size = m_host.file_size(ch.handle);
  if (!size.ok()) {
    raise_failure(failure_for_errno(size.error), where, ch.dos_name);
  }
  return size.value;
}

int TextFiles::fill(Channel& ch) {
  HostResult<std::size_t> read = m_host.read_file(ch.handle, ch.data.data(), ch.data.size());
  ch.begin = 0;
  ch.end = read.ok() ? read.value : 0;
  return read.error;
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
    ch.ended = true;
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
    const char* start = ch.data.data() + ch.begin;
    const char* stop = ch.data.data() + ch.end;
    const char* p = start;
    while (p < stop && *p != '\r' && *p != '\n' && *p != '\0' && *p != k_eof_mark) {
      ++p;
    }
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
      ch.ended = true;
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
  append_bytes(channel, "\r\n", where);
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
    HostResult<std::vector<DosEntry>> files = m_directory.visible_files();
    if (!files.ok()) {
      raise_failure(failure_for_errno(files.error), where, canonical.name);
    }
    for (DosEntry& entry : files.value) {
      if (matches_pattern(canonical.name, entry.dos_name)) {
        matches.push_back(std::move(entry));
      }
    }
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
    if (int error = m_host.remove_file(match.host_name)) {
      bool refused = error == EACCES || error == EPERM || error == EROFS;
      raise_failure(refused ? k_path_file_access_error : k_file_not_found, where, match.dos_name);
    }
  }
}

} // namespace zorvin
