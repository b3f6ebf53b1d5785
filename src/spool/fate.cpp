#include "spool/fate.h"

#include "spool/names.h"

#include <string>

namespace zorvin {

namespace {

// The files a failure may name that are the request's own doing: the
// request and the work files made from it. Any other (MAIL.IN, a standing
// file, the directory, the listing) is the operator's to mend.
bool own_file(const RequestFacts& facts, std::string_view file) {
  return file == facts.request || file == k_destination_file || file == k_message_file ||
         file == k_composed_file;
}

// A line of the request's own, or of a work file made from it, of 32,767
// bytes or more: every run would fail on it again.
bool never_sendable(const RequestFacts& facts) {
  return facts.failure && facts.failure->number == k_illegal_function_call &&
         own_file(facts, facts.failure->file);
}

bool needs_the_operator(const RequestFacts& facts) {
  if (facts.clean_up_failed || facts.in_doubt) {
    return true;
  }
  return !facts.stopped && facts.failure && !own_file(facts, facts.failure->file);
}

FateDecision held(HoldReason reason) {
  FateDecision decision;
  decision.fate = Fate::held;
  decision.reason = std::move(reason);
  return decision;
}

FateDecision decision_of(Fate fate, bool retry_helps) {
  FateDecision decision;
  decision.fate = fate;
  decision.retry_helps = retry_helps;
  return decision;
}

// Served again it might be sent twice: held, and while it cannot be held
// every run stops before it.
FateDecision in_doubt(const RequestFacts& facts) {
  if (!facts.hold_failed) {
    return held({"in_doubt", "an interrupted run may have queued it already (" +
                                 std::string(facts.doubt) + ")"});
  }
  FateDecision decision = decision_of(Fate::left, false);
  decision.stops_every_run = true;
  return decision;
}

// A request whose run failed or was stopped must block none behind it: it
// goes behind the others, by its time or, when that cannot be set, by the
// spool's record of its place; it is held only when it can be moved there
// neither way. One that can never be sent is held first, and goes behind
// the others when it cannot be. Left where it is when nothing can be done.
FateDecision set_aside(const RequestFacts& facts) {
  const bool never = never_sendable(facts);
  if (never && !facts.hold_failed) {
    return held(line_too_long_reason());
  }
  if (facts.behind_error == 0) {
    return decision_of(Fate::behind, !never);
  }
  if (!facts.record_failed) {
    FateDecision decision = decision_of(Fate::behind, !never);
    decision.by_record = true;
    return decision;
  }
  if (!facts.hold_failed) {
    return held({"cannot_move_behind", "it could not be moved behind the waiting requests (" +
                                           host_reason(facts.behind_error) + ")"});
  }
  return decision_of(Fate::left, !never);
}

FateDecision fate_of(const RequestFacts& facts) {
  if (!facts.taken) {
    // One the run could not open is left as it is; the next run meets it
    // again.
    FateDecision decision;
    decision.retry_helps = facts.failure && facts.failure->file == facts.request;
    return decision;
  }
  if (facts.served) {
    return decision_of(Fate::served, false);
  }
  if (facts.in_doubt) {
    return in_doubt(facts);
  }
  if (facts.changed_while_read) {
    return decision_of(Fate::left, true); // still being written: a later run takes it whole
  }
  FateDecision decision = set_aside(facts);
  decision.waits_for_standing_file =
      facts.failure && !facts.standing_file.empty() && facts.failure->file == facts.standing_file;
  return decision;
}

} // namespace

FateDecision decide_fate(const RequestFacts& facts) {
  FateDecision decision = fate_of(facts);
  decision.operator_needed = needs_the_operator(facts);
  return decision;
}

} // namespace zorvin
