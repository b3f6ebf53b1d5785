// Where a text is written: the line being built, and the console.
#pragma once

#include <string_view>

namespace zorvin {

class TextSink {
public:
  virtual ~TextSink() = default;
  // Writes text with nothing after it.
  virtual void write_text(std::string_view text) = 0;
  // Writes a line end, completing the line in progress.
  virtual void end_line() = 0;
  // Writes text and a line end to the console.
  virtual void console_line(std::string_view text) = 0;
};

} // namespace zorvin
