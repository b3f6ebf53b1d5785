// --submit: the safe drop-off. What it is given is checked to be a request a
// run would take, written whole under a hidden name no run lists, flushed,
// and only then put into place under a free request name, never over a
// waiting request. It takes no lock: the mail system may drop a request off
// while a run goes on, and a rename that never replaces keeps two drop-offs
// apart.
#include "program/commands.h"

#include "base/safe_text.h"
#include "base/text_ops.h"
#include "channels/readers.h"
#include "run/intake.h"
#include "run/start.h"
#include "spool/names.h"
#include "spool/outside.h"

#include <cerrno>
#include <new>
#include <optional>

namespace zorvin {

namespace {

constexpr std::size_t k_piece = 64 * 1024;

// What is not right with the request, or how its bytes could not be moved.
struct Refused {
  int status;
  std::string why;
};

// The bytes to drop off, as the line reader reads them, each piece written
// to the hidden file as it is read.
class Copying final : public ByteSource {
public:
  Copying(Host& host, const HostFile& from, const HostFile& to)
      : m_host(host), m_from(from), m_to(to) {}

  void refill(ReadWindow& window) override {
    window.data = m_piece.data();
    window.begin = 0;
    window.end = 0;
    if (m_error != 0 || m_done) {
      return;
    }
    HostResult<std::size_t> got =
        m_host.read_file(m_from, m_copied, m_piece.data(), m_piece.size());
    if (!got.ok()) {
      m_error = got.error;
      m_read_failed = true;
      return;
    }
    if (got.value == 0) {
      m_done = true;
      return;
    }
    if (HostResult<std::size_t> put =
            m_host.write_file(m_to, m_copied, std::string_view(m_piece.data(), got.value));
        !put.ok()) {
      m_error = put.error;
      return;
    }
    m_copied += got.value;
    window.end = got.value;
  }
  // Copies what the reader left unread (after a 0x1A byte, which ends it).
  void copy_the_rest() {
    ReadWindow window;
    while (m_error == 0 && !m_done) {
      refill(window);
    }
  }
  int error() const { return m_error; }
  bool read_failed() const { return m_read_failed; }

private:
  Host& m_host;
  const HostFile& m_from;
  const HostFile& m_to;
  std::uint64_t m_copied = 0; // the bytes read and written so far
  std::string m_piece = std::string(k_piece, '\0');
  int m_error = 0;
  bool m_read_failed = false;
  bool m_done = false;
};

// Reads the request through, as a run would, while it is copied; why a run
// would not take it, when it would not.
std::optional<std::string> check_request(ServiceTable services, Copying& source) {
  ReadWindow window;
  window.source = &source;
  std::string line;
  std::uint64_t number = 0;
  std::optional<std::string> wrong;
  for (;;) {
    ReadStatus status = read_line(window, line);
    if (source.error() != 0 || status == ReadStatus::nothing_left) {
      break;
    }
    ++number;
    if (status == ReadStatus::too_long) {
      wrong =
          "line " + std::to_string(number) + " is 32,767 bytes or longer, which no run can send";
      break;
    }
    if (line.find('\n') != std::string::npos) {
      wrong = "line " + std::to_string(number) +
              " ends in LF alone: a run takes only CR LF (or CR) line ends";
      break;
    }
    if (number == 1 && service_for_header(services, line) == nullptr) {
      wrong = "its first line is not a service header (\"SP ZORVIN <\" or \"SP PAXTEL <\" and "
              "the sender)";
      break;
    }
  }
  if (source.error() == 0 && !wrong && number == 0) {
    wrong = "it holds no line, so no service header";
  }
  source.copy_the_rest();
  return wrong;
}

// The hidden file the request is written to first: a name of its own.
HostResult<std::string> make_hidden_file(Host& host, HostFile& handle) {
  std::string base = std::string(k_submit_prefix) + std::to_string(host.now_ns());
  for (int attempt = 1;; ++attempt) {
    std::string name = attempt == 1 ? base : base + "-" + std::to_string(attempt);
    HostResult<HostFile> made = host.open_file(k_here, name, FileOpen::create_new);
    if (made.ok()) {
      handle = std::move(made.value);
      return {name, 0};
    }
    if (made.error != EEXIST || attempt == 100) {
      return {{}, made.error};
    }
  }
}

// Puts the hidden file into place under the first request name that is free
// in any letter case; the name, or nothing when every one is taken.
std::optional<std::string> put_in_place(Host& host, const std::string& hidden) {
  DosDirectory directory(host, {canonical_request_pattern()});
  for (const std::string& name : request_names_for('D')) {
    DosFile found = value_or_raise(directory.find(name), Location{}, name);
    if (found.host_name || found.refusal != 0) {
      continue;
    }
    // Another drop-off may take the name first: then the next one.
    HostStatus moved = host.rename_file(k_here, hidden, k_here, name);
    if (moved.ok()) {
      return name;
    }
    if (moved.error != EEXIST) {
      raise_host_failure(moved.error, Location{}, name);
    }
  }
  return std::nullopt;
}

int drop_off(Host& host, ServiceTable services, const std::string& file) {
  const bool from_input = file.empty() || file == "-";
  const std::string shown = from_input ? "standard input" : safe_text(file);
  HostResult<HostFile> source =
      from_input ? host.open_standard_input() : open_outside(host, file, OutsideOpen::read);
  if (!source.ok()) {
    host.write_error("zorvin: cannot read " + shown + ": " + host_reason(source.error) + "\n");
    return k_exit_no_input;
  }
  HostFile hidden_file;
  const std::string hidden = value_or_raise(make_hidden_file(host, hidden_file), Location{},
                                            std::string(k_submit_prefix) + "*");
  std::optional<Refused> refused;
  try {
    Copying copying(host, source.value, hidden_file);
    std::optional<std::string> wrong = check_request(services, copying);
    if (copying.read_failed()) {
      refused =
          Refused{k_exit_no_input, "cannot read " + shown + ": " + host_reason(copying.error())};
    } else if (copying.error() != 0) {
      refused =
          Refused{k_exit_cleaned, failure_words(RunFailure{failure_for_errno(copying.error()),
                                                           Location{}, hidden, copying.error()})};
    } else if (wrong) {
      refused = Refused{k_exit_data, "not a request a run would take: " + *wrong};
    } else if (HostStatus synced = host.sync_file(hidden_file); !synced.ok()) {
      refused =
          Refused{k_exit_cleaned, failure_words(RunFailure{failure_for_errno(synced.error),
                                                           Location{}, hidden, synced.error})};
    }
  } catch (...) {
    source.value.close();
    hidden_file.close();
    host.remove_file(k_here, hidden);
    throw;
  }
  source.value.close();
  if (HostStatus closed = hidden_file.close(); !closed.ok() && !refused) {
    refused = Refused{k_exit_cleaned, failure_words(RunFailure{failure_for_errno(closed.error),
                                                               Location{}, hidden, closed.error})};
  }
  std::optional<std::string> name;
  if (!refused) {
    try {
      name = put_in_place(host, hidden);
    } catch (...) {
      host.remove_file(k_here, hidden);
      throw;
    }
    if (!name) {
      refused = Refused{k_exit_temporary, "no request name is free (D_SERV01.IN to D_SERV00.IN "
                                          "are all taken): try again later"};
    }
  }
  if (refused) {
    host.remove_file(k_here, hidden);
    host.write_error("zorvin: " + shown + ": " + refused->why + "\n");
    return refused->status;
  }
  if (HostStatus synced = host.sync_directory(k_here); !synced.ok()) {
    // In place, but not yet durable: a run may serve it all the same, so
    // it is not taken back.
    host.write_error("zorvin: " + *name + " is in place but may not survive a power cut: " +
                     host_reason(synced.error) + "\n");
    host.write_console(*name + "\n");
    return k_exit_cleaned;
  }
  host.write_console(*name + "\n");
  return k_exit_normal;
}

} // namespace

int submit_main(Host& host, ServiceTable services, const std::string& file) {
  if (refuse_unreadable_directory(host)) {
    return k_exit_cleaned;
  }
  try {
    return drop_off(host, services, file);
  } catch (const RunFailure& failure) {
    host.write_error(failure_line(host, "", failure));
  } catch (const std::bad_alloc&) {
    host.write_error(failure_line(host, "", RunFailure{k_out_of_memory, Location{}, {}, ENOMEM}));
  }
  return k_exit_cleaned;
}

} // namespace zorvin
