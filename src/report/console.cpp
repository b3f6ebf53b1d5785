#include "report/console.h"

#include "report/safe_text.h"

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

} // namespace

std::string console_line(std::string_view words) {
  return std::string(k_prefix) + std::string(words) + "\n";
}

std::string failure_words(const RunFailure& failure) {
  std::string words =
      std::string(failure_text(failure.number)) + " (" + std::to_string(failure.number) + ")";
  if (!failure.file.empty()) {
    words += ": " + safe_text(failure.file);
  }
  if (failure.host_error != 0) {
    words += ": " + host_reason(failure.host_error);
  }
  return words;
}

std::string failure_in_directory(Host& host, const RunFailure& failure) {
  return failure_words(failure) + " (in " + host.directory_path() + ")";
}

std::string failure_line(Host& host, std::string_view prefix, const RunFailure& failure) {
  return console_line(std::string(prefix) + failure_in_directory(host, failure));
}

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
  return console_line("cannot " + std::string(doing) + ": " + operator_words(host, failure));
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

std::string stop_line(int signal, std::string_view after) {
  return console_line("stopped by " + signal_name(signal) + std::string(after));
}

void report(Host& host, const std::string& lines, LogLevel level) {
  report(host, lines, level, {});
}

void report(Host& host, const std::string& lines, LogLevel level, std::string_view log_tail) {
  host.write_error(lines);
  for (std::size_t at = 0; at < lines.size();) {
    std::size_t end = lines.find('\n', at);
    std::string_view line = logged(std::string_view(lines).substr(at, end - at));
    if (log_tail.empty()) {
      host.log(level, line);
    } else {
      host.log(level, std::string(line) + std::string(log_tail));
    }
    level = LogLevel::warning;
    at = end == std::string::npos ? lines.size() : end + 1;
  }
}

void log_line(Host& host, LogLevel level, std::string_view text, bool verbose) {
  if (level == LogLevel::debug) {
    if (verbose) {
      host.write_error(console_line(text));
    }
    return;
  }
  bool in_log = host.log(level, text);
  if (verbose) {
    host.write_error(console_line(text));
  } else if (!in_log) {
    constexpr std::string_view k_levels[] = {"error", "warning", "notice", "info", "debug"};
    host.write_error(
        console_line(std::string(k_levels[static_cast<int>(level)]) + ": " + std::string(text)));
  }
}

} // namespace zorvin
