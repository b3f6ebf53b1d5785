#include "run/start.h"

#include "spool/names.h"

#include <cerrno>
#include <csignal>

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

} // namespace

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

std::string take_run_lock(Host& host, RunLock& lock) {
  int error = lock.hold().error;
  if (error == 0) {
    return {};
  }
  if (error == EINTR && host.stop_signal() != 0) {
    return "zorvin: stopped by " + signal_name(host.stop_signal()) +
           " while waiting for another run\n";
  }
  return failure_line(
      host, "", RunFailure{failure_for_errno(error), Location{}, std::string(k_lock_file), error});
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
