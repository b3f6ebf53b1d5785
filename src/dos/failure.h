// The run's failures: numbered as the program has always numbered them, raised
// as exceptions, and caught only by the run driver (the failure dispatch).
#pragma once

#include "host/host.h"

#include <cerrno>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace zorvin {

// The place in the program's code that made a failing call: the call site of a
// run service (its source file and the procedure that called it), captured by
// the service's defaulted last parameter.
struct Location {
  constexpr Location(const char* call_file = __builtin_FILE(),
                     const char* call_function = __builtin_FUNCTION())
      : file(call_file), function(call_function) {}
  const char* file;
  const char* function;
};

// Failure numbers.
enum : int {
  k_illegal_function_call = 5,
  k_out_of_memory = 7,
  k_device_fault = 25,
  k_bad_file_name_or_number = 52,
  k_file_not_found = 53,
  k_bad_file_mode = 54,
  k_file_already_open = 55,
  k_device_io_error = 57,
  k_disk_full = 61,
  k_input_past_end = 62,
  k_bad_file_name = 64,
  k_too_many_files = 67,
  k_device_unavailable = 68,
  k_permission_denied = 70,
  k_disk_not_ready = 71,
  k_disk_media_error = 72,
  k_path_file_access_error = 75,
  k_path_not_found = 76,
};

// The text of a failure number; "Unprintable error" for a number without one.
std::string_view failure_text(int number);

// The location as the fatal error report prints it: four upper-case hex
// digits naming the source file, a colon, four naming the procedure. The value
// stays the same when code is added elsewhere in the file.
std::string location_code(const Location& where);

// Raised by every failing operation.
struct RunFailure {
  int number;
  Location where;
  std::string file; // the file or command concerned, empty when none
  // The host's reason: an errno value or a refusal (see host.h); 0 when the
  // failure is the program's own.
  int host_error = 0;
};

[[noreturn]] void raise_failure(int number, const Location& where, std::string file = {},
                                int host_error = 0);
// Raises the failure that the host's error value makes.
[[noreturn]] void raise_host_failure(int host_error, const Location& where, std::string file);

// The one way from a host result to the run's failure: its value, or the
// failure its error makes (as raise_host_failure raises it), naming file.
template <typename T>
T value_or_raise(HostResult<T>&& result, const Location& where, std::string_view file) {
  if (!result.ok()) {
    raise_host_failure(result.error, where, std::string(file));
  }
  return std::move(result.value);
}
template <typename T>
const T& value_or_raise(const HostResult<T>& result, const Location& where, std::string_view file) {
  if (!result.ok()) {
    raise_host_failure(result.error, where, std::string(file));
  }
  return result.value;
}
inline void value_or_raise(const HostStatus& status, const Location& where, std::string_view file) {
  if (!status.ok()) {
    raise_host_failure(status.error, where, std::string(file));
  }
}
inline void value_or_raise(HostStatus&& status, const Location& where, std::string_view file) {
  value_or_raise(static_cast<const HostStatus&>(status), where, file);
}
// The same where there being nothing under the name (ENOENT) is an answer:
// the value, or nothing then.
template <typename T>
std::optional<T> present_or_raise(HostResult<T>&& result, const Location& where,
                                  std::string_view file) {
  if (result.error == ENOENT) {
    return std::nullopt;
  }
  return value_or_raise(std::move(result), where, file);
}

// The failure number for an errno value or a refusal reported by the host.
int failure_for_errno(int error);

// The host's reason in words: "No space left on device", "is a symbolic
// link", ...; empty for 0.
std::string host_reason(int host_error);

// Raised when a stop signal (SIGTERM, SIGHUP) ends the run: it is not a
// failure of the operation at hand, but it ends the run the same way.
struct RunStopped {
  int signal;
};

} // namespace zorvin
