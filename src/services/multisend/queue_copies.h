// The multi-send fan-out: one queue block for every entry of the destination
// file, the originator included, each carrying the whole composed message.
#pragma once

#include "run/service.h"

namespace zorvin {

// Queues the copies and closes every channel: queued.
Outcome queue_copies(RunContext& run);

} // namespace zorvin
