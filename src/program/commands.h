// The operator's commands beside the run, each a small program over the
// shared start (run/start.h): they return the exit status and never throw.
#pragma once

#include "host/host.h"
#include "run/run_driver.h"
#include "run/service.h"

#include <string>

namespace zorvin {

// --collect: hands the whole blocks of MAIL.IN over to target under the run
// lock, after putting right what an interrupted run left: exit status 0
// (also when there is nothing to collect, target then untouched) or 1 with
// the failure on standard error.
int collect_main(Host& host, const std::string& target, const RunSettings& settings = {});

// --queue: writes the queue listing (JSON when json) to standard output,
// waiting for no run and changing nothing: exit status 0, or 1 when the
// directory cannot be read.
int queue_main(Host& host, ServiceTable services, bool json);

} // namespace zorvin
