// The multi-send fan-out: one queue block for every entry of the destination
// file, the originator included, each carrying the whole composed message.
#pragma once

#include "run/run_context.h"

namespace zorvin {

// Queues the copies, deletes the "*.DDR" files and ends the run.
[[noreturn]] void queue_copies(RunContext& run);

} // namespace zorvin
