#include "run/run_driver.h"

#include "channels/channel_roles.h"
#include "spool/handover.h"
#include "channels/file_loop.h"
#include "run/intake.h"
#include "spool/queue_journal.h"
#include "listing/queue_listing.h"
#include "run/request_fate.h"
#include "run/run_context.h"
#include "dos/shell.h"
#include "base/text_ops.h"
#include "run/work_files.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <new>
#include <optional>
#include <string>

namespace zorvin {

namespace {

constexpr std::string_view k_listing_command = "DIR ?_serv??.IN>CX2SA.DIR";
// The listing's first lines carry no file entries.
constexpr std::uint64_t k_first_entry_line = 6;
// One eight-character line and its line end: a candidate list no longer than
// this names no request.
constexpr std::uint64_t k_no_candidates_length = 10;
constexpr std::size_t k_candidate_width = 8;

// "Disk full (61): MAIL.IN: No space left on device (in /var/spool/zorvin)":
// the failure, the file, the system's reason and the working directory.
std::string words_in_directory(Host& host, const RunFailure& failure) {
  return failure_words(failure) + " (in " + host.directory_path() + ")";
}

std::string failure_line(Host& host, std::string_view prefix, const RunFailure& failure) {
  return "zorvin: " + std::string(prefix) + words_in_directory(host, failure) + "\n";
}

// Writes lines ("zorvin: ...", each with its line end) to standard error and
// each to the mail log, the first at level.
void report(RunContext& run, const std::string& lines, LogLevel level) {
  run.host.write_error(lines);
  for (std::size_t at = 0; at < lines.size();) {
    std::size_t end = lines.find('\n', at);
    std::string_view line = std::string_view(lines).substr(at, end - at);
    constexpr std::string_view k_prefix = "zorvin: ";
    if (line.substr(0, k_prefix.size()) == k_prefix) {
      line.remove_prefix(k_prefix.size());
    }
    run.host.log(level, line);
    level = LogLevel::warning;
    at = end == std::string::npos ? lines.size() : end + 1;
  }
}

// The mail log's line for a handled request.
std::string handled_words(const RunContext& run, Outcome outcome) {
  const RunState& state = run.state;
  std::string words = state.request_name + ": " +
                      std::string(state.service ? state.service->kind : "request") + " from " +
                      state.sender;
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

std::string signal_name(int signal) {
  switch (signal) {
  case SIGTERM:
    return "SIGTERM";
  case SIGHUP:
    return "SIGHUP";
  default:
    return "signal " + std::to_string(signal);
  }
}

// Ends the run: every channel closed, pending output written out.
void end_run(RunContext& run) {
  run.files.close_all();
}

// The failure handler: clears the work files and ends the run.
void clean_up_run(RunContext& run) {
  clear_work_files(run);
  end_run(run);
}

// The commit: the request is deleted once every block queued for it is in
// MAIL.IN and flushed, and only while it is still the file the intake read.
void commit_request(RunContext& run, Location where = {}) {
  RunState& state = run.state;
  // A stop is honoured up to here; the commit itself is short and not to be
  // broken off, so a stop from now on waits for the run's end.
  run.files.check_stop();
  run.files.honour_stops(false);
  HostResult<FileInfo> now = run.host.entry_info(state.request->name);
  if (!now.ok() && now.error != ENOENT) {
    raise_host_failure(now.error, where, state.request_name);
  }
  if (!now.ok() || !same_file(now.value, *state.request)) {
    // Grown, shrunk, touched or replaced: another process is writing it.
    state.request_changed = true;
    raise_failure(k_permission_denied, where, state.request_name);
  }
  if (run.journal.begun()) {
    run.journal.commit(where);
  }
  run.files.delete_files(state.request_name, where);
  state.committed = true;
  if (int error = run.host.sync_directory()) {
    // The journal stays: should the deletion not last, the next run deletes
    // the request again instead of sending it twice.
    raise_host_failure(error, where, state.request_name);
  }
  run.journal.finish();
}

// Ends the run as the service that handled the request says.
void finish_request(RunContext& run, Outcome outcome) {
  run.files.close_all();
  commit_request(run);
  run.log(LogLevel::info, handled_words(run, outcome));
  if (outcome == Outcome::queued || outcome == Outcome::queued_and_cleared) {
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

// Hands the candidates, one by one, to the intake until one is a request.
void scan_candidates(RunContext& run, ServiceTable services) {
  TextFiles& files = run.files;
  std::optional<Outcome> handled;
  file_loop(files, k_candidate_channel, 1, [&](std::uint64_t) {
    std::string candidate = files.read_field(k_candidate_channel);
    run.state.request_name = candidate;
    // Only an upper-case D or W in first place makes a candidate a request.
    if (!candidate.empty() && (candidate[0] == 'D' || candidate[0] == 'W')) {
      Outcome outcome = take_request(run, services, candidate);
      if (outcome != Outcome::not_a_request) {
        handled = outcome;
        return false; // at most one request per run
      }
      run.log(LogLevel::debug, run.state.request_name + " skipped: " + run.state.skipped_because);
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

// Before anything else: a run that was killed or lost its power is finished,
// or undone, from the journal it left.
void put_directory_right(RunContext& run) {
  if (std::string note = recover_interrupted_collect(run.host, run.directory); !note.empty()) {
    report(run, "zorvin: " + note + "\n", LogLevel::warning);
  }
  Recovery recovery = recover_interrupted_run(run.host, run.directory);
  switch (recovery.done) {
  case Recovery::Done::nothing:
  case Recovery::Done::dropped:
    break;
  case Recovery::Done::rolled_back:
    run.log(LogLevel::notice,
            "put MAIL.IN back after an interrupted run; " + recovery.request + " waits");
    break;
  case Recovery::Done::rolled_forward:
    run.log(LogLevel::notice,
            "finished an interrupted run that had queued " + recovery.request + "'s blocks");
    break;
  case Recovery::Done::left_alone:
    report(run, "zorvin: " + recovery.note + "\n", LogLevel::warning);
    break;
  }
}

void start_run(RunContext& run, ServiceTable services) {
  TextFiles& files = run.files;
  run.handler_installed = true;
  put_directory_right(run);
  files.close_all();
  for (std::string_view work_file : {k_destination_file, k_message_file, k_composed_file}) {
    clear_work_file(run, work_file);
  }
  run_shell(run.host, run.directory, k_listing_command);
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
      if (int error = run.journal.roll_back()) {
        notes +=
            "zorvin: cannot put MAIL.IN back yet (" + host_reason(error) + "): the next run will\n";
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
  report(run, lines + undo_run(run), LogLevel::error);
  return k_exit_fatal;
}

// The line for a run that never got the lock, and so touched nothing.
std::string lock_refusal(Host& host, int error) {
  if (error == EINTR && host.stop_signal() != 0) {
    return "zorvin: stopped by " + signal_name(host.stop_signal()) +
           " while waiting for another run\n";
  }
  return failure_line(host, "",
                      RunFailure{failure_for_errno(error), Location{}, ".zorvin.lock", error});
}

// A working directory the program may enter but not read: nothing can be
// done in it, so nothing is touched, not even the lock. True when it is so,
// once standard error and the mail log have said why.
bool refuse_unreadable_directory(Host& host) {
  HostResult<FileInfo> here = host.directory_info();
  if (here.ok()) {
    return false;
  }
  std::string line = failure_line(
      host, "", RunFailure{failure_for_errno(here.error), Location{}, ".", here.error});
  host.write_error(line);
  host.log(LogLevel::error, std::string_view(line).substr(8, line.size() - 9));
  return true;
}

} // namespace

int run_main(Host& host, ServiceTable services, const RunSettings& settings) {
  if (refuse_unreadable_directory(host)) {
    return k_exit_cleaned;
  }
  if (int error = host.hold_run_lock()) {
    std::string line = lock_refusal(host, error);
    host.write_error(line);
    host.log(LogLevel::error, std::string_view(line).substr(8, line.size() - 9));
    return k_exit_cleaned;
  }
  RunContext run(host);
  run.verbose = settings.verbose;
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
    report(run, line + undo_run(run), run.failure ? LogLevel::error : LogLevel::warning);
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

namespace zorvin {

int collect_main(Host& host, const std::string& target, const RunSettings& settings) {
  if (refuse_unreadable_directory(host)) {
    return k_exit_cleaned;
  }
  if (int error = host.hold_run_lock()) {
    std::string line = lock_refusal(host, error);
    host.write_error(line);
    return k_exit_cleaned;
  }
  RunContext run(host);
  run.verbose = settings.verbose;
  try {
    put_directory_right(run);
    Collected collected = collect_queue(run, target);
    if (collected.bytes == 0) {
      if (run.verbose) {
        host.write_error("zorvin: nothing to collect\n");
      }
      return k_exit_normal;
    }
    run.log(LogLevel::info, "collected " + std::to_string(collected.blocks) + " blocks, " +
                                std::to_string(collected.bytes) + " bytes, to " + target +
                                (collected.moved ? " (MAIL.IN moved there)" : ""));
    return k_exit_normal;
  } catch (const RunFailure& failure) {
    std::string lines = failure_line(host, "", failure);
    if (failure.number == k_permission_denied && failure.file == k_queue_file &&
        failure.host_error == 0) {
      lines += "zorvin: MAIL.IN does not end with a whole block: nothing was handed over\n";
    }
    report(run, lines, LogLevel::error);
    return k_exit_cleaned;
  } catch (const std::bad_alloc&) {
    report(run, failure_line(host, "", RunFailure{k_out_of_memory, Location{}, {}, ENOMEM}),
           LogLevel::error);
    return k_exit_cleaned;
  }
}

int queue_main(Host& host, ServiceTable services, bool json) {
  if (refuse_unreadable_directory(host)) {
    return k_exit_cleaned;
  }
  RunContext run(host);
  try {
    QueueListing listing = list_queue(run, services);
    host.write_console(json ? format_listing_json(listing) : format_listing(listing));
    return k_exit_normal;
  } catch (const RunFailure& failure) {
    host.write_error(failure_line(host, "", failure));
    return k_exit_cleaned;
  } catch (const std::bad_alloc&) {
    host.write_error(failure_line(host, "", RunFailure{k_out_of_memory, Location{}, {}, ENOMEM}));
    return k_exit_cleaned;
  }
}

} // namespace zorvin
