#include "run/start.h"

#include "base/safe_text.h"
#include "spool/names.h"

#include <cerrno>
#include <csignal>
#include <optional>

namespace zorvin {

namespace {

constexpr std::string_view k_prefix = "zorvin: ";

// The line without its "zorvin: " and line end, for the mail log.
std::string_view logged(std::string_view line) {
  if (line.ends_with('\n')) {
    line.remove_suffix(1);
  }
  if (line.substr(0, k_prefix.size()) == k_prefix) {
    line.remove_prefix(k_prefix.size());
  }
  return line;
}

// What the program found, for a failure of its own (no system's reason).
std::string_view own_reason(int number) {
  switch (number) {
  case k_permission_denied:
    return "it changed while it was read: something else is writing it";
  case k_out_of_memory:
    return "out of memory";
  default:
    return failure_text(number);
  }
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
  return "zorvin: stopped by " + signal_name(signal) + " while waiting for another run\n";
}

} // namespace

std::string path_of(Host& host, std::string_view file) {
  if (file.starts_with('/')) {
    return safe_text(file);
  }
  std::string directory = host.directory_path();
  if (file.empty() || file == ".") {
    return safe_text(directory);
  }
  return safe_text(directory + (directory.ends_with('/') ? "" : "/") + std::string(file));
}

std::string operator_words(Host& host, const RunFailure& failure) {
  return path_of(host, failure.file) + ": " +
         (failure.host_error != 0 ? host_reason(failure.host_error)
                                  : std::string(own_reason(failure.number)));
}

std::string operator_failure_line(Host& host, std::string_view doing, const RunFailure& failure) {
  return std::string(k_prefix) + "cannot " + std::string(doing) + ": " +
         operator_words(host, failure) + "\n";
}

std::string failure_line(Host& host, std::string_view prefix, const RunFailure& failure) {
  return std::string(k_prefix) + std::string(prefix) + failure_words(failure) + " (in " +
         host.directory_path() + ")\n";
}

void report(Host& host, const std::string& lines, LogLevel level) {
  host.write_error(lines);
  for (std::size_t at = 0; at < lines.size();) {
    std::size_t end = lines.find('\n', at);
    host.log(level, logged(std::string_view(lines).substr(at, end - at)));
    level = LogLevel::warning;
    at = end == std::string::npos ? lines.size() : end + 1;
  }
}

std::string signal_name(int signal) {
  switch (signal) {
  case SIGTERM:
    return "SIGTERM";
  case SIGHUP:
    return "SIGHUP";
  case SIGINT:
    return "SIGINT";
  default:
    return "signal " + std::to_string(signal);
  }
}

bool refuse_unreadable_directory(Host& host) {
  HostResult<FileInfo> here = host.directory_info(k_here);
  if (here.ok()) {
    return false;
  }
  std::string line = failure_line(
      host, "", RunFailure{failure_for_errno(here.error), Location{}, ".", here.error});
  host.write_error(line);
  host.log(LogLevel::error, logged(line));
  return true;
}

bool refuse_unreadable_directory(Host& host, std::string_view doing) {
  HostResult<FileInfo> here = host.directory_info(k_here);
  if (here.ok()) {
    return false;
  }
  report(host,
         operator_failure_line(
             host, doing, RunFailure{failure_for_errno(here.error), Location{}, ".", here.error}),
         LogLevel::error);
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

} // namespace zorvin
