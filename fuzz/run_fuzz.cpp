// A whole run on the in-memory host, fed a fuzzed request file and a fuzzed
// list file, with or without one failing host operation. Whatever the input,
// the run must end in a named state: an exit status that agrees with what it
// wrote, no handle left open, the list file unchanged, the request untouched
// or deleted, and MAIL.IN as it was or ending with a whole block.
//
// Input: an options byte, the number of the host operation to fail (0: none),
// then the request file, "\n====\n" and the list file ZORVIN.TXT (absent when
// the separator is missing).
#include "base/exit_status.h"
#include "faults.h"
#include "memory_host.h"
#include "program/services.h"
#include "queue_checks.h"
#include "run/run_driver.h"

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace {

using namespace zorvin;

constexpr std::string_view k_separator = "\n====\n";
constexpr std::array<const char*, 4> k_request_names = {"D_SERV01.IN", "W_SERV01.IN", "d_serv01.in",
                                                        "D_SERV1.IN"};
constexpr std::array<int, 3> k_errors = {ENOSPC, EIO, EACCES};
constexpr std::size_t k_partial = 7; // bytes a failing write stores, for the first error choice
// Entries that are not plain files, under names a run uses.
struct Special {
  const char* name;
  EntryKind kind;
};
constexpr std::array<Special, 7> k_specials = {{
    {"mail.in", EntryKind::symlink},
    {"ANEXO.2SA", EntryKind::fifo},
    {"DESTINO.2SA", EntryKind::directory},
    {"CX2SA.DIR", EntryKind::symlink},
    {"zorvin.txt", EntryKind::fifo},
    {"D_SERV02.IN", EntryKind::symlink},
    {"hold", EntryKind::symlink},
}};
const std::string k_old_queue = std::string("SP OLD001\r\nAn earlier message\r\n/EX\r\n") + "\x1A";

[[noreturn]] void finding(const char* what, const std::string& detail = {}) {
  std::fprintf(stderr, "finding: %s\n%s\n", what, detail.c_str());
  std::abort();
}

bool ends_with(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) {
    return 0;
  }
  const unsigned options = data[0];
  const unsigned fault_at = data[1];
  std::string_view rest(reinterpret_cast<const char*>(data) + 2, size - 2);
  std::size_t split = rest.find(k_separator);
  std::string request(rest.substr(0, split));
  std::optional<std::string> list_file;
  if (split != std::string_view::npos) {
    list_file = std::string(rest.substr(split + k_separator.size()));
  }
  const std::string request_name = k_request_names[options & 3];
  const std::string old_queue = (options & 4) != 0 ? k_old_queue : "";

  testing::MemoryHost host;
  host.put(request_name, request);
  if (list_file) {
    host.put("ZORVIN.TXT", *list_file);
  }
  if (!old_queue.empty()) {
    host.put("MAIL.IN", old_queue);
  }
  const Special* special = nullptr;
  if (unsigned chosen = options >> 5; chosen != 0) {
    special = &k_specials[chosen - 1];
    if (host.exists(special->name) ||
        (list_file && std::string_view(special->name) == "zorvin.txt")) {
      special = nullptr;
    } else {
      host.put_entry(special->name, special->kind);
    }
  }
  if (fault_at != 0) {
    unsigned choice = (options >> 3) & 3;
    if (choice == 3) {
      host.stop_at(fault_at, SIGTERM);
    } else {
      host.add_fault(testing::fault_at(fault_at, k_errors[choice], choice == 0 ? k_partial : 0));
    }
  }

  int status = run_main(host, offered_services());

  std::string problem = testing::status_problem(status, host.console(), host.errors());
  if (!problem.empty()) {
    finding("exit status and output disagree", problem + "\n" + host.console() + host.errors());
  }
  if (host.open_handles() != 0) {
    finding("a handle is left open");
  }
  if (list_file && (!host.exists("ZORVIN.TXT") || host.bytes("ZORVIN.TXT") != *list_file)) {
    finding("the list file was changed");
  }
  if (host.exists(request_name) && host.bytes(request_name) != request) {
    finding("the request file was changed");
  }
  if ((host.exists(request_name) || !host.held().empty()) && host.bytes("MAIL.IN") != old_queue) {
    finding("the request waits but MAIL.IN is not as it was", host.bytes("MAIL.IN"));
  }
  if (special != nullptr) {
    if (host.entry_kind(special->name) != special->kind) {
      finding("an entry that is not a plain file was changed");
    }
  }
  std::string queue = host.bytes("MAIL.IN");
  if (queue != old_queue) {
    std::size_t start = testing::append_start(old_queue);
    std::string_view added = std::string_view(queue).substr(std::min(start, queue.size()));
    if (queue.compare(0, start, old_queue, 0, start) != 0 || added.substr(0, 3) != "SP " ||
        !ends_with(added, "\r\n/EX\r\n")) {
      finding("MAIL.IN does not end with a whole block", queue);
    }
  }
  if (status == k_exit_failure) {
    for (const char* work_file : {"DESTINO.2SA", "MENSAJE.2SA", "ANEXO.2SA"}) {
      if (host.exists(work_file)) {
        finding("a work file is left after the clean-up completed");
      }
    }
  }
  return 0;
}
