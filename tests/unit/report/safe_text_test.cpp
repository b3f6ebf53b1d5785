// Request bytes where people read them: nothing but printable ASCII reaches
// a terminal or a log line as it stands.
#include "report/safe_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(SafeTextTest, EveryByteOutsidePrintableAsciiIsShownEscaped) {
  struct Row {
    std::string bytes;
    std::string shown;
  };
  const Row rows[] = {
      {"Budget meeting", "Budget meeting"},
      {"", ""},
      {"\x1b[31mred", "\\x1b[31mred"},
      {"a\r\nforged: line", "a\\r\\nforged: line"},
      {std::string("\0\a\b\t\v\f", 6), "\\x00\\a\\b\\t\\v\\f"},
      {"back\\slash", "back\\\\slash"},
      {"\x7f\x80\x9b\xff", "\\x7f\\x80\\x9b\\xff"},
      {" ~\"'", " ~\"'"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(zorvin::safe_text(row.bytes), row.shown);
  }
  // Every byte value: what comes out is printable ASCII alone.
  std::string all;
  for (int c = 0; c < 256; ++c) {
    all += static_cast<char>(c);
  }
  for (char c : zorvin::safe_text(all)) {
    EXPECT_TRUE(c >= 0x20 && c < 0x7f) << static_cast<int>(c);
  }
}

} // namespace
