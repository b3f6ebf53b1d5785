// The multi-send fan-out: one queue block for every entry of the destination
// file, the originator included, each carrying the whole composed message.
#pragma once

#include "run/service.h"

#include <string>
#include <string_view>
#include <vector>

namespace zorvin {

// Queues the copies and closes every channel: queued.
Outcome queue_copies(RunContext& run);

// The destinations the fan-out would queue a copy for from the bytes of a
// destination file (its lines, each ended by CR LF): every comma-delimited
// field, its address from its third character on, upper-cased and cut at
// the longest address. A field that begins a line takes that line's kind
// (kinds, one for each line); one after a comma is a "comma_part".
std::vector<Destination> destinations_of(std::string_view destination_file,
                                         const std::vector<std::string>& kinds);

} // namespace zorvin
