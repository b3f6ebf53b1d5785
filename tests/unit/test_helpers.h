// Small helpers of the unit tests: catching the failure a run service raises,
// so that its number and file can be compared exactly, and host faults.
#pragma once

#include "memory_host.h"
#include "run/failure.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace zorvin::testing {

// The failure that action raises; nothing when it raises none.
template <typename Action> std::optional<RunFailure> failure_from(Action&& action) {
  try {
    action();
  } catch (const RunFailure& failure) {
    return failure;
  }
  return std::nullopt;
}

// The number of the failure that action raises; 0 when it raises none.
template <typename Action> int failure_of(Action&& action) {
  std::optional<RunFailure> failure = failure_from(action);
  return failure ? failure->number : 0;
}

// True when text is a location of the fatal error report: four upper-case
// hexadecimal digits, a colon and four more.
inline bool is_location_code(std::string_view text) {
  if (text.size() != 9 || text[4] != ':') {
    return false;
  }
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (i != 4 && !((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) {
      return false;
    }
  }
  return true;
}

// Every operation op on the host file name fails with error (name empty: on
// any file); a failing write stores partial bytes first.
inline MemoryHost::Fault fault_on(std::string op, std::string name, int error,
                                  std::size_t partial = 0) {
  return {0, std::move(op), std::move(name), error, partial};
}

// The count-th counted host operation fails with error.
inline MemoryHost::Fault fault_at(std::uint64_t count, int error, std::size_t partial = 0) {
  return {count, {}, {}, error, partial};
}

} // namespace zorvin::testing
