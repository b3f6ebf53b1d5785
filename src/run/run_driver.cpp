#include "run/run_driver.h"

#include "base/exit_status.h"
#include "commit/handover_recovery.h"
#include "commit/recovery.h"
#include "report/console.h"
#include "report/safe_text.h"
#include "run/candidate_list.h"
#include "run/intake.h"
#include "run/request_fate.h"
#include "run/start.h"
#include "run/work_files.h"
#include "spool/names.h"

#include <cerrno>
#include <new>

namespace zorvin {

namespace {

// The mail log's line for a handled request.
std::string handled_words(const RunContext& run, Outcome outcome) {
  const RunState& state = run.state;
  std::string words = safe_text(state.request ? state.request->name : state.request_name) + ": " +
                      std::string(state.service ? state.service->kind : "request") + " from " +
                      safe_text(state.sender);
  if (outcome == Outcome::no_message_text) {
    return words + ": no message text, removed with nothing queued";
  }
  if (!state.answer.empty()) {
    words += ", " + state.answer;
  }
  return words + ": " + std::to_string(state.blocks) +
         (state.blocks == 1 ? " block, " : " blocks, ") +
         std::to_string(run.journal.queued_bytes()) + " bytes queued";
}

// ANEXO.2SA, DESTINO.2SA and MENSAJE.2SA, in that order.
void clear_work_files(RunContext& run, RequestBatch& batch, Location where = {}) {
  for (std::string_view work_file : {k_composed_file, k_destination_file, k_message_file}) {
    batch.clear_work_file(run, work_file, where);
  }
}

// The failure handler: clears the work files and ends the run. The fatal
// error report's address names the file and the procedure a failing
// operation was called from, and a clean-up's failures come from here and
// from end_run: both keep their names and their place in this file, so that
// the address a run prints stays what it was.
void clean_up_run(RunContext& run, RequestBatch& batch) {
  clear_work_files(run, batch);
  end_run(run, batch);
}

// The commit: the request goes once every block queued for it is in MAIL.IN
// and flushed, and only while it is still the file the intake read.
void commit_request(RunContext& run, RequestBatch& batch, Location where = {}) {
  RunState& state = run.state;
  // A stop is honoured up to here; the commit itself is short and not to be
  // broken off, so a stop from now on waits for the run's end.
  run.files.check_stop();
  run.files.honour_stops(false);
  std::string note;
  Committed committed = Committed::yes;
  try {
    committed = batch.commit(run, note, where);
  } catch (const RunFailure&) {
    // Failed after the request took its private name: its blocks stay, and
    // the next run finishes the removal.
    state.committed = run.journal.committed();
    throw;
  }
  if (committed == Committed::request_changed) {
    // Grown, shrunk, touched or replaced: another process is writing it.
    state.request_changed = true;
    raise_failure(k_permission_denied, where, state.request_name);
  }
  state.committed = true;
  if (!note.empty()) {
    report(run.host, note, LogLevel::warning);
  }
}

// Hands a failure to the clean-up, or lets it through to the fatal error
// report when the handler itself failed.
void dispatch(RunContext& run, RequestBatch& batch, const RunFailure& failure) {
  run.files.honour_stops(false);
  if (run.handler_running) {
    throw failure;
  }
  run.handler_running = true;
  run.failure = failure;
  clean_up_run(run, batch);
}

// A stop signal ends the run through the clean-up too. Nothing the run had
// in hand is wanted, so every channel is let go first and the clean-up can
// always do its work.
void stop(RunContext& run, RequestBatch& batch) {
  run.files.abandon();
  run.handler_running = true;
  clean_up_run(run, batch);
}

// The steps; a failure or a stop is handed to the clean-up, and whatever
// the clean-up raises reaches the caller. True when the steps ended the run
// as they should.
bool run_handled(RunContext& run, RequestBatch& batch, const std::function<void()>& steps) {
  try {
    steps();
    return true;
  } catch (const RunStopped& stopped) {
    run.stop_signal = stopped.signal;
    stop(run, batch);
  } catch (const RunFailure& failure) {
    dispatch(run, batch, failure);
  } catch (const std::bad_alloc&) {
    dispatch(run, batch, RunFailure{k_out_of_memory, Location{}, {}, ENOMEM});
  }
  return false;
}

// After a failure or a stop, before the run ends: MAIL.IN put back as it was
// before the run (in a drain, only this request's blocks go: those of the
// batch before it stay for the batch's commit), and the request set aside.
// The lines for standard error.
std::string undo_run(RunContext& run, RequestBatch& batch) {
  std::string notes;
  try {
    run.files.abandon();
    if (!run.state.committed) {
      if (HostStatus undone = batch.undo(run); !undone.ok()) {
        notes += console_line("cannot put MAIL.IN back yet (" + host_reason(undone.error) +
                              "): the next run will");
      }
    }
    notes += set_request_aside(run);
  } catch (const std::bad_alloc&) {
    notes += console_line("out of memory while putting MAIL.IN back: the next run will");
  }
  return notes;
}

int fatal_report(RunContext& run, RequestBatch& batch, const RunFailure& failure) {
  Host& host = run.host;
  host.write_console("\n" + std::string(failure_text(failure.number)) + " in line " +
                     "No line number in module ZORVIN   at address " +
                     location_code(failure.where) + "\n");
  try {
    run.files.close_all();
  } catch (const RunFailure&) {
    // Nothing is left to report it to.
  }
  if (host.is_interactive()) {
    host.write_console("Hit any key to return to system");
    host.wait_for_key();
    host.write_console("\n");
  }
  std::string lines;
  if (run.failure) {
    lines += failure_line(host, "", *run.failure);
  } else if (run.stop_signal != 0) {
    lines += stop_line(run.stop_signal);
  }
  lines += failure_line(host, "cannot clean up: ", failure);
  const std::string tail = run.id_tail(); // before the request is set aside
  report(run.host, lines + undo_run(run, batch), LogLevel::error, tail);
  return k_exit_fatal;
}

} // namespace

bool BatchOfOne::join(RunContext& run, const FileInfo& request) {
  run.journal.plan({request});
  run.journal.take(0);
  return true;
}

Committed BatchOfOne::commit(RunContext& run, std::string& note, Location where) {
  return run.journal.commit(*run.state.request, note, where);
}

HostStatus BatchOfOne::undo(RunContext& run) {
  return run.journal.roll_back();
}

void BatchOfOne::clear_work_file(RunContext& run, std::string_view file, Location where) {
  zorvin::clear_work_file(run, file, where);
}

void BatchOfOne::tell_passed_over(RunContext& run) {
  tell_skipped_files(run);
}

void start_run(RunContext& run, RequestBatch& batch) {
  run.files.close_all();
  // The one scan of the run, which tells the work files that are there:
  // those that are not are not made only to be removed.
  run.directory.look();
  for (std::string_view work_file : {k_destination_file, k_message_file, k_composed_file}) {
    if (!known_absent(run, work_file)) {
      batch.clear_work_file(run, work_file, {});
    }
  }
}

std::optional<Outcome> take_next(RunContext& run, ServiceTable services, Candidates& candidates,
                                 RequestBatch& batch) {
  std::optional<Outcome> taken;
  candidates.each(run, [&](const std::string& candidate) {
    run.state.request_name = candidate;
    if (!names_a_request(candidate)) {
      return true;
    }
    IntakeAnswer answer = take_request(run, services, candidate, batch);
    if (answer.is == IntakeAnswer::Is::no_request) {
      return true;
    }
    if (answer.is == IntakeAnswer::Is::taken) {
      taken = answer.outcome;
    }
    return false; // at most one request per run
  });
  return taken;
}

void finish_request(RunContext& run, Outcome outcome, Candidates& candidates, RequestBatch& batch) {
  run.files.close_all();
  commit_request(run, batch);
  run.log(LogLevel::info, handled_words(run, outcome) + run.id_tail());
  run.ids.served(*run.state.request);
  if (outcome == Outcome::queued || outcome == Outcome::queued_and_cleared) {
    candidates.remove_lists(run);
  }
  if (outcome == Outcome::no_message_text || outcome == Outcome::queued_and_cleared) {
    clear_work_files(run, batch);
  }
  end_run(run, batch);
}

void end_without_request(RunContext& run, Candidates& candidates, RequestBatch& batch) {
  candidates.finish_unused(run);
  end_run(run, batch);
}

void end_run(RunContext& run, RequestBatch& batch) {
  run.files.close_all();
  batch.tell_passed_over(run);
}

int run_steps(RunContext& run, RequestBatch& batch, const std::function<void()>& steps) {
  try {
    if (run_handled(run, batch, steps)) {
      return k_exit_success;
    }
    std::string line =
        run.failure ? failure_line(run.host, "", *run.failure) : stop_line(run.stop_signal);
    const std::string tail = run.id_tail(); // before the request is set aside
    report(run.host, line + undo_run(run, batch), run.failure ? LogLevel::error : LogLevel::warning,
           tail);
    return k_exit_failure;
  } catch (const RunFailure& failure) {
    return fatal_report(run, batch, failure);
  } catch (const std::bad_alloc&) {
    return fatal_report(run, batch, RunFailure{k_out_of_memory, Location{}, {}, ENOMEM});
  } catch (const RunStopped&) {
    // Stops are no longer honoured once the clean-up has begun.
    return k_exit_failure;
  }
}

void put_directory_right(RunContext& run) {
  if (std::string note = recover_interrupted_collect(run.host, run.directory); !note.empty()) {
    report(run.host, console_line(note), LogLevel::warning);
  }
  Recovery recovery = recover_interrupted_run(run.host, run.directory);
  switch (recovery.done) {
  case Recovery::Done::nothing:
    break;
  case Recovery::Done::dropped:
    run.log(LogLevel::notice, "dropped the journal of an interrupted run that was cut short "
                              "before it wrote to MAIL.IN");
    break;
  case Recovery::Done::rolled_back:
    run.log(LogLevel::notice,
            "put MAIL.IN back after an interrupted run; " + recovery.request + " waits");
    break;
  case Recovery::Done::rolled_forward:
    run.log(LogLevel::notice,
            "finished an interrupted run that had queued " + recovery.request + "'s blocks");
    if (!recovery.note.empty()) {
      report(run.host, recovery.note, LogLevel::warning);
    }
    break;
  case Recovery::Done::held:
  case Recovery::Done::left_alone:
    if (!recovery.note.empty()) {
      report(run.host, recovery.note, LogLevel::warning);
    }
    break;
  }
}

void serve_from_listing(RunContext& run, ServiceTable services, RequestBatch& batch) {
  start_run(run, batch);
  ListedCandidates listing;
  if (!listing.make(run)) {
    end_run(run, batch);
  } else if (std::optional<Outcome> outcome = take_next(run, services, listing, batch)) {
    finish_request(run, *outcome, listing, batch);
  } else {
    end_without_request(run, listing, batch);
  }
}

int run_once(RunContext& run, ServiceTable services) {
  BatchOfOne batch;
  const int status = run_steps(run, batch, [&] {
    put_directory_right(run);
    serve_from_listing(run, services, batch);
  });
  // After the commit and what a failure set aside: a record that cannot
  // be written costs ids alone.
  run.ids.write(run.directory);
  return status;
}

int run_main(Host& host, ServiceTable services, const RunSettings& settings) {
  if (refuse_unreadable_directory(host)) {
    return k_exit_failure;
  }
  RunLock lock(host, run_names(services));
  if (std::string refusal = take_run_lock(host, lock); !refusal.empty()) {
    report(host, refusal, LogLevel::error);
    return k_exit_failure;
  }
  if (lock.nothing_of_a_spool()) {
    // Nothing to put right, nothing to clear, nothing to list.
    if (settings.verbose) {
      log_line(host, LogLevel::debug, nothing_of_a_spool(host, services), true);
    }
    return k_exit_success;
  }
  RunContext run(host, run_names(services));
  run.verbose = settings.verbose;
  return run_once(run, services);
}

} // namespace zorvin
