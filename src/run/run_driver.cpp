#include "run/run_driver.h"

#include "run/channels.h"
#include "run/file_loop.h"
#include "run/intake.h"
#include "run/run_context.h"
#include "run/shell.h"
#include "run/text_ops.h"
#include "run/work_files.h"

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

std::string failure_line(std::string_view prefix, const RunFailure& failure) {
  std::string line = "zorvin: " + std::string(prefix) + std::string(failure_text(failure.number)) +
                     " (" + std::to_string(failure.number) + ")";
  if (!failure.file.empty()) {
    line += ": " + failure.file;
  }
  return line + "\n";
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

// Ends the run as the service that handled the request says.
void finish_request(RunContext& run, Outcome outcome) {
  run.files.close_all();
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

void start_run(RunContext& run, ServiceTable services) {
  TextFiles& files = run.files;
  run.handler_installed = true;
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
  if (!run.handler_installed || run.handler_running) {
    throw failure;
  }
  run.handler_running = true;
  run.failure = failure;
  clean_up_run(run);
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
  if (run.failure) {
    host.write_error(failure_line("", *run.failure));
  }
  host.write_error(failure_line("cannot clean up: ", failure));
  return k_exit_fatal;
}

} // namespace

int run_main(Host& host, ServiceTable services) {
  host.hold_run_lock();
  RunContext run(host);
  try {
    try {
      start_run(run, services);
      return k_exit_normal;
    } catch (const RunFailure& failure) {
      dispatch(run, failure);
    } catch (const std::bad_alloc&) {
      dispatch(run, RunFailure{k_out_of_memory, Location{}, {}});
    }
    host.write_error(failure_line("", *run.failure));
    return k_exit_cleaned;
  } catch (const RunFailure& failure) {
    return fatal_report(run, failure);
  } catch (const std::bad_alloc&) {
    return fatal_report(run, RunFailure{k_out_of_memory, Location{}, {}});
  }
}

} // namespace zorvin
