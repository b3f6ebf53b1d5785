// The sender line both services put into a composed message.
#pragma once

#include "run/run_context.h"
#include "texts/catalogue.h"

namespace zorvin {

// Writes the sender-line prefix, the sender and the service's suffix (one of
// Text::multisend_suffix and Text::list_suffix) as one line on channel, in the
// run's language; writes nothing for a language code outside the six.
void write_sender_line(RunContext& run, int channel, Text suffix);

} // namespace zorvin
