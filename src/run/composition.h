// The part of a composed message that both services write the same way: the
// title and text of MENSAJE.2SA copied into ANEXO.2SA, with a sender block
// before the second line and every line that would end a queue block early
// left out.
#pragma once

#include "dos/failure.h"
#include "run/run_context.h"
#include "texts/text_sink.h"

#include <functional>

namespace zorvin {

enum class TextPart {
  written,         // ANEXO.2SA holds it and stays open on the work channel
  no_message_text, // MENSAJE.2SA was empty: every channel closed, it is deleted
};

// Opens ANEXO.2SA for output on the work channel and MENSAJE.2SA for append
// on the reading channel, to measure it. An empty message file gives
// no_message_text. Otherwise every line of MENSAJE.2SA is copied to ANEXO.2SA,
// but for the lines that begin with "/EX" in any letter case; the first is
// kept as the run's title, and sender_block writes to ANEXO.2SA when the
// second has been read, before it is copied. The reading channel is closed
// again at the end.
TextPart compose_text_part(RunContext& run, const std::function<void(TextSink&)>& sender_block,
                           Location where = {});

} // namespace zorvin
