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
// lock) nor tells the files it passed over (the drain tells them at its
// end).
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
// staged for the batch's commit; a failure takes out its blocks alone. The
// work files are cleared by what the drain's view, kept current, knows of
// them; the files passed over are left for the drain to tell.
class DrainBatch final : public RequestBatch {
public:
  bool join(RunContext& run, const FileInfo& request) override;
  Committed commit(RunContext& run, std::string& note, Location where) override;
  HostStatus undo(RunContext& run) override;
  // A work file the view knows is a plain file is simply removed, one it
  // knows is not there is left so, without the emptying the disk would
  // journal on the way; anything else, and any file while the work channel
  // is in use, takes a run's long way, which fails as a run's does.
  void clear_work_file(RunContext& run, std::string_view file, Location where) override;
  void tell_passed_over(RunContext&) override {}
};

// The candidates of a drain's run: base names from the drain's view, in the
// listing's order; no listing and no candidate list are made.
class ViewCandidates final : public Candidates {
public:
  explicit ViewCandidates(std::span<const std::string> bases) : m_bases(bases) {}
  // Each is counted as examined; one that is no request is told (debug) as
  // the drain passes it over.
  void each(RunContext& run, const std::function<bool(const std::string&)>& take) override;
  void finish_unused(RunContext&) override {}
  // The candidate list a run left before (leave_candidate_list), if any.
  void remove_lists(RunContext& run) override;
  // How many candidates the run examined, the one it took or stopped at
  // included.
  std::size_t examined() const { return m_examined; }

private:
  std::span<const std::string> m_bases;
  std::size_t m_examined = 0;
};

// How a run of the batch over the drain's view went.
struct ViewRun {
  int status = 0;
  std::optional<Outcome> outcome; // what the service made of the request it took
  std::size_t examined = 0;       // how many of the candidates it examined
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
};

// One batch over the candidates from first on, under the run lock: at most
// batch_requests of them, its runs begun within batch_ns, each counted into
// tally and remembered, then the batch's commit. It ends early at a stop
// signal and at a run that takes no request. Returns how many candidates it
// used up (at least one), or none when its first run failed before it
// looked at any: a run of that spool fails so whatever waits, and the
// operator is needed. Never throws but for what stops a process.
std::size_t serve_batch(DrainParts& drain, const std::vector<Candidate>& candidates,
                        std::size_t first, DrainTally& tally);

// The run that ends the drain, under the run lock: it finds nothing more to
// take, and clears what a run clears. Never throws but for what stops a
// process.
void final_run(DrainParts& drain, DrainTally& tally);

} // namespace zorvin
