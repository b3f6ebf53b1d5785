// What becomes of a request: one decision, from what happened to it, that
// every place that must know asks (a run that failed or was stopped, a
// drain's tally, recovery after an interrupted run, the queue listing), so
// that they cannot disagree. The decision is pure: it only reads the facts.
//
// Its callers carry it out, and ask again with what they met: a hold that
// failed, or a move behind the others that failed, is a fact of its own,
// and the answer to it is the fallback.
#pragma once

#include "dos/failure.h"
#include "spool/hold.h"

#include <optional>
#include <string_view>

namespace zorvin {

// What becomes of a request.
enum class Fate {
  none,   // no request was taken
  served, // its blocks are queued: committed, or kept for the batch's commit
  behind, // it goes behind the others (its modification time set to now, or
          // its place kept by the spool's record: see by_record)
  held,   // set aside in hold/
  left,   // left where it is, as it is
};

// What happened to a request.
struct RequestFacts {
  // The request's name as the run knows it (before the intake took it, the
  // candidate's), and its service's standing file (empty when none).
  std::string_view request;
  std::string_view standing_file;
  // A run opened it and found it a request of one of its services.
  bool taken = false;
  // Its blocks are queued (committed, or kept for the batch's commit).
  bool served = false;
  // The failure that ended its run, if one did.
  std::optional<RunFailure> failure;
  // A stop signal ended its run.
  bool stopped = false;
  // The clean-up failed in turn: the run ended with the fatal error report.
  bool clean_up_failed = false;
  // It was no longer the file the intake read: another process writes it.
  bool changed_while_read = false;
  // Recovery cannot tell whether an interrupted run queued its blocks
  // already, and why.
  bool in_doubt = false;
  std::string_view doubt;
  // A hold was tried and failed.
  bool hold_failed = false;
  // The move behind the others was tried and failed: the host's error.
  int behind_error = 0;
  // Its place behind the others was then to be kept by the spool's record
  // (spool/behind.h), and the record could not be written.
  bool record_failed = false;
};

// What becomes of it.
struct FateDecision {
  Fate fate = Fate::none;
  // held: why, as its note says.
  HoldReason reason;
  // It waits until its service's standing file is mended.
  bool waits_for_standing_file = false;
  // Something only the operator can mend stands in its way (or in the
  // way of the runs): a file that is not the request's own doing, a
  // clean-up that failed, a request in doubt.
  bool operator_needed = false;
  // A later run may serve it as it stands (or, for no request taken, take
  // the one this run could not open).
  bool retry_helps = false;
  // behind: by the spool's record of its place, since its time could not
  // be set (it is another user's to set).
  bool by_record = false;
  // It may neither be served (it might be sent twice) nor be set aside:
  // every run stops before it until it can be.
  bool stops_every_run = false;
};

FateDecision decide_fate(const RequestFacts& facts);

} // namespace zorvin
