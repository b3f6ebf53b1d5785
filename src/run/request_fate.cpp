#include "run/request_fate.h"

#include "base/civil_time.h"
#include "run/service.h"

#include <cerrno>

namespace zorvin {

namespace {

constexpr int k_hold_attempts = 100;

// Holds the request; the line that says where it went, or why it could not.
std::string hold(RunContext& run, const std::string& why) {
  const std::string& name = run.state.request->name;
  int error = EEXIST;
  std::string held;
  for (int attempt = 1; attempt <= k_hold_attempts && error == EEXIST; ++attempt) {
    held = held_name(name, run.state.request->mtime_ns, attempt);
    error = run.host.hold_file(name, std::string(k_hold_directory), held);
  }
  if (error != 0) {
    std::string reason = refusal_text(error).empty() ? host_reason(error)
                                                     : "the hold directory " + host_reason(error);
    return "zorvin: cannot hold " + run.state.request_name + " (" + reason +
           "): it stays where it is\n";
  }
  run.directory.removed(name);
  return "zorvin: " + run.state.request_name + " is held as " + std::string(k_hold_directory) +
         "/" + held + ": " + why + "\n";
}

} // namespace

bool can_never_succeed(const RunState& state, const RunFailure& failure) {
  if (failure.number != k_illegal_function_call) {
    return false;
  }
  for (std::string_view made_from_it : {std::string_view(state.request_name), k_destination_file,
                                        k_message_file, k_composed_file}) {
    if (failure.file == made_from_it) {
      return true;
    }
  }
  return false;
}

std::string held_name(const std::string& host_name, std::int64_t arrived_ns, int attempt) {
  std::string name = host_name + "." + utc_stamp(arrived_ns);
  return attempt <= 1 ? name : name + "-" + std::to_string(attempt);
}

std::string set_request_aside(RunContext& run, const RunFailure* failure) {
  RunState& state = run.state;
  if (!state.request || state.committed) {
    return {};
  }
  if (state.request_changed) {
    return "zorvin: " + state.request_name +
           " changed while the run read it, so it is still being written: it is left for a "
           "later run\n";
  }
  if (failure != nullptr && can_never_succeed(state, *failure)) {
    return hold(run, "a line of 32,767 bytes or more can never be sent");
  }
  std::string notes;
  if (failure != nullptr && state.service != nullptr && !state.service->standing_file.empty() &&
      failure->file == state.service->standing_file) {
    notes = "zorvin: " + state.request_name + " waits until " +
            std::string(state.service->standing_file) + " is mended\n";
  }
  // Behind the requests that arrived before the failure: the next run serves
  // them first, and this one is tried again after them.
  if (int error = run.host.touch_file(state.request->name)) {
    notes +=
        hold(run, "it could not be moved behind the waiting requests (" + host_reason(error) + ")");
  }
  return notes;
}

} // namespace zorvin
