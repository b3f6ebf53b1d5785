// The text operations the services take their rules from: only a to z are
// upper-cased, only blanks are trimmed, and a piece asked for beyond the end
// of a text is as much as the text holds, or nothing.
#include "base/text_ops.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(TextOpsTest, OnlyTheLettersAToZAreUpperCased) {
  EXPECT_EQ(zorvin::upper_case("abc xyz"), "ABC XYZ");
  // The bytes around a and z, and those from 0x80 on, stay as they are.
  EXPECT_EQ(zorvin::upper_case("`{@[\xE4\xFF"
                               "AZ"),
            "`{@[\xE4\xFF"
            "AZ");
  EXPECT_EQ(zorvin::upper_case(std::string("a\0b", 3)), std::string("A\0B", 3));
  // Whether a text begins with a prefix once upper-cased, told the same way.
  EXPECT_TRUE(zorvin::begins_upper_cased("/ex and more", "/EX"));
  EXPECT_TRUE(zorvin::begins_upper_cased("/EX", "/EX"));
  EXPECT_FALSE(zorvin::begins_upper_cased("/e", "/EX"));
  EXPECT_FALSE(zorvin::begins_upper_cased("\xE4", "\xC4"));
  EXPECT_TRUE(zorvin::begins_upper_cased("", ""));
}

TEST(TextOpsTest, OnlyLeadingBlanksAreTrimmed) {
  EXPECT_EQ(zorvin::left_trim("   ABC  "), "ABC  ");
  EXPECT_EQ(zorvin::left_trim("\tABC"), "\tABC");
  EXPECT_EQ(zorvin::left_trim("    "), "");
  EXPECT_EQ(zorvin::left_trim(""), "");
}

TEST(TextOpsTest, APieceBeyondTheEndIsWhatTheTextHolds) {
  struct Row {
    const char* name;
    std::string_view got;
    std::string_view expected;
  };
  const Row rows[] = {
      {"first, within", zorvin::first_chars("ABCDEF", 2), "AB"},
      {"first, more than there is", zorvin::first_chars("AB", 11), "AB"},
      {"last, within", zorvin::last_chars("SP ZORVIN <ABC123", 6), "ABC123"},
      {"last, more than there is", zorvin::last_chars("AB", 6), "AB"},
      {"from to, within", zorvin::chars_from_to("A DEF456", 3, 101), "DEF456"},
      {"from to, from the last character", zorvin::chars_from_to("A D", 3, 101), "D"},
      {"from to, from past the end", zorvin::chars_from_to("A ", 3, 101), ""},
      {"from to, to before from", zorvin::chars_from_to("ABCDEF", 4, 3), ""},
      {"from to, one character", zorvin::chars_from_to("ABCDEF", 4, 4), "D"},
      {"from to, from 0", zorvin::chars_from_to("ABCDEF", 0, 3), ""},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(row.got, row.expected) << row.name;
  }
}

} // namespace
