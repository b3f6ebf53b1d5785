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
  Copying(Host& host, int from, int to) : m_host(host), m_from(from), m_to(to) {}

  void refill(ReadWindow& window) override {
    window.data = m_piece.data();
    window.begin = 0;
    window.end = 0;
    if (m_error != 0 || m_done) {
      return;
    }
    HostResult<std::size_t> got = m_host.read_file(m_from, m_piece.data(), m_piece.size());
    if (!got.ok()) {
      m_error = got.error;
      m_read_failed = true;
      return;
    }
    if (got.value == 0) {
      m_done = true;
      return;
    }
    if (HostResult<std::size_t> put = m_host.write_file(m_to, m_piece.data(), got.value);
        !put.ok()) {
      m_error = put.error;
      return;
    }
    window.end = got.value;
    m_bytes += got.value;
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
  std::uint64_t bytes() const { return m_bytes; }

private:
  Host& m_host;
  int m_from;
  int m_to;
  std::string m_piece = std::string(k_piece, '\0');
  int m_error = 0;
  bool m_read_failed = false;
  bool m_done = false;
  std::uint64_t m_bytes = 0;
};

std::string too_long_words(std::uint64_t number) {
  return "line " + std::to_string(number) + " is 32,767 bytes or longer, which no run can send";
}

// Why a file is no request, in --submit's words.
std::string words_for(const Examined& examined) {
  if (examined.code == "lf_line_ends") {
    return "line 1 ends in LF alone: a run takes a request only when its first line ends in CR "
           "LF (or CR)";
  }
  if (examined.code == "no_service_header") {
    return "its first line is not a service header (\"SP ZORVIN <\" or \"SP PAXTEL <\" and "
           "the sender)";
  }
  if (examined.code == "ctrl_z_first") {
    return "it begins with a 0x1A byte, so it holds no line and no service header";
  }
  return "it holds no line, so no service header";
}

// Reads the request as a run would, while it is copied, as far as the run
// reads it: why the run would not take it, when it would not.
std::optional<std::string> check_request(ServiceTable services, Copying& source) {
  ReadWindow window;
  window.source = &source;
  std::string line;
  std::optional<std::string> wrong;
  const bool empty = at_end(window) && source.error() == 0 && source.bytes() == 0;
  if (at_end(window)) {
    wrong = words_for(no_first_line(empty));
  } else if (read_line(window, line) == ReadStatus::too_long) {
    wrong = too_long_words(1);
  } else if (Examined examined = examine_first_line(services, line); !examined.service) {
    wrong = words_for(examined);
  } else {
    RequestLines lines(*examined.service);
    for (LineFate fate = LineFate::read_on; fate == LineFate::read_on && source.error() == 0;) {
      ReadStatus status = read_line(window, line);
      if (status == ReadStatus::nothing_left) {
        break;
      }
      fate = lines.next(status, line);
      if (fate == LineFate::too_long) {
        wrong = status == ReadStatus::too_long ? too_long_words(lines.number())
                                               : "line " + std::to_string(lines.number()) +
                                                     " makes a line of 32,767 bytes or more in "
                                                     "the message, which no run can send";
      }
    }
  }
  source.copy_the_rest();
  if (source.error() != 0) {
    return std::nullopt;
  }
  return wrong;
}

// The hidden file the request is written to first: a name of its own.
HostResult<std::string> make_hidden_file(Host& host, int& handle) {
  std::string base = std::string(k_submit_prefix) + std::to_string(host.now_ns());
  for (int attempt = 1;; ++attempt) {
    std::string name = attempt == 1 ? base : base + "-" + std::to_string(attempt);
    HostResult<int> made = host.open_file(name, HostOpen::create_new);
    if (made.ok()) {
      handle = made.value;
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
    HostResult<DosFile> found = directory.find(name);
    if (!found.ok()) {
      raise_host_failure(found.error, Location{}, name);
    }
    if (found.value.host_name || found.value.refusal != 0) {
      continue;
    }
    // Another drop-off may take the name first: then the next one.
    int error = host.rename_file(hidden, name);
    if (error == 0) {
      return name;
    }
    if (error != EEXIST) {
      raise_host_failure(error, Location{}, name);
    }
  }
  return std::nullopt;
}

int drop_off(Host& host, ServiceTable services, const std::string& file) {
  const bool from_input = file.empty() || file == "-";
  const std::string shown = from_input ? "standard input" : safe_text(file);
  HostResult<int> source =
      from_input ? host.open_standard_input() : host.open_outside(file, OutsideOpen::read);
  if (!source.ok()) {
    host.write_error("zorvin: cannot read " + shown + ": " + host_reason(source.error) + "\n");
    return k_exit_no_input;
  }
  int hidden_file = -1;
  HostResult<std::string> hidden = make_hidden_file(host, hidden_file);
  if (!hidden.ok()) {
    host.close_file(source.value);
    raise_host_failure(hidden.error, Location{}, std::string(k_submit_prefix) + "*");
  }
  std::optional<Refused> refused;
  try {
    Copying copying(host, source.value, hidden_file);
    std::optional<std::string> wrong = check_request(services, copying);
    if (copying.read_failed()) {
      refused =
          Refused{k_exit_no_input, "cannot read " + shown + ": " + host_reason(copying.error())};
    } else if (copying.error() != 0) {
      refused = Refused{k_exit_cleaned,
                        failure_words(RunFailure{failure_for_errno(copying.error()), Location{},
                                                 hidden.value, copying.error()})};
    } else if (wrong) {
      refused = Refused{k_exit_data, "not a request a run would take: " + *wrong};
    } else if (int error = host.sync_file(hidden_file)) {
      refused = Refused{k_exit_cleaned, failure_words(RunFailure{failure_for_errno(error),
                                                                 Location{}, hidden.value, error})};
    }
  } catch (...) {
    host.close_file(source.value);
    host.close_file(hidden_file);
    host.remove_file(hidden.value);
    throw;
  }
  host.close_file(source.value);
  if (int error = host.close_file(hidden_file); error != 0 && !refused) {
    refused = Refused{k_exit_cleaned, failure_words(RunFailure{failure_for_errno(error), Location{},
                                                               hidden.value, error})};
  }
  std::optional<std::string> name;
  if (!refused) {
    try {
      name = put_in_place(host, hidden.value);
    } catch (...) {
      host.remove_file(hidden.value);
      throw;
    }
    if (!name) {
      refused = Refused{k_exit_temporary, "no request name is free (D_SERV01.IN to D_SERV00.IN "
                                          "are all taken): try again later"};
    }
  }
  if (refused) {
    host.remove_file(hidden.value);
    host.write_error("zorvin: " + shown + ": " + refused->why + "\n");
    return refused->status;
  }
  if (int error = host.sync_directory()) {
    // In place, but not yet durable: a run may serve it all the same, so
    // it is not taken back.
    host.write_error("zorvin: " + *name +
                     " is in place but may not survive a power cut: " + host_reason(error) + "\n");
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
