// Names laid out eight to a line, as the multi-send summary and the list
// report show their recipients.
#pragma once

#include "texts/text_sink.h"

#include <string>
#include <string_view>

namespace zorvin {

// The characters of text before its first blank or "@" (the whole text when
// it holds neither). Each time it cuts, a line holding one blank goes to the
// sink's console.
std::string_view cut_name(std::string_view text, TextSink& sink);

// One name column: the names of a summary line, counted, with a new line led
// by the continuation label once a line holds eight.
class NameColumn {
public:
  // The label, from the text catalogue, begins each continuation line; empty
  // for a language without labels. Both must outlive the column.
  NameColumn(TextSink& sink, std::string_view continuation_label)
      : m_sink(sink), m_continuation_label(continuation_label) {}

  // Writes cut_name(address_text) and one blank, with no line end. When the
  // line already holds eight names, a line end and the continuation label
  // come first.
  void write_name_column(std::string_view address_text);
  // A new group begins on a line of its own: its names are counted afresh.
  void start_group() { m_names_on_line = 0; }
  int names_on_line() const { return m_names_on_line; }

private:
  TextSink& m_sink;
  std::string_view m_continuation_label;
  int m_names_on_line = 0;
};

} // namespace zorvin
