/*
 * Cuts addresses down to names and writes them to a sink, wrapping by a running count.
 */
#include "texts/name_column.h"

namespace zorvin {

namespace {
constexpr int k_names_per_line = 8;
}

std::string_view cut_name(std::string_view text, TextSink& sink) {
  for (std::size_t k = 0; k < text.size(); ++k) {
    if (text[k] == ' ' || text[k] == '@') {
      sink.console_line(" ");
      return text.substr(0, k);
    }
  }
  return text;
}

void NameColumn::write_name_column(std::string_view address_text) {
  // Tested before writing, so exactly eight names leave no empty continuation line; the ninth
  // breaks it.
  if (m_names_on_line == k_names_per_line) {
    m_names_on_line = 0;
    m_sink.end_line();
    m_sink.write_text(m_continuation_label);
  }
  m_sink.write_text(cut_name(address_text, m_sink));
  m_sink.write_text(" ");
  ++m_names_on_line;
}

} // namespace zorvin
