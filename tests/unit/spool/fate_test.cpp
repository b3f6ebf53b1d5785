// The fate decision, row by row: every way a run can end for the request it
// took, and what recovery and the queue listing ask, with the fallbacks
// when a hold or a move behind the others (by the request's time, or by the
// spool's record of its place) fails.
#include "spool/fate.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

using zorvin::decide_fate;
using zorvin::Fate;
using zorvin::FateDecision;
using zorvin::RequestFacts;
using zorvin::RunFailure;

namespace {

constexpr char k_request[] = "D_SERV01.IN";
constexpr char k_list_file[] = "ZORVIN.TXT";

RunFailure failure(int number, const char* file, int error = 0) {
  return RunFailure{number, zorvin::Location{}, file, error};
}

// A request a run took, and what else happened to it.
RequestFacts taken(RequestFacts facts = {}) {
  facts.request = k_request;
  facts.taken = true;
  return facts;
}

RequestFacts failed(int number, const char* file, RequestFacts facts = {}) {
  facts = taken(facts);
  facts.failure = failure(number, file);
  return facts;
}

struct Expected {
  Fate fate = Fate::none;
  const char* reason = ""; // the hold's code
  bool operator_needed = false;
  bool retry_helps = false;
  bool waits_for_standing_file = false;
  bool stops_every_run = false;
  bool by_record = false; // behind by the spool's record, its time not set
};

struct Row {
  const char* name;
  RequestFacts facts;
  Expected expected;
};

RequestFacts with_list_file(RequestFacts facts) {
  facts.standing_file = k_list_file;
  return facts;
}

RequestFacts hold_fails(RequestFacts facts) {
  facts.hold_failed = true;
  return facts;
}

RequestFacts behind_fails(RequestFacts facts) {
  facts.behind_error = EPERM;
  return facts;
}

// Its time could not be set, nor its place behind the others recorded.
RequestFacts record_fails(RequestFacts facts) {
  facts = behind_fails(facts);
  facts.record_failed = true;
  return facts;
}

RequestFacts served(RequestFacts facts = {}) {
  facts = taken(facts);
  facts.served = true;
  return facts;
}

RequestFacts in_doubt(RequestFacts facts = {}) {
  facts = taken(facts);
  facts.in_doubt = true;
  facts.doubt = "MAIL.IN is not the file it was writing";
  return facts;
}

TEST(FateTest, EachWayARequestCanEndHasOneFate) {
  using zorvin::k_device_io_error;
  using zorvin::k_disk_full;
  using zorvin::k_file_not_found;
  using zorvin::k_illegal_function_call;
  using zorvin::k_permission_denied;
  RequestFacts stopped = taken();
  stopped.stopped = true;
  RequestFacts changed = failed(k_permission_denied, k_request);
  changed.changed_while_read = true;
  RequestFacts fatal = failed(k_disk_full, "MAIL.IN");
  fatal.clean_up_failed = true;
  RequestFacts fatal_own = failed(zorvin::k_file_already_open, "ANEXO.2SA");
  fatal_own.clean_up_failed = true;
  RequestFacts served_then_failed = served(failed(k_device_io_error, ".zorvin.journal"));
  RequestFacts stopped_after_commit = served();
  stopped_after_commit.stopped = true;
  RequestFacts before_any = failed(k_file_not_found, "CX2SA.DIR");
  before_any.taken = false;
  RequestFacts unreadable_candidate = failed(k_permission_denied, k_request);
  unreadable_candidate.taken = false;

  const Row rows[] = {
      // What a run that takes no request leaves: every file where it is.
      {"no request among the candidates", {}, {}},
      {"a failure before any request, not the request's", before_any, {.operator_needed = true}},
      // It stays as it is, and a later run tries it again.
      {"a candidate that cannot be opened", unreadable_candidate, {.retry_helps = true}},
      // A request delivered, answered with the language error report, sent
      // to a list, or without message text: its blocks (none) are queued
      // and it is removed.
      {"served", served(), {Fate::served}},
      {"served, and a failure after its commit", served_then_failed, {Fate::served, "", true}},
      {"served, and the stop came after its commit", stopped_after_commit, {Fate::served}},
      // A failure the clean-up answers: behind the others, to be tried
      // again; the operator is needed when the failure is not the
      // request's own doing.
      {"MAIL.IN cannot be written", failed(k_disk_full, "MAIL.IN"), {Fate::behind, "", true, true}},
      {"the request cannot be read",
       failed(k_device_io_error, k_request),
       {Fate::behind, "", false, true}},
      {"a work file cannot be written",
       failed(k_disk_full, "DESTINO.2SA"),
       {Fate::behind, "", false, true}},
      {"a line too long elsewhere than the request's",
       failed(k_illegal_function_call, "MAIL.IN"),
       {Fate::behind, "", true, true}},
      // The clean-up fails in turn: the fatal error report.
      {"the clean-up failed", fatal, {Fate::behind, "", true, true}},
      {"the clean-up failed on a work file", fatal_own, {Fate::behind, "", true, true}},
      // A stop: behind the others, with nothing for the operator.
      {"stopped", stopped, {Fate::behind, "", false, true}},
      // Its time is another user's to set: behind by the spool's record.
      {"stopped, and its time cannot be set",
       behind_fails(stopped),
       {Fate::behind, "", false, true, false, false, true}},
      {"stopped, and cannot be moved behind either way",
       record_fails(stopped),
       {Fate::held, "cannot_move_behind"}},
      // A standing file that fails: the request waits until it is mended.
      {"the list file is missing",
       with_list_file(failed(k_file_not_found, k_list_file)),
       {Fate::behind, "", true, true, true}},
      {"the list file is missing, and its time cannot be set",
       behind_fails(with_list_file(failed(k_file_not_found, k_list_file))),
       {Fate::behind, "", true, true, true, false, true}},
      {"the list file is missing, and cannot be moved behind either way",
       record_fails(with_list_file(failed(k_file_not_found, k_list_file))),
       {Fate::held, "cannot_move_behind", true, false, true}},
      {"the list service fails on MAIL.IN",
       with_list_file(failed(k_disk_full, "MAIL.IN")),
       {Fate::behind, "", true, true}},
      // A line of 32,767 bytes or more of the request, or of a work file made
      // from it: it can never be sent.
      {"a line too long in the request",
       failed(k_illegal_function_call, k_request),
       {Fate::held, "line_too_long"}},
      {"a line too long in the composed message",
       failed(k_illegal_function_call, "ANEXO.2SA"),
       {Fate::held, "line_too_long"}},
      {"a line too long in the message file",
       failed(k_illegal_function_call, "MENSAJE.2SA"),
       {Fate::held, "line_too_long"}},
      {"a line too long, and the hold fails",
       hold_fails(failed(k_illegal_function_call, k_request)),
       {Fate::behind}},
      {"a line too long, the hold fails and its time cannot be set",
       behind_fails(hold_fails(failed(k_illegal_function_call, k_request))),
       {Fate::behind, "", false, false, false, false, true}},
      {"a line too long, and neither hold nor move works",
       record_fails(hold_fails(failed(k_illegal_function_call, k_request))),
       {Fate::left}},
      // A request that cannot be moved behind the others would block them:
      // held, and left only when that fails too.
      {"its time cannot be set",
       behind_fails(failed(k_disk_full, "MAIL.IN")),
       {Fate::behind, "", true, true, false, false, true}},
      {"cannot be moved behind either way",
       record_fails(failed(k_disk_full, "MAIL.IN")),
       {Fate::held, "cannot_move_behind", true}},
      {"cannot be moved behind nor held",
       hold_fails(record_fails(failed(k_device_io_error, k_request))),
       {Fate::left, "", false, true}},
      // Still being written by another process: left for a later run.
      {"changed while the run read it", changed, {Fate::left, "", false, true}},
      // Recovery cannot tell whether an interrupted run queued it.
      {"in doubt after an interrupted run", in_doubt(), {Fate::held, "in_doubt", true}},
      {"in doubt, and the hold fails",
       hold_fails(in_doubt()),
       {Fate::left, "", true, false, false, true}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FateDecision decision = decide_fate(row.facts);
    EXPECT_EQ(decision.fate, row.expected.fate);
    EXPECT_EQ(decision.reason.code, row.expected.reason);
    EXPECT_EQ(decision.operator_needed, row.expected.operator_needed);
    EXPECT_EQ(decision.retry_helps, row.expected.retry_helps);
    EXPECT_EQ(decision.waits_for_standing_file, row.expected.waits_for_standing_file);
    EXPECT_EQ(decision.stops_every_run, row.expected.stops_every_run);
    EXPECT_EQ(decision.by_record, row.expected.by_record);
  }
}

// The words a held request's note carries, with what the caller met.
TEST(FateTest, AHoldSaysWhyInTheWordsOfItsNote) {
  EXPECT_EQ(decide_fate(failed(zorvin::k_illegal_function_call, k_request)).reason.words,
            "a line of 32,767 bytes or more can never be sent");
  EXPECT_EQ(decide_fate(record_fails(failed(zorvin::k_disk_full, "MAIL.IN"))).reason.words,
            "it could not be moved behind the waiting requests (Operation not permitted)");
  EXPECT_EQ(decide_fate(in_doubt()).reason.words,
            "an interrupted run may have queued it already (MAIL.IN is not the file it was "
            "writing)");
}

} // namespace
