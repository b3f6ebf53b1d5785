// The run driver: the steps one run is made of, the frame that answers its
// failures, and the run on its own composed of them. A drain's batch
// (serve/drain_batch.h) composes the same steps; the two differ only in the
// objects they pass: where the candidates come from (Candidates) and what
// the request joins (RequestBatch).
//
//   run_steps(run, batch, {
//     start_run(run, batch);               // channels let go, work files cleared
//     if (outcome = take_next(run, services, candidates, batch))
//       finish_request(run, *outcome, candidates, batch);  // committed, or kept
//     else                                                 // for the batch
//       end_without_request(run, candidates, batch);
//   })
//
// A failure or a stop anywhere in the steps goes to the clean-up, which
// clears the work files and ends the run; then MAIL.IN is put back
// (RequestBatch::undo) and the request set aside (request_fate.h).
#pragma once

#include "commit/queue_journal.h"
#include "dos/failure.h"
#include "host/host.h"
#include "run/run_context.h"
#include "run/service.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace zorvin {

struct RunSettings {
  // The mail log's lines go to standard error as well.
  bool verbose = false;
};

// One run: clears the work files left by the previous run, lists the request
// files, hands the first request among them to the service whose header it
// is, ends the run as the service's outcome says, and returns the exit
// status. Every failure on the way goes to the run clean-up, and a failure of
// the clean-up to the fatal error report. Never throws.
int run_main(Host& host, ServiceTable services, const RunSettings& settings = {});

// The run itself, under the run lock the caller holds, in the context it
// made: what run_main does once it has the lock. Never throws.
int run_once(RunContext& run, ServiceTable services);

// Before anything else, under the run lock: a run or a hand-over that was
// killed or lost its power is finished, or undone, from the record it left;
// what was done goes to the mail log. Raises the failure of a host
// operation.
void put_directory_right(RunContext& run);

// Where a run's candidates come from: the run's own listing and candidate
// list (candidate_list.h), or a drain's view of the spool.
class Candidates {
public:
  virtual ~Candidates() = default;
  // Hands the candidates (base names, in the order runs take them) to take
  // one by one, until take returns false or there are no more. Raises the
  // failure of a file operation.
  virtual void each(RunContext& run, const std::function<bool(const std::string&)>& take) = 0;
  // The run ends without a request: what it made to find its candidates
  // goes. Raises the failure of a file operation.
  virtual void finish_unused(RunContext& run) = 0;
  // The run queued its request: the candidate lists ("*.DDR") go. Raises
  // the failure of a file operation.
  virtual void remove_lists(RunContext& run) = 0;
};

// What a run's request joins in the journal: the run's own batch of one,
// committed at the run's end, or a drain's batch, which commits after its
// last run. What else differs with it goes here too: how the work files are
// cleared, and who tells the files the run passed over.
class RequestBatch {
public:
  virtual ~RequestBatch() = default;
  // The request the intake opened and recognised joins the batch; false when
  // the batch does not take it (the run then ends there, the request left
  // as it is). Raises a failure.
  virtual bool join(RunContext& run, const FileInfo& request) = 0;
  // The request is served: committed now, or kept for the batch's commit;
  // request_changed (nothing kept) when it is no longer the file the intake
  // read. Raises the failure of the commit.
  virtual Committed commit(RunContext& run, std::string& note, Location where) = 0;
  // The request failed: its blocks go out of MAIL.IN again. Returns the
  // host error that stopped it, if any (the next run then puts MAIL.IN back).
  virtual HostStatus undo(RunContext& run) = 0;
  // Clears one work file, as clear_work_file does (work_files.h). Raises
  // the failure of a file operation.
  virtual void clear_work_file(RunContext& run, std::string_view file, Location where) = 0;
  // At the run's end: the files it passed over are told once
  // (skipped_files.h), or kept for whoever tells them.
  virtual void tell_passed_over(RunContext& run) = 0;
};

// The batch of a run on its own: its one request is recorded when it is
// taken and committed at the run's end; a failure rolls the journal back.
class BatchOfOne final : public RequestBatch {
public:
  bool join(RunContext& run, const FileInfo& request) override;
  Committed commit(RunContext& run, std::string& note, Location where) override;
  HostStatus undo(RunContext& run) override;
  void clear_work_file(RunContext& run, std::string_view file, Location where) override;
  void tell_passed_over(RunContext& run) override;
};

// Every channel let go, and the work files the last run left cleared.
// Raises the failure of a file operation.
void start_run(RunContext& run, RequestBatch& batch);

// Hands the candidates to the intake until one is a request: what its
// service made of it; nothing when none is one, or when the batch does not
// take the first that is (it stays as it is). Raises a failure.
std::optional<Outcome> take_next(RunContext& run, ServiceTable services, Candidates& candidates,
                                 RequestBatch& batch);

// Ends the run as the service that took the request says: the request
// committed (or kept for the batch), told to the mail log, the candidate
// lists and the work files cleared as the outcome asks, the run ended.
// Raises a failure.
void finish_request(RunContext& run, Outcome outcome, Candidates& candidates, RequestBatch& batch);

// Ends a run that took no request. Raises the failure of a file operation.
void end_without_request(RunContext& run, Candidates& candidates, RequestBatch& batch);

// Ends the run: every channel closed, pending output written out, the files
// passed over told. Raises the failure of a file operation.
void end_run(RunContext& run, RequestBatch& batch);

// The steps of a run over a listing of its own: start_run, the listing and
// its candidate list made, the first request among the candidates taken
// and finished. Raises a failure.
void serve_from_listing(RunContext& run, ServiceTable services, RequestBatch& batch);

// Runs steps as one run under the failure dispatch: a failure or a stop
// goes to the clean-up (the work files cleared, the run ended), then MAIL.IN
// is put back and the request set aside, and a line on standard error says
// why (exit status 1); a failure of the clean-up ends in the fatal error
// report (255). Returns the exit status; never throws.
int run_steps(RunContext& run, RequestBatch& batch, const std::function<void()>& steps);

} // namespace zorvin
