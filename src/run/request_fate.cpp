#include "run/request_fate.h"

#include "base/safe_text.h"
#include "run/service.h"
#include "spool/hold.h"

#include <cerrno>

namespace zorvin {

namespace {

// Holds the request; the line that says where it went. When it cannot be
// held, it goes behind the others all the same, so that it blocks nothing,
// and the line says why it was not held.
std::string hold(RunContext& run, const HoldReason& reason) {
  const FileInfo& request = *run.state.request;
  HostResult<std::string> held = hold_request(run.host, request.name, request.mtime_ns, reason);
  if (!held.ok()) {
    std::string line = "zorvin: cannot hold " + safe_text(request.name) + " (" +
                       hold_failure_words(held.error) + ")";
    if (HostStatus touched = run.host.touch_file(k_here, request.name); !touched.ok()) {
      run.state.fate = Fate::left;
      return line + " and cannot move it behind the others (" + host_reason(touched.error) +
             "): it stays where it is\n";
    }
    run.state.fate = Fate::behind;
    return line + ": it goes behind the others\n";
  }
  run.state.fate = Fate::held;
  run.directory.removed(request.name);
  return "zorvin: " + safe_text(request.name) + " is held as " + std::string(k_hold_directory) +
         "/" + safe_text(held.value) + ": " + reason.words + "\n";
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

std::string set_request_aside(RunContext& run, const RunFailure* failure) {
  RunState& state = run.state;
  if (!state.request || state.committed) {
    return {};
  }
  if (state.request_changed) {
    state.fate = Fate::left;
    return "zorvin: " + safe_text(state.request->name) +
           " changed while the run read it, so it is still being written: it is left for a "
           "later run\n";
  }
  if (failure != nullptr && can_never_succeed(state, *failure)) {
    return hold(run, line_too_long_reason());
  }
  std::string notes;
  if (failure != nullptr && state.service != nullptr && !state.service->standing_file.empty() &&
      failure->file == state.service->standing_file) {
    notes = "zorvin: " + safe_text(state.request->name) + " waits until " +
            std::string(state.service->standing_file) + " is mended\n";
  }
  // Behind the requests that arrived before the failure: the next run serves
  // them first, and this one is tried again after them.
  state.fate = Fate::behind;
  if (HostStatus touched = run.host.touch_file(k_here, state.request->name); !touched.ok()) {
    notes +=
        hold(run, {"cannot_move_behind", "it could not be moved behind the waiting requests (" +
                                             host_reason(touched.error) + ")"});
  }
  return notes;
}

} // namespace zorvin
