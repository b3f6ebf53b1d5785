// The run driver: one run from start to end, and the ways a run ends.
#pragma once

#include "host/host.h"
#include "run/service.h"

#include <string>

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
struct RunSettings {
  // The mail log's lines go to standard error as well.
  bool verbose = false;
};
int run_main(Host& host, ServiceTable services, const RunSettings& settings = {});

// Hands the whole blocks of MAIL.IN over to target under the run lock, after
// putting right what an interrupted run left: exit status 0 (also when there
// is nothing to collect, target then untouched) or 1 with the failure on
// standard error.
int collect_main(Host& host, const std::string& target, const RunSettings& settings = {});

// Writes the queue listing (JSON when json) to standard output, waiting for
// no run and changing nothing: exit status 0, or 1 when the directory cannot
// be read.
int queue_main(Host& host, ServiceTable services, bool json);

} // namespace zorvin
