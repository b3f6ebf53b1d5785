// The answer to a multi-send request whose language line is not a single
// character: an error report in all six languages, queued to the sender.
#pragma once

#include "run/service.h"

namespace zorvin {

// Queues the report and removes the request: queued.
Outcome reply_bad_language(RunContext& run);

} // namespace zorvin
