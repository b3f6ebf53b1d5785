#include "run/request_fate.h"

#include "report/console.h"
#include "report/safe_text.h"
#include "run/service.h"
#include "spool/behind.h"
#include "spool/hold.h"

#include <optional>
#include <string>

namespace zorvin {

namespace {

// Holds the request as decided; the line that says where it went, or
// nothing when the hold failed (its error is kept for the next decision).
std::optional<std::string> try_hold(RunContext& run, const HoldReason& reason) {
  const FileInfo& request = *run.state.request;
  HostResult<std::string> held = hold_request(run.host, request.name, request.mtime_ns, reason);
  if (!held.ok()) {
    run.state.hold_error = held.error;
    return std::nullopt;
  }
  run.directory.removed(request.name);
  run.ids.held(request, held.value);
  return console_line(safe_text(request.name) + " is held as " + std::string(k_hold_directory) +
                      "/" + safe_text(held.value) + ": " + reason.words);
}

// Behind the requests that arrived before the failure: the next run serves
// them first, and this one is tried again after them. By its time, or by
// the spool's record when its time is not the run's to set. False when it
// could not be moved (its error is kept for the next decision).
bool try_behind(RunContext& run, bool by_record) {
  RunState& state = run.state;
  if (by_record) {
    state.record_error = record_behind(run.host, *state.request, run.host.now_ns()).error;
    if (state.record_error == 0) {
      run.ids.set_aside(*state.request, std::nullopt, run.failure.has_value());
    }
    return state.record_error == 0;
  }
  state.behind_error = run.host.touch_file(k_here, state.request->name).error;
  if (state.behind_error == 0) {
    // Its new time, so that the record still knows it: the one look a
    // failure or a stop costs.
    HostResult<FileInfo> now = run.host.entry_info(k_here, state.request->name);
    run.ids.set_aside(*state.request, now.ok() ? std::optional(now.value) : std::nullopt,
                      run.failure.has_value());
  }
  return state.behind_error == 0;
}

// "cannot hold NAME (why)", when a hold was tried and failed.
std::string hold_failed_words(const RunContext& run) {
  return "cannot hold " + safe_text(run.state.request->name) + " (" +
         hold_failure_words(run.state.hold_error) + ")";
}

// The line for a request left where it is.
std::string left_line(const RunContext& run) {
  const RunState& state = run.state;
  if (state.request_changed) {
    return console_line(safe_text(state.request->name) +
                        " changed while the run read it, so it is still being written: it is "
                        "left for a later run");
  }
  return console_line(hold_failed_words(run) + " and cannot move it behind the others (" +
                      host_reason(state.behind_error) + "): it stays where it is");
}

// Does what the decision says: the line that tells it (empty when there is
// nothing to tell), or nothing when a hold or a move behind the others
// failed.
std::optional<std::string> carry_out(RunContext& run, const FateDecision& decision) {
  switch (decision.fate) {
  case Fate::none:
  case Fate::served:
    break;
  case Fate::left:
    return left_line(run);
  case Fate::held:
    return try_hold(run, decision.reason);
  case Fate::behind:
    if (!try_behind(run, decision.by_record)) {
      return std::nullopt;
    }
    if (run.state.hold_error != 0) {
      return console_line(hold_failed_words(run) + ": it goes behind the others");
    }
    break;
  }
  return std::string();
}

} // namespace

RequestFacts facts_of(const RunContext& run, bool clean_up_failed) {
  const RunState& state = run.state;
  RequestFacts facts;
  facts.request = state.request_name;
  if (state.service != nullptr) {
    facts.standing_file = state.service->standing_file;
  }
  facts.taken = state.request.has_value();
  facts.served = state.committed;
  facts.failure = run.failure;
  facts.stopped = run.stop_signal != 0;
  facts.clean_up_failed = clean_up_failed;
  facts.changed_while_read = state.request_changed;
  facts.hold_failed = state.hold_error != 0;
  facts.behind_error = state.behind_error;
  facts.record_failed = state.record_error != 0;
  return facts;
}

Fate fate_of(const RunContext& run) {
  return decide_fate(facts_of(run)).fate;
}

std::string set_request_aside(RunContext& run) {
  FateDecision decision = decide_fate(facts_of(run));
  std::string notes;
  if (decision.waits_for_standing_file) {
    notes = console_line(safe_text(run.state.request->name) + " waits until " +
                         std::string(run.state.service->standing_file) + " is mended");
  }
  // Each try that fails is a fact the next decision answers: at most a hold
  // and a move behind the others are tried.
  std::optional<std::string> line;
  while (!(line = carry_out(run, decision))) {
    decision = decide_fate(facts_of(run));
  }
  return notes + *line;
}

} // namespace zorvin
