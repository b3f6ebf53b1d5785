// A drain's batch: runs composed of the run's steps (run/run_driver.h), one
// after the other, each run's request kept for the batch's commit, and the
// commit after the last. A run of the batch takes its candidates from the
// drain's view, or, where runs take their listing from another interpreter,
// from a listing of its own:
//
//   over the drain's view:                    over a listing of its own:
//     run_steps(run, batch, {                   run_steps(run, batch, {
//       start_run(run, batch);                    serve_from_listing(run,
//       if (outcome = take_next(run, services,         services, batch);
//                              view, batch))    })
//         finish_request(run, *outcome, view, batch);
//       else
//         end_without_request(run, view, batch);
//     })
//
// Neither puts the directory right first (the drain does so once it has the
// lock, before it scans the spool) nor tells the files it passed over (the
// drain tells them at its end). A run opens the file a candidate's name
// stands for, as every run does (the exact spelling, else the first in byte
// order), so the batch plans those files beside the candidates, and a
// request a run serves leaves the view at once for the runs after it. A run
// over a listing of its own that takes no request is the run that finds
// nothing more: the drain ends with it.
#pragma once

#include "run/run_context.h"
#include "run/run_driver.h"
#include "run/service.h"
#include "serve/drain.h"
#include "serve/drain_memory.h"

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace zorvin {

// The drain's batch, as its runs see it: a request joins it only when the
// batch planned it (QueueJournal::plan) and has not served it yet; it is
// staged for the batch's commit, and gone from the view for the batch's
// next runs, as it is gone after a run's commit; a failure takes out its
// blocks alone. The work files are cleared by what the drain's view, kept
// current, knows of them; the files passed over are left for the drain to
// tell.
class DrainBatch final : public RequestBatch {
public:
  bool join(RunContext& run, const FileInfo& request) override;
  Committed commit(RunContext& run, std::string& note, Location where) override;
  HostStatus undo(RunContext& run) override;
  // A work file the view knows is a plain file is simply removed, without
  // the emptying the disk would journal on the way; anything else takes a
  // run's way (work_files.h), which fails as a run's does.
  void clear_work_file(RunContext& run, std::string_view file, Location where) override;
  void tell_passed_over(RunContext&) override {}
  // The request the last join did not take (not planned, or served
  // already), if any.
  const std::optional<FileInfo>& refused() const { return m_refused; }

private:
  std::optional<FileInfo> m_refused;
};

// The candidates of a drain's run: base names from the drain's view, in the
// listing's order; no listing and no candidate list are made.
class ViewCandidates final : public Candidates {
public:
  explicit ViewCandidates(std::span<const std::string> bases) : m_bases(bases) {}
  // Each is counted as examined, and one the intake found no request is
  // kept (passed_over).
  void each(RunContext& run, const std::function<bool(const std::string&)>& take) override;
  void finish_unused(RunContext&) override {}
  // The candidate list a run left before (leave_candidate_list), if any.
  void remove_lists(RunContext& run) override;
  // How many candidates the run examined, the one it took or stopped at
  // included.
  std::size_t examined() const { return m_examined; }
  // The files the intake opened and found no request, as it opened them.
  std::vector<FileInfo>& passed_over() { return m_passed_over; }

private:
  std::span<const std::string> m_bases;
  std::size_t m_examined = 0;
  std::vector<FileInfo> m_passed_over;
};

// How a run of the batch over the drain's view went.
struct ViewRun {
  int status = 0;
  std::optional<Outcome> outcome; // what the service made of the request it took
  std::size_t examined = 0;       // how many of the candidates it examined
  std::vector<FileInfo> passed_over;
};

// A run of the batch over these candidates of the drain's view.
ViewRun run_over_view(RunContext& run, ServiceTable services, DrainBatch& batch,
                      std::span<const std::string> candidates);

// A run of the batch over a listing of its own, as a run makes it. Returns
// the exit status.
int run_over_listing(RunContext& run, ServiceTable services, DrainBatch& batch);

// What the drain's batches share, all of it the drain's.
struct DrainParts {
  Host& host;
  ServiceTable services;
  const DrainSettings& settings;
  SkippedFiles& passed_over;
  DosDirectory& view;
  QueueJournal& journal;
  DrainMemory& memory;
  RequestIds& ids;
};

// How a batch ended, for the drain to go on or end.
struct BatchEnd {
  // A run took a request, or met a file the drain had not met so.
  bool progress = false;
  // A run now would take nothing the drain has not tried: a run over a
  // listing of its own found no request, or one the drain tried.
  bool drain_over = false;
  // ...and its runs met every file that waits (for the telling of the
  // files passed over).
  bool met_all = false;
  // A run met a request that arrived since the batch was planned.
  bool met_new = false;
};

// One batch over the candidates, under the run lock: at most batch_requests
// of them, its runs begun within batch_ns, each counted into tally and
// remembered, then the batch's commit. It ends early at a stop signal and
// at a run that takes no request. Never throws but for what stops a
// process.
BatchEnd serve_batch(DrainParts& drain, const std::vector<Candidate>& candidates,
                     DrainTally& tally);

// The run that ends the drain, under the run lock: it finds nothing more to
// take, and clears what a run clears. Never throws but for what stops a
// process.
void final_run(DrainParts& drain, DrainTally& tally);

} // namespace zorvin
