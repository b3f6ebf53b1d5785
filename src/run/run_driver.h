// The run driver: one run from start to end, and the ways a run ends.
#pragma once

#include "host/host.h"
#include "run/service.h"

namespace zorvin {

// Exit statuses of a run.
enum : int {
  k_exit_normal = 0,  // the run ended normally, whatever it found to do
  k_exit_cleaned = 1, // a failure ended the run through the clean-up
  k_exit_fatal = 255, // the clean-up failed in turn: the fatal error report
};

// One run: clears the work files left by the previous run, lists the request
// files, hands the first request among them to the service whose header it
// is, ends the run as the service's outcome says, and returns the exit
// status. Every failure on the way goes to the run clean-up, and a failure of
// the clean-up to the fatal error report. Never throws.
int run_main(Host& host, ServiceTable services);

} // namespace zorvin
