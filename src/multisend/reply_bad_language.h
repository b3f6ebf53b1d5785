// The answer to a multi-send request whose language line is not a single
// character: an error report in all six languages, queued to the sender.
#pragma once

#include "run/run_context.h"

namespace zorvin {

// Queues the report, removes the request and ends the run.
[[noreturn]] void reply_bad_language(RunContext& run);

} // namespace zorvin
