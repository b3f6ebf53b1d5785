// The sender line both services put into a composed message.
#pragma once

#include "texts/catalogue.h"
#include "texts/text_sink.h"

#include <string_view>

namespace zorvin {

// Writes the sender-line prefix, the sender and the service's suffix (one of
// Text::multisend_suffix and Text::list_suffix) as one line, in the language
// of code; writes nothing for a code outside the six.
void write_sender_line(TextSink& out, std::string_view code, std::string_view sender, Text suffix);

} // namespace zorvin
