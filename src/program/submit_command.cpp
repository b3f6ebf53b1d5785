// --submit: the safe drop-off. What it is given is read as a run reads it
// and refused as soon as its bytes show that no run would take it; nothing
// of it reaches the spool before its first line can be a request. It is
// written whole under a hidden name no run lists, flushed, and only then put
// into place under a free request name, never over a waiting request. A
// stop signal before that ends it: the hidden file is removed and nothing is
// placed. Only the putting into place waits for the run lock (a run's batch
// at most): the request's id is issued and recorded under it, so that a run
// that takes the request at once finds it; a rename that never replaces
// keeps two drop-offs apart all the same, and a lock that cannot be had
// costs the id alone.
#include "program/commands.h"

#include "base/exit_status.h"
#include "channels/readers.h"
#include "report/console.h"
#include "report/safe_text.h"
#include "run/intake.h"
#include "run/start.h"
#include "spool/names.h"
#include "spool/outside.h"
#include "spool/request_ids.h"
#include "spool/run_lock.h"

#include <algorithm>
#include <cerrno>
#include <new>
#include <optional>
#include <utility>
#include <vector>

namespace zorvin {

namespace {

constexpr std::size_t k_piece = 64 * 1024;

// Why the request is not put into place: what is not right with it, how its
// bytes could not be moved, or the stop that ended the drop-off.
struct Refused {
  int status;
  std::string why;
};

Refused no_request(std::string why) {
  return {k_exit_data_error, "not a request a run would take: " + std::move(why)};
}

constexpr std::string_view k_doing = "drop the request off";

Refused failure_of(Host& host, int error, const std::string& file) {
  return {k_exit_failure,
          "not dropped off: " +
              operator_words(host, RunFailure{failure_for_errno(error), Location{}, file, error})};
}

std::string too_long_words(std::uint64_t number) {
  return "line " + std::to_string(number) + " is 32,767 bytes or longer, which no run can send";
}

// Why a file is no request by its first line, in --submit's words.
std::string words_for(const Examined& examined) {
  if (examined.code == "lf_line_ends") {
    return "line 1 ends in LF alone: a run takes a request only when its first line ends in CR "
           "LF (or CR)";
  }
  if (examined.code == "no_service_header") {
    return "its first line is not a service header (\"SP ZORVIN <\" or \"SP PAXTEL <\" and the "
           "sender)";
  }
  if (examined.code == "ctrl_z_first") {
    return "it begins with a 0x1A byte, so it holds no line and no service header";
  }
  return "it holds no line, so no service header";
}

// The hidden file the request is written to first: a name of its own.
HostFile make_hidden_file(Host& host, std::string& name) {
  std::string base = std::string(k_submit_prefix) + std::to_string(host.now_ns());
  for (int attempt = 1;; ++attempt) {
    name = attempt == 1 ? base : base + "-" + std::to_string(attempt);
    HostResult<HostFile> made = host.open_file(k_here, name, FileOpen::create_new);
    if (made.ok()) {
      return std::move(made.value);
    }
    if (made.error != EEXIST || attempt == 100) {
      name.clear();
      raise_host_failure(made.error, Location{}, std::string(k_submit_prefix) + "*");
    }
  }
}

// The bytes to drop off, read piece by piece for the line reader, and each
// piece written to the hidden file once the reader has gone past it without
// a refusal. Until the first line's beginning shows a service header the
// pieces are only kept (their NUL bytes, which no run reads and which may be
// endless, as counts), so that what is never a request never reaches the
// spool. A stop signal, a failed read or write, and a first line that can
// no longer be a request end the drop-off with a Refused thrown out of the
// reader.
class DropOff final : public ByteSource {
public:
  DropOff(Host& host, ServiceTable services, const HostFile& from, std::string shown)
      : m_host(host), m_services(services), m_from(from), m_shown(std::move(shown)) {
    for (const Service& service : services) {
      m_header_size = std::max(m_header_size, service.header.size());
    }
  }
  ~DropOff() override {
    m_to.close();
    if (!m_hidden.empty() && !m_kept) {
      m_host.remove_file(k_here, m_hidden);
    }
  }
  DropOff(const DropOff&) = delete;
  DropOff& operator=(const DropOff&) = delete;

  void refill(ReadWindow& window) override {
    window.data = m_piece.data();
    window.begin = 0;
    window.end = 0;
    stop_if_asked();
    pass_on(m_filled);
    m_filled = 0;
    if (m_done) {
      return;
    }
    HostResult<std::size_t> got = m_host.read_file(m_from, m_bytes, m_piece.data(), m_piece.size());
    stop_if_asked();
    if (!got.ok()) {
      throw Refused{k_exit_no_input, "cannot read " + m_shown + ": " + host_reason(got.error)};
    }
    if (got.value == 0) {
      m_done = true;
      return;
    }
    m_filled = got.value;
    m_bytes += got.value;
    watch_first_line(std::string_view(m_piece.data(), m_filled));
    window.end = m_filled;
  }

  // The request is one a run takes: the rest of the input is copied as it
  // stands (what follows a 0x1A byte or the last line a run reads too),
  // flushed and closed. The name of the hidden file that holds it.
  const std::string& finish() {
    start_writing();
    ReadWindow window;
    while (!m_done) {
      refill(window);
    }
    pass_on(m_filled);
    m_filled = 0;
    stop_if_asked();
    if (HostStatus synced = m_host.sync_file(m_to); !synced.ok()) {
      throw failure_of(m_host, synced.error, m_hidden);
    }
    if (HostStatus closed = m_to.close(); !closed.ok()) {
      throw failure_of(m_host, closed.error, m_hidden);
    }
    stop_if_asked();
    return m_hidden;
  }
  // The hidden file is in place under a request name: it is no longer this
  // drop-off's to remove.
  void placed() { m_kept = true; }
  std::uint64_t bytes() const { return m_bytes; }
  void stop_if_asked() {
    if (int signal = m_host.stop_signal()) {
      throw Refused{k_exit_temporary, "stopped by " + signal_name(signal) + ": nothing was placed"};
    }
  }

private:
  // Hands bytes that the reader has gone past to the hidden file, or keeps
  // them while nothing is written yet.
  void pass_on(std::size_t size) {
    std::string_view bytes(m_piece.data(), size);
    if (m_header_met) {
      start_writing();
    }
    if (m_writing) {
      if (!bytes.empty()) {
        write(bytes);
      }
      return;
    }
    for (char c : bytes) {
      if (c == '\0') {
        ++m_nuls;
      } else {
        m_kept_bytes.emplace_back(std::exchange(m_nuls, 0), c);
      }
    }
  }

  // The first line as the line reader reads it (NUL bytes dropped, ended by
  // CR or 0x1A), watched until it ends: refused at once when it can no
  // longer be a request; written from the piece in which it bears a whole
  // service header on, once the reader has gone past that piece.
  void watch_first_line(std::string_view piece) {
    for (char c : piece) {
      if (m_first_line_ended) {
        return;
      }
      if (c == '\0') {
        continue;
      }
      if (c == '\r' || c == k_eof_mark) {
        m_first_line_ended = true; // the intake's own test takes it from here
        return;
      }
      if (m_beginning.size() < m_header_size || c == '\n') {
        m_beginning.push_back(c);
        if (std::optional<Examined> no = examine_first_line_so_far(m_services, m_beginning)) {
          throw no_request(words_for(*no));
        }
      }
      m_header_met = m_beginning.size() == m_header_size;
    }
  }

  // Creates the hidden file and writes what was kept for it.
  void start_writing() {
    if (m_writing) {
      return;
    }
    m_to = make_hidden_file(m_host, m_hidden);
    m_writing = true;
    const std::string zeros(k_piece, '\0');
    auto write_nuls = [&](std::uint64_t count) {
      for (; count > 0; count -= std::min<std::uint64_t>(count, zeros.size())) {
        write(std::string_view(zeros).substr(0, std::min<std::uint64_t>(count, zeros.size())));
      }
    };
    for (const auto& [nuls, c] : m_kept_bytes) {
      write_nuls(nuls);
      write(std::string_view(&c, 1));
    }
    write_nuls(m_nuls);
    m_kept_bytes.clear();
    m_nuls = 0;
  }

  void write(std::string_view bytes) {
    HostResult<std::size_t> put = m_host.write_file(m_to, m_written, bytes);
    if (!put.ok()) {
      throw failure_of(m_host, put.error, m_hidden);
    }
    m_written += put.value;
  }

  Host& m_host;
  ServiceTable m_services;
  const HostFile& m_from;
  std::string m_shown;
  std::string m_piece = std::string(k_piece, '\0');
  std::size_t m_filled = 0; // of m_piece, not yet passed on
  std::uint64_t m_bytes = 0;
  bool m_done = false;
  // The first line's beginning, up to the longest service header.
  std::size_t m_header_size = 0;
  std::string m_beginning;
  bool m_first_line_ended = false;
  bool m_header_met = false; // from the next piece passed on, bytes are written
  // Before the hidden file is made: the bytes kept, each after the count of
  // NUL bytes before it, and the NUL bytes after the last.
  std::vector<std::pair<std::uint64_t, char>> m_kept_bytes;
  std::uint64_t m_nuls = 0;
  std::string m_hidden;
  HostFile m_to;
  bool m_writing = false;
  std::uint64_t m_written = 0; // to the hidden file
  bool m_kept = false;
};

// Reads the request as a run would, as far as the run reads it, by the
// intake's own test; throws Refused when the run would not take it.
void check_request(ServiceTable services, DropOff& source) {
  ReadWindow window;
  window.source = &source;
  std::string line;
  if (at_end(window)) {
    throw no_request(words_for(no_first_line(source.bytes() == 0)));
  }
  if (read_line(window, line) == ReadStatus::too_long) {
    throw no_request(too_long_words(1));
  }
  Examined examined = examine_first_line(services, line);
  if (!examined.service) {
    throw no_request(words_for(examined));
  }
  RequestLines lines(*examined.service);
  for (LineFate fate = LineFate::read_on; fate == LineFate::read_on;) {
    ReadStatus status = read_line(window, line);
    if (status == ReadStatus::nothing_left) {
      return;
    }
    fate = lines.next(status, line);
    if (fate == LineFate::too_long) {
      throw no_request(status == ReadStatus::too_long
                           ? too_long_words(lines.number())
                           : "line " + std::to_string(lines.number()) +
                                 " makes a line of 32,767 bytes or more in the message, which no "
                                 "run can send");
    }
  }
}

// Puts the hidden file into place under the first request name that is free
// in any letter case; the name, or nothing when every one is taken.
std::optional<std::string> put_in_place(Host& host, DosDirectory& directory, DropOff& drop_off,
                                        const std::string& hidden) {
  for (const std::string& name : submit_names()) {
    if (!value_or_raise(request_name_free(directory, name), Location{}, name)) {
      continue;
    }
    // Another drop-off may take the name first: then the next one.
    drop_off.stop_if_asked();
    HostStatus moved = host.rename_file(k_here, hidden, k_here, name);
    if (moved.ok()) {
      drop_off.placed();
      directory.created(name, name);
      return name;
    }
    if (moved.error != EEXIST) {
      raise_host_failure(moved.error, Location{}, name);
    }
  }
  return std::nullopt;
}

// Issues the id of the request just put into place under name, and records
// it: the id, or empty when the request could not be looked at or the
// record not written.
std::string record_id(Host& host, DosDirectory& directory, const std::string& name) {
  HostResult<FileInfo> placed = host.entry_info(k_here, name);
  if (!placed.ok()) {
    return {};
  }
  RequestIds ids(host);
  std::string id = ids.dropped_off(placed.value).id;
  // A record that cannot be written costs the id alone: no run would know it.
  return ids.write(directory).ok() ? id : std::string();
}

int drop_off(Host& host, ServiceTable services, const std::string& file) {
  const bool from_input = file.empty() || file == "-";
  const std::string shown = from_input ? "standard input" : safe_text(file);
  HostResult<HostFile> source =
      from_input ? host.open_standard_input() : open_outside(host, file, OutsideOpen::read);
  if (!source.ok()) {
    host.write_error(console_line("cannot read " + shown + ": " + host_reason(source.error)));
    return k_exit_no_input;
  }
  std::optional<std::string> name;
  RunLock lock(host);
  DosDirectory directory(host, {canonical_request_pattern()});
  std::string id;
  try {
    DropOff dropped(host, services, source.value, shown);
    check_request(services, dropped);
    const std::string& hidden = dropped.finish();
    lock.hold(); // a stop while it waits ends the drop-off; any other refusal costs the id
    dropped.stop_if_asked();
    name = put_in_place(host, directory, dropped, hidden);
    if (name && lock.held()) {
      id = record_id(host, directory, *name);
    }
  } catch (const Refused& refused) {
    source.value.close();
    host.write_error(console_line(shown + ": " + refused.why));
    return refused.status;
  }
  source.value.close();
  if (!name) {
    host.write_error(console_line(shown +
                                  ": no request name is free (D_SERV01.IN to D_SERV00.IN are all "
                                  "taken): try again later"));
    return k_exit_temporary;
  }
  if (HostStatus synced = host.sync_directory(k_here); !synced.ok()) {
    // In place, but not yet durable: a run may serve it all the same, so
    // it is not taken back.
    host.write_error(console_line(
        *name + " is in place but may not survive a power cut: " + host_reason(synced.error)));
    host.write_console(*name + "\n");
    return k_exit_failure;
  }
  log_line(host, LogLevel::info,
           *name + " dropped off from " + shown + (id.empty() ? "" : " [id " + id + "]"), false);
  host.write_console(*name + (id.empty() ? "" : " " + id) + "\n");
  return k_exit_success;
}

} // namespace

int submit_main(Host& host, ServiceTable services, const std::string& file) {
  if (refuse_unreadable_directory(host, k_doing)) {
    return k_exit_failure;
  }
  // The caller's interrupt ends a drop-off as SIGTERM and SIGHUP do.
  host.stop_on_interrupt();
  try {
    return drop_off(host, services, file);
  } catch (const RunFailure& failure) {
    host.write_error(operator_failure_line(host, k_doing, failure));
  } catch (const std::bad_alloc&) {
    host.write_error(
        operator_failure_line(host, k_doing, RunFailure{k_out_of_memory, Location{}, {}, 0}));
  }
  return k_exit_failure;
}

} // namespace zorvin
