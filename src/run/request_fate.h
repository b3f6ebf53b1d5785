// What becomes of the request a run took, as the fate decision
// (spool/fate.h) says from what happened in the run, and the carrying out
// of it after a failure or a stop, so that no request can block the queue:
// behind the others, held, or left as it is.
#pragma once

#include "run/run_context.h"
#include "spool/fate.h"

#include <string>

namespace zorvin {

// What happened to the run's request, from the run's state, its failure and
// its stop. clean_up_failed: the run ended with the fatal error report.
RequestFacts facts_of(const RunContext& run, bool clean_up_failed = false);

// What became of the run's request: what the decision makes of its facts.
Fate fate_of(const RunContext& run);

// After a failure or a stop, before the commit: does with the request what
// the decision says (behind the others: its modification time set to now;
// held; left), asking again with what failed on the way, as the fallbacks
// go. Returns the lines for standard error, each beginning "zorvin: ";
// empty when there is nothing to say.
std::string set_request_aside(RunContext& run);

} // namespace zorvin
