// Planting host faults and catching the failure a run service raises, so
// that its number and file can be compared exactly.
#pragma once

#include "dos/failure.h"
#include "memory_host.h"

#include <cstdint>
#include <optional>
#include <string>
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

// What a failure names, to compare in one piece: its number and file, and
// the host's reason when it has one ("61 MAIL.IN: No space left on
// device"); "none" for no failure.
inline std::string failure_named(const std::optional<RunFailure>& failure) {
  if (!failure) {
    return "none";
  }
  std::string named = std::to_string(failure->number) + " " + failure->file;
  return failure->host_error == 0 ? named : named + ": " + host_reason(failure->host_error);
}

// The failure of a step that lacks room on the disk for what it queues.
inline const std::string k_no_room = "61 MAIL.IN: No space left on device";

// The number of the failure that action raises; 0 when it raises none.
template <typename Action> int failure_of(Action&& action) {
  std::optional<RunFailure> failure = failure_from(action);
  return failure ? failure->number : 0;
}

// Every operation op on the host file name fails with error (name empty: on
// any file); a failing write stores partial bytes first.
inline MemoryHost::Fault fault_on(HostOp op, std::string name, int error, std::size_t partial = 0) {
  return {0, op, std::move(name), error, partial};
}

// The count-th counted host operation fails with error.
inline MemoryHost::Fault fault_at(std::uint64_t count, int error, std::size_t partial = 0) {
  return {count, HostOp::open, {}, error, partial};
}

// The planted faults that never fired, one per line; empty when all did.
inline std::string unfired_faults(const MemoryHost& host) {
  std::string text;
  for (const MemoryHost::Fault& fault : host.unfired_faults()) {
    text += fault.at != 0 ? "operation " + std::to_string(fault.at)
                          : std::string(op_name(fault.op)) + " " + fault.name;
    text += " never failed\n";
  }
  return text;
}

} // namespace zorvin::testing
