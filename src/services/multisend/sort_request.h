// The multi-send intake: sorts a request's lines into the destination file
// DESTINO.2SA (who gets the message) and the message file MENSAJE.2SA (title
// and text), then composes and queues the message.
#pragma once

#include "run/service.h"

namespace zorvin {

// Takes over at the request's second line. Line 2 is the title, line 3 the
// language code, then recipient lines up to a separator of five hyphens, then
// the text. A language line that is not exactly one character draws the
// language error reply. Returns the outcome of composition and fan-out, or of
// the reply.
Outcome sort_request(RunContext& run);

// What sort_request would make of the request, by the same rules, writing
// nothing: its title, language, recipient lines and the destinations of its
// copies, the sender's first (for the queue listing).
void describe_multisend_request(RunContext& run, RequestSummary& summary);

// The rule both read by: a bad language line is the last line read.
LineFate multisend_line_fate(std::uint64_t n, std::string_view line, std::uint64_t& memo);

} // namespace zorvin
