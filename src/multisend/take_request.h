// The request intake: reads a request file, decides whether it is a request
// and for which service, and sorts a multi-send request into the destination
// file DESTINO.2SA and the message file MENSAJE.2SA.
#pragma once

#include "run/run_context.h"

#include <string_view>

namespace zorvin {

// Reads the request file candidate + ".IN" (the run's request name from then
// on). Returns not_a_request, leaving the file untouched, when its first line
// is not a service header or it is empty; returns no_message_text after an
// accepted request that gave nothing to send (the request is then removed and
// every channel closed). Otherwise the service ends the run and this never
// returns.
RequestOutcome take_request(RunContext& run, std::string_view candidate);

} // namespace zorvin
