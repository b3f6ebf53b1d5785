#include "run/run_driver.h"

#include "multisend/take_request.h"
#include "run/shell.h"
#include "run/text_ops.h"
#include "run/work_files.h"

#include <new>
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

// Copies the name column of the listing into the candidate list.
void build_candidate_list(RunContext& run) {
  TextFiles& files = run.files;
  files.open(k_listing_file, 1, Mode::input);
  files.open(k_candidate_file, 2, Mode::output);
  std::uint64_t length = files.length(1);
  for (std::uint64_t n = 1; n <= length; ++n) {
    if (files.at_end(1)) {
      break;
    }
    std::string line = files.read_line(1);
    if (n >= k_first_entry_line) {
      files.write_line(2, first_chars(line, k_candidate_width));
    }
  }
  files.close_all();
  files.delete_files(k_listing_file);
}

[[noreturn]] void end_with_candidates_done(RunContext& run) {
  run.files.close(1);
  run.files.delete_files(k_candidate_file);
  end_run(run);
}

[[noreturn]] void scan_candidates(RunContext& run) {
  TextFiles& files = run.files;
  std::uint64_t length = files.length(1);
  for (std::uint64_t n = 1; n <= length; ++n) {
    if (files.at_end(1)) {
      end_with_candidates_done(run);
    }
    std::string candidate = files.read_field(1);
    run.state.request_name = candidate;
    // Only an upper-case D or W in first place makes a candidate a request.
    if (!candidate.empty() && (candidate[0] == 'D' || candidate[0] == 'W')) {
      if (take_request(run, candidate) == RequestOutcome::no_message_text) {
        finish_without_request(run);
      }
    }
  }
  end_with_candidates_done(run);
}

[[noreturn]] void start_run(RunContext& run) {
  TextFiles& files = run.files;
  run.handler_installed = true;
  files.close_all();
  for (std::string_view work_file : {k_destination_file, k_message_file, k_composed_file}) {
    clear_work_file(run, work_file);
  }
  run_shell(run.host, run.directory, k_listing_command);
  files.close_all();
  build_candidate_list(run);
  files.open(k_candidate_file, 1, Mode::input);
  if (files.length(1) <= k_no_candidates_length) {
    files.close_all();
    files.delete_files(k_candidate_file);
    end_run(run);
  }
  scan_candidates(run);
}

// Hands a failure to the clean-up, or lets it through to the fatal error
// report when there is no handler or the handler itself failed.
[[noreturn]] void dispatch(RunContext& run, const RunFailure& failure) {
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

void end_run(RunContext& run) {
  run.files.close_all();
  throw RunEnded{};
}

void finish_run(RunContext& run) {
  run.files.close_all();
  run.files.delete_files(run.state.request_name);
  run.files.delete_files(k_candidate_pattern);
  end_run(run);
}

void finish_without_request(RunContext& run) {
  run.files.close_all();
  for (std::string_view work_file : {k_composed_file, k_destination_file, k_message_file}) {
    clear_work_file(run, work_file);
  }
  end_run(run);
}

void clean_up_run(RunContext& run) {
  for (std::string_view work_file : {k_composed_file, k_destination_file, k_message_file}) {
    clear_work_file(run, work_file);
  }
  end_run(run);
}

int run_main(Host& host) {
  host.hold_run_lock();
  RunContext run(host);
  try {
    try {
      start_run(run);
    } catch (const RunFailure& failure) {
      dispatch(run, failure);
    } catch (const std::bad_alloc&) {
      dispatch(run, RunFailure{k_out_of_memory, Location{}, {}});
    }
  } catch (const RunEnded&) {
    if (run.failure) {
      host.write_error(failure_line("", *run.failure));
      return k_exit_cleaned;
    }
    return k_exit_normal;
  } catch (const RunFailure& failure) {
    return fatal_report(run, failure);
  } catch (const std::bad_alloc&) {
    return fatal_report(run, RunFailure{k_out_of_memory, Location{}, {}});
  }
  return k_exit_normal; // not reached: a run always ends by RunEnded or a failure
}

} // namespace zorvin
