// What becomes of the request of a run that failed or was stopped before its
// commit, so that no request can block the queue: it goes behind the others,
// or, when it can never succeed, is set aside into the hold directory.
#pragma once

#include "dos/failure.h"
#include "run/run_context.h"

#include <string>

namespace zorvin {

// True for a failure that the request itself makes certain: a line of its own,
// or of a work file made from it, of 32,767 bytes or more.
bool can_never_succeed(const RunState& state, const RunFailure& failure);

// Sets the request aside after failure (nothing: the run was stopped). A
// request that can never succeed is held (and goes behind the others when it
// cannot be held); any other goes behind the others (its modification time
// set to now), or is held when it cannot be moved; one that changed while
// the run read it is left as it is, for it is still being written. Returns the lines for
// standard error, each beginning "zorvin: "; empty when there is nothing to
// say.
std::string set_request_aside(RunContext& run, const RunFailure* failure);

} // namespace zorvin
