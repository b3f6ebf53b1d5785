#include "serve/drain_batch.h"

#include "base/exit_status.h"
#include "base/text_ops.h"
#include "channels/channel_roles.h"
#include "report/console.h"
#include "run/candidate_list.h"
#include "run/request_fate.h"
#include "run/work_files.h"
#include "spool/names.h"

#include <algorithm>

namespace zorvin {

namespace {

// What one run of the batch did, as far as the batch goes: what became of
// its request, which member that was, and how many candidates it used up.
struct Ran {
  Fate fate = Fate::none;
  std::optional<std::size_t> took;
  std::size_t used = 0;
  bool stopped = false; // a stop signal ended the run
  bool failed = false;  // a failure ended it
};

// The batch under way: its members, in the order runs take them, and what
// the batch's commit will remove.
struct Batch {
  DrainParts& drain;
  DrainBatch requests;
  std::vector<FileInfo> members;
  std::vector<std::string> bases;
  std::vector<std::string> staged; // host names
};

std::optional<std::size_t> member_named(const std::vector<FileInfo>& members,
                                        const std::string& dos_name) {
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (upper_case(members[i].name) == dos_name) {
      return i;
    }
  }
  return std::nullopt;
}

// What a run whose listing was the drain's leaves behind: where it would
// have left its candidate list (after a failure, or a request without
// message text), the list its listing would have made.
void leave_what_a_run_leaves(DrainParts& drain, const ViewRun& done) {
  if (done.status == k_exit_success && done.outcome != Outcome::no_message_text) {
    return;
  }
  RunContext run(drain.host, drain.view, drain.journal, drain.passed_over);
  run.files.honour_stops(false); // part of the run that ended: it finishes
  try {
    leave_candidate_list(run, drain.memory.listing());
  } catch (const RunFailure&) {
    // Scratch, which the next run writes afresh.
  }
}

// A run of the batch over the drain's view, from candidate at on. The files
// it examined and found no request are remembered as such.
Ran run_from_view(Batch& batch, std::size_t at, DrainTally& tally) {
  DrainParts& drain = batch.drain;
  RunContext run(drain.host, drain.view, drain.journal, drain.passed_over);
  run.verbose = drain.settings.run.verbose;
  ViewRun done =
      run_over_view(run, drain.services, batch.requests, std::span(batch.bases).subspan(at));
  tally.count(run, done.status);
  Ran ran{fate_of(run), std::nullopt, done.examined, run.stop_signal != 0,
          done.status != k_exit_success};
  if (ran.fate != Fate::none) {
    leave_what_a_run_leaves(drain, done);
    drain.memory.moved(run.state.request_name, ran.fate);
  }
  const std::size_t passed = ran.fate == Fate::none ? done.examined : done.examined - 1;
  for (std::size_t i = 0; i < passed; ++i) {
    drain.memory.passed_over(batch.members[at + i]);
  }
  if (ran.fate != Fate::none) {
    ran.took = at + passed;
  }
  return ran;
}

// A run of the batch over a listing of its own.
Ran run_from_listing(Batch& batch, DrainTally& tally) {
  DrainParts& drain = batch.drain;
  RunContext run(drain.host, drain.view, drain.journal, drain.passed_over);
  run.verbose = drain.settings.run.verbose;
  int status = run_over_listing(run, drain.services, batch.requests);
  tally.count(run, status);
  Ran ran{fate_of(run), std::nullopt, 0, run.stop_signal != 0, status != k_exit_success};
  if (ran.fate != Fate::none) {
    ran.took = member_named(batch.members, run.state.request_name);
    ran.used = 1;
  }
  return ran;
}

// The drain's memory of the member a run took: tried, unless held (gone);
// staged for the commit when served.
void remember(Batch& batch, const Ran& ran) {
  if (!ran.took) {
    return;
  }
  const FileInfo& member = batch.members[*ran.took];
  if (ran.fate == Fate::served) {
    batch.staged.push_back(member.name);
  }
  if (ran.fate != Fate::held) {
    batch.drain.memory.tried(member);
  }
}

// Commits the batch; its served requests are gone once it did.
void commit(Batch& batch, DrainTally& tally) {
  Host& host = batch.drain.host;
  std::string note;
  try {
    batch.drain.journal.commit(note);
  } catch (const RunFailure& failure) {
    report(host, failure_line(host, "", failure), LogLevel::error);
    // Failed before it committed, the batch is put back at once, as a run
    // that fails is: its requests wait with none of their blocks queued.
    if (!batch.drain.journal.committed()) {
      batch.drain.journal.roll_back();
    }
    tally.operator_needed = true;
    return;
  }
  if (!note.empty()) {
    report(host, note, LogLevel::warning);
  }
  for (const std::string& name : batch.staged) {
    batch.drain.memory.served(name);
  }
}

} // namespace

bool DrainBatch::join(RunContext& run, const FileInfo& request) {
  std::optional<std::size_t> member = run.journal.member_of(request);
  if (!member) {
    return false;
  }
  run.journal.take(*member);
  return true;
}

Committed DrainBatch::commit(RunContext& run, std::string&, Location where) {
  return run.journal.stage(where);
}

HostStatus DrainBatch::undo(RunContext& run) {
  return run.journal.undo_member();
}

void DrainBatch::clear_work_file(RunContext& run, std::string_view file, Location where) {
  if (!run.files.is_open(k_work_channel)) {
    HostResult<DosFile> found = run.directory.find(std::string(file));
    if (found.ok() && found.value.refusal == 0) {
      if (found.value.host_name) {
        run.files.delete_files(file, where);
      }
      return;
    }
  }
  zorvin::clear_work_file(run, file, where);
}

void ViewCandidates::each(RunContext& run, const std::function<bool(const std::string&)>& take) {
  for (const std::string& base : m_bases) {
    ++m_examined;
    if (!take(base)) {
      return;
    }
    run.log(LogLevel::debug, run.state.request_name + " skipped: " + run.state.skipped_because);
  }
}

void ViewCandidates::remove_lists(RunContext& run) {
  // A run that made no candidate list may find none to delete.
  std::vector<DosEntry> matches;
  if (!run.directory.matching_files(std::string(k_candidate_pattern), matches).ok() ||
      !matches.empty()) {
    run.files.delete_files(k_candidate_pattern);
  }
}

ViewRun run_over_view(RunContext& run, ServiceTable services, DrainBatch& batch,
                      std::span<const std::string> candidates) {
  ViewCandidates view(candidates);
  ViewRun done;
  done.status = run_steps(run, batch, [&] {
    start_run(run, batch);
    done.outcome = take_next(run, services, view, batch);
    if (done.outcome) {
      finish_request(run, *done.outcome, view, batch);
    } else {
      end_without_request(run, view, batch);
    }
  });
  done.examined = view.examined();
  return done;
}

int run_over_listing(RunContext& run, ServiceTable services, DrainBatch& batch) {
  return run_steps(run, batch, [&] { serve_from_listing(run, services, batch); });
}

std::size_t serve_batch(DrainParts& drain, const std::vector<Candidate>& candidates,
                        std::size_t first, DrainTally& tally) {
  Batch batch{drain, {}, {}, {}, {}};
  const std::size_t last = std::min(candidates.size(), first + drain.settings.batch_requests);
  for (std::size_t i = first; i < last; ++i) {
    batch.members.push_back(candidates[i].info);
    batch.bases.push_back(candidates[i].base);
  }
  drain.journal.plan(batch.members);
  // A run taking its listing from another interpreter may order the files
  // otherwise: such runs make their listing as every run does.
  const bool own_listing = drain.host.environment("COMSPEC").has_value();
  const std::int64_t deadline = drain.host.now_ns() + drain.settings.batch_ns;
  std::size_t at = 0;
  bool failed_first = false;
  while (at < batch.bases.size()) {
    Ran ran = own_listing ? run_from_listing(batch, tally) : run_from_view(batch, at, tally);
    remember(batch, ran);
    failed_first = at == 0 && ran.used == 0 && ran.failed && !ran.took && !ran.stopped;
    at += ran.used;
    if (ran.stopped || drain.host.stop_signal() != 0) {
      tally.stopped = true;
      break;
    }
    if (ran.fate == Fate::none || drain.host.now_ns() >= deadline) {
      break;
    }
  }
  commit(batch, tally);
  if (failed_first) {
    tally.operator_needed = true;
    return 0;
  }
  return std::max<std::size_t>(at, 1);
}

void final_run(DrainParts& drain, DrainTally& tally) {
  drain.journal.plan({});
  RunContext run(drain.host, drain.view, drain.journal, drain.passed_over);
  run.verbose = drain.settings.run.verbose;
  // It takes no request: short, it is let finish whatever stop comes.
  run.files.honour_stops(false);
  DrainBatch batch;
  int status = run_over_listing(run, drain.services, batch);
  if (run.stop_signal != 0) {
    tally.stopped = true;
    return;
  }
  tally.count(run, status);
  if (status != k_exit_success) {
    tally.operator_needed = true;
  }
}

} // namespace zorvin
