#include "spool/hold.h"

#include "base/civil_time.h"
#include "dos/failure.h"
#include "spool/names.h"

#include <cerrno>

namespace zorvin {

namespace {
constexpr int k_hold_attempts = 100;
}

std::string held_name(const std::string& host_name, std::int64_t arrived_ns, int attempt) {
  std::string name = host_name + "." + utc_stamp(arrived_ns);
  return attempt <= 1 ? name : name + "-" + std::to_string(attempt);
}

Held hold_request(Host& host, const std::string& host_name, std::int64_t arrived_ns) {
  Held held;
  held.error = EEXIST;
  for (int attempt = 1; attempt <= k_hold_attempts && held.error == EEXIST; ++attempt) {
    held.name = held_name(host_name, arrived_ns, attempt);
    held.error = host.hold_file(host_name, std::string(k_hold_directory), held.name);
  }
  if (held.error != 0) {
    held.name.clear();
  }
  return held;
}

std::string hold_failure_words(int error) {
  if (error == EEXIST) {
    return "every name it could be held under is taken";
  }
  return refusal_text(error).empty() ? host_reason(error)
                                     : "the hold directory " + host_reason(error);
}

} // namespace zorvin
