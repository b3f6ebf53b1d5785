// The text of the hidden records: bytes as hex and back, numbers that are
// all of their text, the FNV-1a check taken whole or piece by piece, and a
// framed record that reads back only when it was written whole.
#include "base/record_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

namespace {

TEST(RecordTextTest, EveryByteGoesToHexAndBack) {
  std::string every_byte;
  for (int c = 0; c < 256; ++c) {
    every_byte += static_cast<char>(c);
  }
  EXPECT_EQ(zorvin::hex_of(std::string("\0\x1A\xFF"
                                       "a",
                                       4)),
            "001aff61");
  EXPECT_EQ(zorvin::hex_of(""), "-");
  EXPECT_EQ(zorvin::bytes_of_hex(zorvin::hex_of(every_byte)), every_byte);
  EXPECT_EQ(zorvin::bytes_of_hex("-"), "");
  for (const char* not_hex : {"", "1", "abc", "0g", "+1", " 1", "1 "}) {
    EXPECT_EQ(zorvin::bytes_of_hex(not_hex), std::nullopt) << not_hex;
  }
}

TEST(RecordTextTest, ANumberIsAllOfItsTextInDecimal) {
  std::uint64_t value = 0;
  EXPECT_TRUE(zorvin::parse_number("18446744073709551615", value));
  EXPECT_EQ(value, UINT64_MAX);
  EXPECT_TRUE(zorvin::parse_number("007", value));
  EXPECT_EQ(value, 7u);
  for (const char* not_one : {"", "-1", "+1", " 1", "1 ", "1x", "0x10", "18446744073709551616"}) {
    EXPECT_FALSE(zorvin::parse_number(not_one, value)) << not_one;
  }
}

TEST(RecordTextTest, TheCheckIsFnv1aOfTheBytesHoweverTheyArePieced) {
  EXPECT_EQ(zorvin::check_of(""), "cbf29ce484222325");
  EXPECT_EQ(zorvin::check_of("a"), "af63dc4c8601ec8c");
  const std::string text = "zorvin journal 2\nbatch 17\n";
  for (std::size_t split = 0; split <= text.size(); ++split) {
    zorvin::Checksum check;
    check.add(std::string_view(text).substr(0, split));
    check.add(std::string_view(text).substr(split));
    EXPECT_EQ(check.digits(), zorvin::check_of(text)) << split;
  }
}

TEST(RecordTextTest, ARecordReadsBackOnlyWhenItIsWhole) {
  const std::string record = zorvin::framed_record("zorvin test 1", "one 1\ntwo 2\n");
  const std::string followed = record + "after";
  std::optional<zorvin::Framed> framed = zorvin::unframe_record(followed, "zorvin test 1");
  ASSERT_TRUE(framed.has_value());
  EXPECT_EQ(framed->lines, (std::vector<std::string_view>{"one 1", "two 2"}));
  EXPECT_EQ(framed->rest, "after");
  EXPECT_TRUE(zorvin::unframe_record(record, "zorvin test 1", 2).has_value());
  EXPECT_FALSE(zorvin::unframe_record(record, "zorvin test 1", 1).has_value());
  EXPECT_FALSE(zorvin::unframe_record(record, "zorvin test 2").has_value());
  // Cut short anywhere, or with any byte changed, it is no record.
  for (std::size_t length = 0; length < record.size(); ++length) {
    EXPECT_FALSE(zorvin::unframe_record(record.substr(0, length), "zorvin test 1")) << length;
  }
  for (std::size_t at = 0; at < record.size(); ++at) {
    std::string changed = record;
    changed[at] = static_cast<char>(changed[at] ^ 0x01);
    EXPECT_FALSE(zorvin::unframe_record(changed, "zorvin test 1")) << at;
  }
}

} // namespace
