#include "run/start.h"

#include "dos/failure.h"
#include "report/console.h"
#include "spool/names.h"

#include <cerrno>
#include <optional>

namespace zorvin {

namespace {

// Why the working directory cannot be worked in; nothing when it can.
std::optional<RunFailure> unreadable_directory(Host& host) {
  HostResult<FileInfo> here = host.directory_info(k_here);
  if (here.ok()) {
    return std::nullopt;
  }
  return RunFailure{failure_for_errno(here.error), Location{}, ".", here.error};
}

// Why the run lock could not be taken: the signal that stopped the wait, or
// the failure.
struct LockRefusal {
  int signal = 0;
  RunFailure failure{0, Location{}, {}, 0};
};
std::optional<LockRefusal> lock_refusal(Host& host, RunLock& lock) {
  int error = lock.hold().error;
  if (error == 0) {
    return std::nullopt;
  }
  if (error == EINTR && host.stop_signal() != 0) {
    return LockRefusal{host.stop_signal()};
  }
  return LockRefusal{
      0, RunFailure{failure_for_errno(error), Location{}, std::string(k_lock_file), error}};
}

std::string stopped_waiting(int signal) {
  return stop_line(signal, " while waiting for another run");
}

} // namespace

bool refuse_unreadable_directory(Host& host) {
  std::optional<RunFailure> failure = unreadable_directory(host);
  if (!failure) {
    return false;
  }
  // One line in the mail log, whatever the directory's name holds.
  std::string words = failure_in_directory(host, *failure);
  host.write_error(console_line(words));
  host.log(LogLevel::error, words);
  return true;
}

bool refuse_unreadable_directory(Host& host, std::string_view doing) {
  std::optional<RunFailure> failure = unreadable_directory(host);
  if (!failure) {
    return false;
  }
  report(host, operator_failure_line(host, doing, *failure), LogLevel::error);
  return true;
}

std::string take_run_lock(Host& host, RunLock& lock) {
  std::optional<LockRefusal> refusal = lock_refusal(host, lock);
  if (!refusal) {
    return {};
  }
  return refusal->signal != 0 ? stopped_waiting(refusal->signal)
                              : failure_line(host, "", refusal->failure);
}

std::string take_run_lock(Host& host, RunLock& lock, std::string_view doing) {
  std::optional<LockRefusal> refusal = lock_refusal(host, lock);
  if (!refusal) {
    return {};
  }
  return refusal->signal != 0 ? stopped_waiting(refusal->signal)
                              : operator_failure_line(host, doing, refusal->failure);
}

std::string nothing_of_a_spool(Host& host, ServiceTable services) {
  std::string files = "no request, no " + std::string(k_queue_file);
  for (const Service& service : services) {
    if (!service.standing_file.empty()) {
      files += ", no " + std::string(service.standing_file);
    }
  }
  return host.directory_path() + " holds nothing of a spool (" + files +
         ", none of zorvin's own files): nothing to do";
}

} // namespace zorvin
