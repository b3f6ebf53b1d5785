// The mail log's lines on standard error: a machine without the system
// log's socket (a container, a chroot) gets them there, as
// "zorvin: LEVEL: text", and a test that compares standard error byte for
// byte must not depend on the machine it runs on. Header-only, for the
// end-to-end runner too.
#pragma once

#include <string>
#include <string_view>
#include <sys/stat.h>

namespace zorvin::testing {

// Whether the machine has the socket, tested as the program tests it.
inline bool machine_has_log_socket() {
  struct stat st {};
  return ::stat("/dev/log", &st) == 0 && S_ISSOCK(st.st_mode);
}

// The standard error of a run without the lines the program wrote there for
// want of a log socket, when the machine has none; as it is otherwise.
inline std::string without_log_fallback(const std::string& errors) {
  if (machine_has_log_socket()) {
    return errors;
  }
  std::string kept;
  for (std::size_t at = 0; at < errors.size();) {
    std::size_t end = errors.find('\n', at);
    end = end == std::string::npos ? errors.size() : end + 1;
    std::string_view line(errors.data() + at, end - at);
    bool fallback = false;
    for (std::string_view level : {"error", "warning", "notice", "info", "debug"}) {
      fallback = fallback || line.starts_with("zorvin: " + std::string(level) + ": ");
    }
    if (!fallback) {
      kept += line;
    }
    at = end;
  }
  return kept;
}

} // namespace zorvin::testing
