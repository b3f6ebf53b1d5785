#include "channels/text_files.h"

#include "dos/dos_name.h"
#include "dos/text_end.h"

#include <algorithm>
#include <cerrno>

namespace zorvin {

namespace {

// Reads and writes go to the host in blocks of this size; output reaches the
// file when a block fills, at close, at length and at the end of the run.
constexpr std::size_t k_block = 128 * 1024;

} // namespace

struct TextFiles::Channel final : ByteSource {
  explicit Channel(Host& channel_host) : host(channel_host) { window.source = this; }

  Host& host;
  std::string dos_name;
  std::string host_name;
  Mode mode = Mode::input;
  HostFile handle;

  // Input: the bytes read ahead are window.data[begin, end), in data.
  std::unique_ptr<char[]> data;
  std::size_t capacity = 0;
  std::uint64_t size_at_open = 0;
  std::uint64_t read_to = 0; // where the next read from the host begins
  ReadWindow window;
  int fills = 0;
  std::size_t first_fill = 0;
  // The whole file is in data[0, first_fill): nothing more to read from the host.
  bool whole_in_buffer = false;
  // How far the first block, from its start, runs as plain lines (see
  // copy_lines), once known.
  std::optional<PlainLines> plain_start;
  // The call being served, named by a read that fails.
  const Location* where = nullptr;
  StopCheck* stops = nullptr;

  // Output and append: pending bytes go to the file at offset written.
  std::string pending;
  std::uint64_t written = 0;
  // The last bytes written out before pending (at most 128): with pending,
  // they tell whether a 0x1A stands near the file's end.
  std::string recent;
  // Append: where writing began, and what stood in the file from there on (a
  // 0x1A byte within the last 128 bytes and what followed it).
  std::uint64_t append_start = 0;
  std::string tail;
  // The file as the handle held it when it was opened.
  FileInfo opened;

  bool writes() const { return mode != Mode::input; }

  void refill(ReadWindow& read) override {
    read.data = data.get();
    read.begin = 0;
    read.end = 0;
    if (whole_in_buffer) {
      return; // the file's end: nothing more to ask the host for
    }
    if (stops != nullptr) {
      stops->check();
    }
    std::size_t got =
        value_or_raise(host.read_file(handle, read_to, data.get(), capacity), *where, dos_name);
    read_to += got;
    read.end = got;
    if (++fills == 1) {
      first_fill = got;
    }
    // A first read that took the file's whole length as it was opened, with
    // room to spare, met its end: no second read is needed to say so.
    whole_in_buffer =
        (got == 0 && fills <= 2) || (fills == 1 && got < capacity && got == size_at_open);
  }
  void met_eof_mark() override {
    // Met within the first block: what follows the mark is never read, so the
    // first block is all there is to read, now and when the file is read again.
    if (fills == 1) {
      whole_in_buffer = true;
    }
  }
  // The next byte to read, or -1 at the end (a 0x1A byte included).
  int next_byte(const Location& call) {
    where = &call;
    return peek(window);
  }

  // Whether the last 128 bytes written (pending included) hold a 0x1A.
  bool eof_mark_near_end() const {
    std::size_t near = static_cast<std::size_t>(k_append_window);
    std::string_view last(pending);
    if (last.size() >= near) {
      return last.substr(last.size() - near).find(k_eof_mark) != std::string_view::npos;
    }
    std::string_view before(recent);
    before = before.substr(before.size() - std::min(before.size(), near - last.size()));
    return last.find(k_eof_mark) != std::string_view::npos ||
           before.find(k_eof_mark) != std::string_view::npos;
  }
  std::uint64_t position() const { return written + pending.size(); }
};

TextFiles::TextFiles(Host& host, DosDirectory& directory) : m_host(host), m_directory(directory) {}

// The channels' handles close themselves.
TextFiles::~TextFiles() = default;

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
  if (append_again(name, channel, mode)) {
    return;
  }
  // A kept-open file goes by its canonical name already.
  // The one closed last is looked for first: it is the one a loop that opens,
  // writes and closes a file for each line opens again.
  auto kept = std::find_if(m_parked.rbegin(), m_parked.rend(),
                           [name](const auto& ch) { return ch->dos_name == name; });
  bool kept_open = kept != m_parked.rend();
  CanonicalName canonical =
      kept_open ? CanonicalName{std::string(name), 0} : canonical_name(name, Wildcards::refused);
  if (canonical.failure != 0) {
    raise_failure(canonical.failure, where, std::string(name));
  }
  if (m_channels[channel]) {
    raise_failure(k_file_already_open, where, canonical.name);
  }
  // A kept-open file is held by no channel: every open of its name takes it
  // out of the kept ones.
  for (int other = k_first_channel; !kept_open && other <= m_highest_used; ++other) {
    const Channel* ch = m_channels[other].get();
    if (ch && ch->dos_name == canonical.name && (mode != Mode::input || ch->mode != Mode::input)) {
      raise_failure(k_file_already_open, where, canonical.name);
    }
  }
  m_highest_used = std::max(m_highest_used, channel);
  std::unique_ptr<Channel> parked;
  if (kept_open) {
    // Found above, and nothing has changed the kept-open files since.
    parked = std::move(*kept);
    m_parked.erase(std::next(kept).base());
  } else {
    parked = take_parked(canonical.name);
  }
  if (parked) {
    if (std::unique_ptr<Channel> reopened = reopen_parked(std::move(parked), mode, where)) {
      m_channels[channel] = std::move(reopened);
      return;
    }
  }
  m_channels[channel] = open_channel(canonical.name, mode, where);
}

bool TextFiles::append_again(std::string_view name, int channel, Mode mode) {
  if (mode != Mode::append || m_parked.empty() || m_channels[channel]) {
    return false;
  }
  std::unique_ptr<Channel>& last = m_parked.back();
  if (!last->writes() || last->dos_name != name) {
    return false;
  }
  // What the general way below does for this case, without its searches: a
  // kept-open file goes by its canonical name and is held by no channel.
  last->mode = Mode::append;
  m_channels[channel] = std::move(last);
  m_parked.pop_back();
  m_highest_used = std::max(m_highest_used, channel);
  return true;
}

bool TextFiles::can_park(const Channel& ch) const {
  if (ch.mode == Mode::input) {
    return ch.whole_in_buffer;
  }
  // Appending to it again must start at its end: no 0x1A may stand in its
  // last 128 bytes.
  return ch.tail.empty() && !ch.eof_mark_near_end();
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
    parked->window.data = parked->data.get();
    parked->window.begin = 0;
    parked->window.end = parked->first_fill;
    parked->window.ended = false;
    return parked;
  }
  if (mode == Mode::output) {
    parked->handle.close(); // emptied next: what was pending no longer matters
    return nullptr;
  }
  write_out(*parked, where);
  return nullptr;
}

void TextFiles::write_out(Channel& ch, const Location& where) {
  HostStatus flushed = ch.writes() ? flush(ch) : HostStatus{};
  HostStatus released = release(ch);
  value_or_raise(flushed.ok() ? released : flushed, where, ch.dos_name);
}

std::unique_ptr<TextFiles::Channel> TextFiles::open_channel(const std::string& dos_name, Mode mode,
                                                            const Location& where) {
  m_stops.check();
  const std::optional<std::string> found = find_plain_file(m_directory, dos_name, where);
  if (mode == Mode::input && !found) {
    raise_failure(k_file_not_found, where, dos_name);
  }
  auto ch = std::make_unique<Channel>(m_host);
  ch->dos_name = dos_name;
  ch->host_name = found.value_or(dos_name);
  ch->stops = &m_stops;
  ch->mode = mode;
  FileOpen host_mode = mode == Mode::input    ? FileOpen::read
                       : mode == Mode::output ? FileOpen::replace
                                              : FileOpen::update;
  ch->handle = value_or_raise(m_host.open_file(k_here, ch->host_name, host_mode), where, dos_name);
  if (!found) {
    m_directory.created(dos_name, ch->host_name);
  }
  if (mode == Mode::input) {
    ch->opened = value_or_raise(m_host.file_info(ch->handle), where, dos_name);
    ch->opened.name = ch->host_name;
    ch->size_at_open = ch->opened.size;
    // Room for the whole of a small file and one byte more, so that the
    // second read finds its end.
    ch->capacity = static_cast<std::size_t>(std::min<std::uint64_t>(ch->opened.size + 1, k_block));
    ch->data = std::make_unique_for_overwrite<char[]>(ch->capacity);
  } else if (mode == Mode::append) {
    position_for_append(*ch, where);
  }
  return ch;
}

void TextFiles::position_for_append(Channel& ch, const Location& where) {
  ch.opened = value_or_raise(m_host.file_info(ch.handle), where, ch.dos_name);
  ch.opened.name = ch.host_name;
  AppendPoint point =
      value_or_raise(append_point(m_host, ch.handle, ch.opened.size), where, ch.dos_name);
  ch.tail = std::move(point.tail);
  ch.written = point.at;
  ch.append_start = point.at;
}

HostStatus TextFiles::flush(Channel& ch) {
  if (ch.pending.empty()) {
    return {};
  }
  HostResult<std::size_t> result = m_host.write_file(ch.handle, ch.written, ch.pending);
  ch.written += result.value;
  std::size_t window = static_cast<std::size_t>(k_append_window);
  if (ch.pending.size() >= window) {
    ch.recent.assign(ch.pending, ch.pending.size() - window, window);
  } else {
    ch.recent += ch.pending;
    ch.recent.erase(0, ch.recent.size() - std::min(ch.recent.size(), window));
  }
  // What the host did not take is lost either way: never try to write it again.
  ch.pending.clear();
  return {result.error};
}

HostStatus TextFiles::release(Channel& ch) {
  return ch.handle.close();
}

void TextFiles::close_channel(int channel, const Location& where) {
  if (can_park(*m_channels[channel])) {
    m_parked.push_back(std::move(m_channels[channel]));
    return;
  }
  Channel& ch = *m_channels[channel];
  HostStatus flushed = ch.writes() ? flush(ch) : HostStatus{};
  HostStatus released = release(ch);
  std::string name = ch.dos_name;
  m_channels[channel].reset();
  value_or_raise(flushed.ok() ? released : flushed, where, name);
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
    HostStatus flushed = ch->writes() ? flush(*ch) : HostStatus{};
    HostStatus released = release(*ch);
    int error = flushed.ok() ? released.error : flushed.error;
    if (error != 0 && !first) {
      first = RunFailure{failure_for_errno(error), where, ch->dos_name, error};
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
  if (HostStatus flushed = flush(ch); !flushed.ok()) {
    fail_write(channel, flushed.error, where);
  }
  return value_or_raise(m_host.file_info(ch.handle), where, ch.dos_name).size;
}

bool TextFiles::at_end(int channel, Location where) {
  Channel& ch = channel_at(channel, where);
  if (ch.writes()) {
    raise_failure(k_bad_file_mode, where, ch.dos_name);
  }
  return ch.next_byte(where) < 0;
}

std::string TextFiles::read_line(int channel, Location where) {
  std::string line;
  read_with(zorvin::read_line, channel, line, where);
  return line;
}

void TextFiles::read_line(int channel, std::string& line, Location where) {
  read_with(zorvin::read_line, channel, line, where);
}

std::string TextFiles::read_field(int channel, Location where) {
  std::string field;
  read_with(zorvin::read_field, channel, field, where);
  return field;
}

void TextFiles::read_with(ReadStatus (*reader)(ReadWindow&, std::string&), int channel,
                          std::string& text, const Location& where) {
  Channel& ch = channel_at(channel, where);
  if (ch.writes()) {
    raise_failure(k_input_past_end, where, ch.dos_name);
  }
  ch.where = &where;
  switch (reader(ch.window, text)) {
  case ReadStatus::ok:
    break;
  case ReadStatus::nothing_left:
    raise_failure(k_input_past_end, where, ch.dos_name);
  case ReadStatus::too_long:
    raise_failure(k_illegal_function_call, where, ch.dos_name);
  }
}

void TextFiles::fail_write(int channel, int error, const Location& where) {
  int number = failure_for_errno(error);
  std::string name = m_channels[channel]->dos_name;
  if (number == k_disk_full) {
    // A write the disk cannot take closes the channel.
    release(*m_channels[channel]);
    m_channels[channel].reset();
  }
  raise_failure(number, where, name, error);
}

void TextFiles::append_bytes(int channel, std::string_view bytes, const Location& where) {
  append_bytes(channel, bytes, {}, where);
}

void TextFiles::append_bytes(int channel, std::string_view bytes, std::string_view more,
                             const Location& where) {
  Channel& ch = channel_at(channel, where);
  if (!ch.writes()) {
    raise_failure(k_bad_file_mode, where, ch.dos_name);
  }
  ch.pending.append(bytes);
  ch.pending.append(more);
  if (ch.pending.size() >= k_block) {
    // A long run of writes stops here; a close never does, so that nothing
    // is ever let go half closed.
    m_stops.check();
    if (HostStatus flushed = flush(ch); !flushed.ok()) {
      fail_write(channel, flushed.error, where);
    }
  }
}

void TextFiles::write_text(int channel, std::string_view text, Location where) {
  append_bytes(channel, text, where);
}

void TextFiles::write_line(int channel, std::string_view text, Location where) {
  append_bytes(channel, text, "\r\n", where);
}

std::uint64_t TextFiles::copy_lines(int from, int to, std::uint64_t max_lines, Location where,
                                    LineTest drop) {
  std::uint64_t copied = 0;
  while (copied < max_lines && !at_end(from, where)) {
    Channel& in = channel_at(from, where);
    Channel& out = channel_at(to, where);
    if (!out.writes()) {
      raise_failure(k_bad_file_mode, where, out.dos_name);
    }
    ReadWindow& window = in.window;
    std::string_view ahead(window.data + window.begin, window.end - window.begin);
    // A file read again from its start has its first block in memory still:
    // its scan is known. A run ends before a line to drop, which the line
    // reader then takes: each line is looked at once.
    bool at_first_block =
        drop == nullptr && window.begin == 0 && (in.fills == 1 || in.whole_in_buffer);
    PlainLines run;
    if (at_first_block && in.plain_start && copied + in.plain_start->lines <= max_lines) {
      run = *in.plain_start;
    } else {
      run = plain_lines(ahead, max_lines - copied, drop);
      if (at_first_block && copied + run.lines < max_lines) {
        in.plain_start = run;
      }
    }
    if (run.lines == 0) {
      std::string line = read_line(from, where);
      if (drop == nullptr || !drop(line)) {
        write_line(to, line, where);
      }
      ++copied;
      continue;
    }
    window.begin += run.bytes;
    copied += run.lines;
    append_bytes(to, ahead.substr(0, run.bytes), where);
  }
  return copied;
}

TextFiles::Measure TextFiles::measure_lines(int channel, Location where) {
  Measure measure;
  while (!at_end(channel, where)) {
    ReadWindow& window = channel_at(channel, where).window;
    std::string_view ahead(window.data + window.begin, window.end - window.begin);
    PlainLines run = plain_lines(ahead, UINT64_MAX);
    if (run.lines == 0) {
      measure.bytes += read_line(channel, where).size();
      ++measure.lines;
      continue;
    }
    window.begin += run.bytes;
    measure.lines += run.lines;
    measure.bytes += run.bytes - 2 * run.lines;
  }
  return measure;
}

const FileInfo& TextFiles::file_info(int channel, Location where) {
  return channel_at(channel, where).opened;
}

void TextFiles::abandon() {
  for (auto& ch : m_channels) {
    ch.reset(); // its handle closes, and nothing pending is written
  }
  m_parked.clear();
}

void TextFiles::delete_files(std::string_view pattern, Location where) {
  m_stops.check();
  CanonicalName canonical = canonical_name(pattern, Wildcards::allowed);
  if (canonical.failure != 0) {
    raise_failure(canonical.failure, where, std::string(pattern));
  }
  std::vector<DosEntry> matches;
  if (canonical.name.find_first_of("*?") == std::string::npos) {
    DosFile found = value_or_raise(m_directory.find(canonical.name), where, canonical.name);
    if (found.host_name) {
      matches.push_back({canonical.name, *found.host_name});
    }
  } else {
    value_or_raise(m_directory.matching_files(canonical.name, matches), where, canonical.name);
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
    int error = m_host.remove_file(k_here, match.host_name).error;
    if (error == 0 || error == ENOENT) {
      m_directory.removed(match.host_name);
    }
    if (error != 0) {
      bool refused =
          error == EACCES || error == EPERM || error == EROFS || !refusal_text(error).empty();
      raise_failure(refused ? k_path_file_access_error : k_file_not_found, where, match.dos_name,
                    error);
    }
  }
}

} // namespace zorvin
