#include "serve/drain_batch.h"

#include "base/exit_status.h"
#include "base/text_ops.h"
#include "channels/channel_roles.h"
#include "report/console.h"
#include "run/candidate_list.h"
#include "run/request_fate.h"
#include "run/work_files.h"
#include "serve/batch_host.h"
#include "spool/names.h"

#include <algorithm>
#include <string>
#include <unordered_set>

namespace zorvin {

namespace {

// What one run of the batch did, as far as the batch goes: what became of
// its request, and how many candidates it used up.
struct Ran {
  Fate fate = Fate::none;
  std::size_t used = 0;
  bool stopped = false;  // a stop signal ended the run
  bool progress = false; // it took a request, or met a file new to the drain
};

// The batch under way: its members, in the order runs take them, and what
// the batch's commit will remove.
struct Batch {
  explicit Batch(DrainParts& parts) : drain(parts), host(parts.host, parts.view) {}
  DrainParts& drain;
  // What its runs ask of the host (batch_host.h).
  BatchHost host;
  DrainBatch requests;
  std::vector<FileInfo> members;
  std::vector<std::string> bases;
  std::vector<std::string> staged; // host names
};

// What a run whose listing was the drain's leaves behind: where it would
// have left its candidate list (after a failure, or a request without
// message text), the list its listing would have made.
void leave_what_a_run_leaves(DrainParts& drain, int status, std::optional<Outcome> outcome) {
  if (status == k_exit_success && outcome != Outcome::no_message_text) {
    return;
  }
  RunContext run(drain.host, drain.view, drain.journal, drain.passed_over, drain.ids);
  run.files.honour_stops(false); // part of the run that ended: it finishes
  try {
    leave_candidate_list(run, drain.memory.listing());
  } catch (const RunFailure&) {
    // Scratch, which the next run writes afresh.
  }
}

// The drain's memory of what a run did: the request it took, tried unless
// held (gone), staged for the commit when served, in its place in the
// listing's order; or the file it could not open, tried as a request that
// failed is, since the next run would meet it again first.
void remember(Batch& batch, const RunContext& run, Ran& ran) {
  DrainParts& drain = batch.drain;
  const FateDecision decision = decide_fate(facts_of(run));
  ran.fate = decision.fate;
  ran.stopped = run.stop_signal != 0;
  if (ran.fate == Fate::none) {
    if (run.failure && decision.retry_helps) {
      HostResult<DosFile> opened = drain.view.find(run.state.request_name);
      ran.progress = opened.ok() && opened.value.host_name &&
                     drain.memory.tried_by_name(*opened.value.host_name);
    }
    return;
  }
  ran.progress = true;
  const FileInfo& took = *run.state.request;
  drain.memory.moved(took.name, ran.fate);
  if (ran.fate == Fate::served) {
    batch.staged.push_back(took.name);
  }
  if (ran.fate != Fate::held) {
    drain.memory.tried(took, decision.waits_for_standing_file
                                 ? std::string_view(run.state.service->standing_file)
                                 : std::string_view());
  }
}

// The work files the batch's last run leaves, on the disk as it left them
// (each run clears at its start what the run before it left).
void write_out_work_files(Batch& batch, DrainTally& tally) {
  std::string failed;
  if (HostStatus written = batch.host.write_out(failed); !written.ok()) {
    Host& host = batch.drain.host;
    report(host,
           failure_line(
               host, "",
               RunFailure{failure_for_errno(written.error), Location{}, failed, written.error}),
           LogLevel::error);
    tally.operator_needed = true;
  }
}

// A run that took no request stopped at one the batch does not take: one
// the drain tried (a run now would try it again), or one new since the
// batch was planned (written to, or arrived), which the next batch plans.
bool met_new(const Batch& batch) {
  const std::optional<FileInfo>& refused = batch.requests.refused();
  return refused && !batch.drain.memory.was_tried(*refused);
}

// A run of the batch over the drain's view, from candidate at on. The files
// it examined and found no request are remembered as such.
Ran run_from_view(Batch& batch, std::size_t at, DrainTally& tally, BatchEnd& end) {
  DrainParts& drain = batch.drain;
  RunContext run(batch.host, drain.view, drain.journal, drain.passed_over, drain.ids);
  run.verbose = drain.settings.run.verbose;
  ViewRun done =
      run_over_view(run, drain.services, batch.requests, std::span(batch.bases).subspan(at));
  tally.count(run, done.status);
  Ran ran;
  remember(batch, run, ran);
  ran.used = done.examined;
  if (ran.fate != Fate::none) {
    leave_what_a_run_leaves(drain, done.status, done.outcome);
  }
  for (const FileInfo& file : done.passed_over) {
    ran.progress = drain.memory.passed_over(file) || ran.progress;
  }
  end.met_new = ran.fate == Fate::none && met_new(batch);
  return ran;
}

// A run of the batch over a listing of its own; when it takes no request,
// how the drain goes on.
Ran run_from_listing(Batch& batch, DrainTally& tally, BatchEnd& end) {
  DrainParts& drain = batch.drain;
  RunContext run(drain.host, drain.view, drain.journal, drain.passed_over, drain.ids);
  run.verbose = drain.settings.run.verbose;
  int status = run_over_listing(run, drain.services, batch.requests);
  tally.count(run, status);
  Ran ran;
  remember(batch, run, ran);
  if (ran.fate != Fate::none) {
    ran.used = 1;
    return ran;
  }
  // It found nothing to take: the drain is over, but where it stopped at a
  // request new since the batch was planned.
  end.met_new = met_new(batch);
  end.drain_over = !end.met_new;
  end.met_all = !batch.requests.refused() && !run.failure && run.stop_signal == 0;
  return ran;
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
    m_refused = request;
    return false;
  }
  m_refused.reset();
  run.journal.take(*member);
  return true;
}

Committed DrainBatch::commit(RunContext& run, std::string&, Location where) {
  Committed committed = run.journal.stage(where);
  if (committed == Committed::yes) {
    // For the batch's next runs it is gone, as after a run's commit: a name
    // that another spelling shares stands for that one now.
    run.directory.removed(run.state.request->name);
  }
  return committed;
}

HostStatus DrainBatch::undo(RunContext& run) {
  return run.journal.undo_member();
}

void DrainBatch::clear_work_file(RunContext& run, std::string_view file, Location where) {
  if (!run.files.is_open(k_work_channel)) {
    HostResult<DosFile> found = run.directory.find(std::string(file));
    if (found.ok() && found.value.refusal == 0 && found.value.host_name) {
      run.files.delete_files(file, where);
      return;
    }
  }
  // Missing, or not a plain file, or the work channel held: as a run clears
  // it, failing as a run's clear fails.
  zorvin::clear_work_file(run, file, where);
}

void ViewCandidates::each(RunContext& run, const std::function<bool(const std::string&)>& take) {
  for (const std::string& base : m_bases) {
    ++m_examined;
    run.state.skipped_file.reset();
    if (!take(base)) {
      return;
    }
    if (run.state.skipped_file) {
      m_passed_over.push_back(*run.state.skipped_file);
    }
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
  done.passed_over = std::move(view.passed_over());
  return done;
}

int run_over_listing(RunContext& run, ServiceTable services, DrainBatch& batch) {
  return run_steps(run, batch, [&] { serve_from_listing(run, services, batch); });
}

BatchEnd serve_batch(DrainParts& drain, const std::vector<Candidate>& candidates,
                     DrainTally& tally) {
  Batch batch(drain);
  // The files the candidates' names stand for, and the candidates
  // themselves: once one is served, its name may stand for another. Each
  // name once (a set of them: a batch plans hundreds).
  std::unordered_set<std::string> planned;
  auto plan = [&](const FileInfo& file) {
    if (planned.insert(file.name).second) {
      batch.members.push_back(file);
    }
  };
  for (const Candidate& candidate : candidates) {
    if (batch.bases.size() == drain.settings.batch_requests ||
        batch.members.size() + 2 > k_most_members) {
      break;
    }
    plan(candidate.opens);
    plan(candidate.info);
    batch.bases.push_back(candidate.base);
  }
  drain.journal.plan(batch.members);
  // A run taking its listing from another interpreter may order the files
  // otherwise: such runs make their listing as every run does.
  const bool own_listing = drain.host.environment("COMSPEC").has_value();
  const std::int64_t deadline = drain.host.now_ns() + drain.settings.batch_ns;
  BatchEnd end;
  for (std::size_t at = 0; at < batch.bases.size();) {
    Ran ran =
        own_listing ? run_from_listing(batch, tally, end) : run_from_view(batch, at, tally, end);
    end.progress = end.progress || ran.progress;
    at += ran.used;
    if (ran.stopped || drain.host.stop_signal() != 0) {
      tally.stopped = true;
      break;
    }
    if (ran.fate == Fate::none || drain.host.now_ns() >= deadline) {
      break;
    }
  }
  // Its runs' lines in the mail log go before anything the commit says.
  batch.host.send_log();
  batch.host.close_queue();
  commit(batch, tally);
  write_out_work_files(batch, tally);
  return end;
}

void final_run(DrainParts& drain, DrainTally& tally) {
  drain.journal.plan({});
  RunContext run(drain.host, drain.view, drain.journal, drain.passed_over, drain.ids);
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
