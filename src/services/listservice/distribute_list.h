// The list service's delivery: one copy of the composed message for every
// member of ZORVIN.TXT, then a report to the sender naming the members and
// the number of copies.
#pragma once

#include "run/service.h"

#include <cstdint>

namespace zorvin {

// Queues one block per member (every list line from the second on), then the
// report: queued_and_cleared.
Outcome distribute_list(RunContext& run);

// Queues the report to the sender, naming the members and the copies.
Outcome report_to_sender(RunContext& run, std::uint64_t copies);

} // namespace zorvin
