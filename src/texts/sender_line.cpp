/*
 * Puts a sender between two catalogue texts on one line.
 */
#include "texts/sender_line.h"

namespace zorvin {

void write_sender_line(TextSink& out, std::string_view code, std::string_view sender, Text suffix) {
  if (!is_known_language(code)) {
    return;
  }
  // The check above guarantees this lookup a value.
  out.write_text(*find_text(Text::sender_prefix, code));
  out.write_text(sender);
  out.write_text(*find_text(suffix, code));
  out.end_line();
}

} // namespace zorvin
