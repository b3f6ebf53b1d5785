// The run driver: one run from start to end, and the ways a run ends.
#pragma once

#include "dos/command_interpreter.h"
#include "host/host.h"
#include "run/run_context.h"
#include "run/service.h"

#include <string>

namespace zorvin {

// Exit statuses of a run.
enum : int {
  k_exit_normal = 0,  // the run ended normally, whatever it found to do
  k_exit_cleaned = 1, // a failure ended the run through the clean-up
  k_exit_fatal = 255, // the clean-up failed in turn: the fatal error report
};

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

// Writes the candidate list CX2SA.DDR that a run whose built-in listing
// named these files leaves behind (after a failure, or a request without
// message text): for a drain's run, which makes no listing of its own.
// Raises the failure of a file operation.
void leave_candidate_list(RunContext& run, const std::vector<ListedFile>& listed);

// Before anything else, under the run lock: a run or a hand-over that was
// killed or lost its power is finished, or undone, from the record it left;
// what was done goes to the mail log. Raises the failure of a host
// operation.
void put_directory_right(RunContext& run);

} // namespace zorvin
