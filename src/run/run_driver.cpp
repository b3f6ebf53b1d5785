#include "run/run_driver.h"

#include "base/safe_text.h"
#include "base/text_ops.h"
#include "channels/channel_roles.h"
#include "channels/file_loop.h"
#include "dos/command_interpreter.h"
#include "dos/shell.h"
#include "run/intake.h"
#include "run/request_fate.h"
#include "run/run_context.h"
#include "run/start.h"
#include "run/work_files.h"
#include "spool/handover.h"
#include "spool/queue_journal.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <new>
#include <optional>
#include <string>

namespace zorvin {

namespace {

// The listing's first lines carry no file entries.
constexpr std::uint64_t k_first_entry_line = 6;
// One eight-character line and its line end: a candidate list no longer than
// this names no request.
constexpr std::uint64_t k_no_candidates_length = 10;
constexpr std::size_t k_candidate_width = 8;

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

// Ends the run: every channel closed, pending output written out, and the
// files it passed over told once.
void end_run(RunContext& run) {
  run.files.close_all();
  tell_skipped_files(run);
}

// The failure handler: clears the work files and ends the run.
void clean_up_run(RunContext& run) {
  clear_work_files(run);
  end_run(run);
}

// The commit: the request goes once every block queued for it is in MAIL.IN
// and flushed, and only while it is still the file the intake read.
void commit_request(RunContext& run, Location where = {}) {
  RunState& state = run.state;
  // A stop is honoured up to here; the commit itself is short and not to be
  // broken off, so a stop from now on waits for the run's end.
  run.files.check_stop();
  run.files.honour_stops(false);
  std::string note;
  Committed committed = Committed::yes;
  try {
    // In a drain the batch commits its requests together, after the last.
    committed =
        run.in_batch ? run.journal.stage(where) : run.journal.commit(*state.request, note, where);
  } catch (const RunFailure&) {
    // Failed after the request took its private name: its blocks stay, and
    // the next run finishes the removal.
    state.committed = run.journal.committed();
    if (state.committed) {
      state.fate = Fate::served;
    }
    throw;
  }
  if (committed == Committed::request_changed) {
    // Grown, shrunk, touched or replaced: another process is writing it.
    state.request_changed = true;
    raise_failure(k_permission_denied, where, state.request_name);
  }
  state.committed = true;
  state.fate = Fate::served;
  if (!note.empty()) {
    report(run.host, note, LogLevel::warning);
  }
}

// Whether any file of the directory matches the pattern: a drain's run that
// made no candidate list may find no "*.DDR" file to delete.
bool any_match(RunContext& run, std::string_view pattern) {
  std::vector<DosEntry> matches;
  return !run.directory.matching_files(std::string(pattern), matches).ok() || !matches.empty();
}

// Ends the run as the service that handled the request says.
void finish_request(RunContext& run, Outcome outcome) {
  run.state.no_message_text = outcome == Outcome::no_message_text;
  run.files.close_all();
  commit_request(run);
  run.log(LogLevel::info, handled_words(run, outcome));
  if ((outcome == Outcome::queued || outcome == Outcome::queued_and_cleared) &&
      (!run.candidates || any_match(run, k_candidate_pattern))) {
    run.files.delete_files(k_candidate_pattern);
  }
  if (outcome == Outcome::no_message_text || outcome == Outcome::queued_and_cleared) {
    clear_work_files(run);
  }
  end_run(run);
}

// Copies the name column of the listing into the candidate list.
void build_candidate_list(RunContext& run) {
  TextFiles& files = run.files;
  files.open(k_listing_file, k_candidate_channel, Mode::input);
  files.open(k_candidate_file, k_candidate_list_channel, Mode::output);
  file_loop(files, k_candidate_channel, 1, [&](std::uint64_t n) {
    std::string line = files.read_line(k_candidate_channel);
    if (n >= k_first_entry_line) {
      files.write_line(k_candidate_list_channel, first_chars(line, k_candidate_width));
    }
    return true;
  });
  files.close_all();
  files.delete_files(k_listing_file);
}

} // namespace

void leave_candidate_list(RunContext& run, const std::vector<ListedFile>& listed) {
  // The built-in listing's lines are plain CR LF lines: its name column is
  // taken from them as build_candidate_list takes it through the line reader.
  const std::string listing = listing_text(run.host, listed);
  TextFiles& files = run.files;
  files.open(k_candidate_file, k_candidate_list_channel, Mode::output);
  std::uint64_t n = 0;
  for (std::size_t at = 0; at < listing.size();) {
    std::size_t end = listing.find("\r\n", at);
    if (++n >= k_first_entry_line) {
      files.write_line(
          k_candidate_list_channel,
          first_chars(std::string_view(listing).substr(at, end - at), k_candidate_width));
    }
    at = end == std::string::npos ? listing.size() : end + 2;
  }
  files.close_all();
}

namespace {

// Hands the candidates, one by one, to the intake until one is a request.
void scan_candidates(RunContext& run, ServiceTable services) {
  TextFiles& files = run.files;
  std::optional<Outcome> handled;
  file_loop(files, k_candidate_channel, 1, [&](std::uint64_t) {
    std::string candidate = files.read_field(k_candidate_channel);
    run.state.request_name = candidate;
    if (names_a_request(candidate)) {
      Outcome outcome = take_request(run, services, candidate);
      if (outcome == Outcome::not_in_batch) {
        run.state.batch_full = true;
        return false;
      }
      if (outcome != Outcome::not_a_request) {
        handled = outcome;
        return false; // at most one request per run
      }
    }
    return true;
  });
  if (handled) {
    finish_request(run, *handled);
    return;
  }
  files.close(k_candidate_channel);
  files.delete_files(k_candidate_file);
  end_run(run);
}

} // namespace

void put_directory_right(RunContext& run) {
  if (std::string note = recover_interrupted_collect(run.host, run.directory); !note.empty()) {
    report(run.host, "zorvin: " + note + "\n", LogLevel::warning);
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

namespace {

// A drain's run over candidates of the drain's own view, in the order a
// listing gives them: it clears the work files, as every run does first,
// and takes the first candidate that is a request.
void start_batch_run(RunContext& run, ServiceTable services) {
  run.handler_installed = true;
  run.files.close_all();
  for (std::string_view work_file : {k_destination_file, k_message_file, k_composed_file}) {
    clear_work_file(run, work_file);
  }
  for (const std::string& candidate : *run.candidates) {
    ++run.state.examined;
    run.state.request_name = candidate;
    Outcome outcome = take_request(run, services, candidate);
    if (outcome == Outcome::not_in_batch) {
      run.state.batch_full = true;
      break;
    }
    if (outcome != Outcome::not_a_request) {
      finish_request(run, outcome);
      return;
    }
    run.log(LogLevel::debug, run.state.request_name + " skipped: " + run.state.skipped_because);
  }
  end_run(run);
}

void start_run(RunContext& run, ServiceTable services) {
  if (run.candidates) {
    start_batch_run(run, services);
    return;
  }
  TextFiles& files = run.files;
  run.handler_installed = true;
  if (!run.in_batch) {
    put_directory_right(run);
  }
  files.close_all();
  for (std::string_view work_file : {k_destination_file, k_message_file, k_composed_file}) {
    clear_work_file(run, work_file);
  }
  run_shell(run.host, run.directory, listing_command());
  files.close_all();
  build_candidate_list(run);
  files.open(k_candidate_file, k_candidate_channel, Mode::input);
  if (files.length(k_candidate_channel) <= k_no_candidates_length) {
    files.close_all();
    files.delete_files(k_candidate_file);
    end_run(run);
    return;
  }
  scan_candidates(run, services);
}

// Hands a failure to the clean-up, or lets it through to the fatal error
// report when there is no handler or the handler itself failed.
void dispatch(RunContext& run, const RunFailure& failure) {
  run.files.honour_stops(false);
  if (!run.handler_installed || run.handler_running) {
    throw failure;
  }
  run.handler_running = true;
  run.failure = failure;
  clean_up_run(run);
}

// A stop signal ends the run through the clean-up too. Nothing the run had
// in hand is wanted, so every channel is let go first and the clean-up can
// always do its work.
void stop(RunContext& run) {
  run.files.abandon();
  run.handler_running = true;
  clean_up_run(run);
}

// After a failure or a stop, before the run ends: MAIL.IN put back as it was
// before the run, and the request set aside. The lines for standard error.
std::string undo_run(RunContext& run) {
  std::string notes;
  try {
    run.files.abandon();
    if (!run.state.committed) {
      // In a drain, the request's own blocks go; those of the batch before
      // it stay for the batch's commit.
      if (HostStatus undone = run.in_batch ? run.journal.undo_member() : run.journal.roll_back();
          !undone.ok()) {
        notes += "zorvin: cannot put MAIL.IN back yet (" + host_reason(undone.error) +
                 "): the next run will\n";
      }
    }
    notes += set_request_aside(run, run.failure ? &*run.failure : nullptr);
  } catch (const std::bad_alloc&) {
    notes += "zorvin: out of memory while putting MAIL.IN back: the next run will\n";
  }
  return notes;
}

int fatal_report(RunContext& run, const RunFailure& failure) {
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
    lines += "zorvin: stopped by " + signal_name(run.stop_signal) + "\n";
  }
  lines += failure_line(host, "cannot clean up: ", failure);
  report(run.host, lines + undo_run(run), LogLevel::error);
  return k_exit_fatal;
}

} // namespace

int run_main(Host& host, ServiceTable services, const RunSettings& settings) {
  if (refuse_unreadable_directory(host)) {
    return k_exit_cleaned;
  }
  RunLock lock(host);
  if (std::string refusal = take_run_lock(host, lock); !refusal.empty()) {
    report(host, refusal, LogLevel::error);
    return k_exit_cleaned;
  }
  RunContext run(host, run_names(services));
  run.verbose = settings.verbose;
  return run_once(run, services);
}

int run_once(RunContext& run, ServiceTable services) {
  Host& host = run.host;
  try {
    try {
      start_run(run, services);
      return k_exit_normal;
    } catch (const RunStopped& stopped) {
      run.stop_signal = stopped.signal;
      stop(run);
    } catch (const RunFailure& failure) {
      dispatch(run, failure);
    } catch (const std::bad_alloc&) {
      dispatch(run, RunFailure{k_out_of_memory, Location{}, {}, ENOMEM});
    }
    std::string line = run.failure ? failure_line(host, "", *run.failure)
                                   : "zorvin: stopped by " + signal_name(run.stop_signal) + "\n";
    report(run.host, line + undo_run(run), run.failure ? LogLevel::error : LogLevel::warning);
    return k_exit_cleaned;
  } catch (const RunFailure& failure) {
    return fatal_report(run, failure);
  } catch (const std::bad_alloc&) {
    return fatal_report(run, RunFailure{k_out_of_memory, Location{}, {}, ENOMEM});
  } catch (const RunStopped&) {
    // Stops are no longer honoured once the clean-up has begun.
    return k_exit_cleaned;
  }
}

} // namespace zorvin
