// Composing a multi-send message into ANEXO.2SA: the title, a sender line,
// the text, and a summary naming the addressees, copy and information
// recipients under labels in the request's language.
#pragma once

#include "run/service.h"

namespace zorvin {

// Composes the message and goes on to queue its copies (queued). Returns
// no_message_text, with every channel closed and MENSAJE.2SA removed, when
// the message file is empty.
Outcome compose_message(RunContext& run);

} // namespace zorvin
