// The run driver: one run from start to end, and the ways a run ends.
#pragma once

#include "host/host.h"
#include "run/run_context.h"

namespace zorvin {

// Exit statuses of a run.
enum : int {
  k_exit_normal = 0,  // the run ended normally, whatever it found to do
  k_exit_cleaned = 1, // a failure ended the run through the clean-up
  k_exit_fatal = 255, // the clean-up failed in turn: the fatal error report
};

// Clears the work files, lists the request files, hands the first request to
// its service and returns the exit status. Never throws.
int run_main(Host& host);

// Ends the run: closes every channel (writing out pending output) and leaves
// by throwing RunEnded, which run_main catches.
[[noreturn]] void end_run(RunContext& run);

// Closes every channel, deletes the request file and the "*.DDR" files, and
// ends the run.
[[noreturn]] void finish_run(RunContext& run);

// The end of a run whose service has already removed the request and the
// candidate list and closed every channel: the work files are cleared as the
// clean-up clears them, and the run ends normally.
[[noreturn]] void finish_without_request(RunContext& run);

// The failure handler: clears the work files and ends the run.
[[noreturn]] void clean_up_run(RunContext& run);

} // namespace zorvin
