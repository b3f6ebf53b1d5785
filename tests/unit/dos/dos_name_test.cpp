/*
 * Table-driven tests pin down three functions on DOS names: canonical_name turns a name as typed
 * into an upper-case 8.3 name or a failure number, is_dos_name tells whether a text already is
 * such a name, and matches_pattern compares a name with a wildcard pattern. canonical_name repairs
 * case and overlong parts where is_dos_name refuses the same input, so a change to one set of rows
 * usually concerns the other. Rows use EXPECT under SCOPED_TRACE, so a failing row is identified
 * and the rest still run.
 */
#include "dos/dos_name.h"

#include <gtest/gtest.h>

#include <string>

using zorvin::canonical_name;
using zorvin::is_dos_name;
using zorvin::matches_pattern;
using zorvin::Wildcards;

namespace {

TEST(DosNameTest, CanonicalNameResolvesAndFitsNamesIntoEightDotThree) {
  struct Row {
    const char* name;
    std::string input;
    Wildcards wildcards;
    std::string expected;
    int failure;
  };
  // Forty-six ".\" components give 92 characters, and MAIL.IN adds 7. Each of them stands for the
  // current directory and drops out, so a long path can still resolve to a short name.
  const std::string dots_99 = [] {
    std::string path;
    for (int i = 0; i < 46; ++i) {
      path += ".\\";
    }
    return path + "MAIL.IN"; // 99 characters
  }();
  const Row rows[] = {
      {"upper-cased", "mail.in", Wildcards::refused, "MAIL.IN", 0},
      {"drive C is the working directory", "c:MAIL.IN", Wildcards::refused, "MAIL.IN", 0},
      {"the root of drive C", "C:\\mail.in", Wildcards::refused, "MAIL.IN", 0},
      {"another drive", "D:MAIL.IN", Wildcards::refused, "", 68},
      {"current directory component", ".\\X", Wildcards::refused, "X", 0},
      {"above the root", "..\\X", Wildcards::refused, "", 64},
      {"a subdirectory", "SUB\\X", Wildcards::refused, "", 76},
      {"into a subdirectory and back", "SUB\\..\\X", Wildcards::refused, "X", 0},
      {"base of nine characters gets a dot", "ABCDEFGHI", Wildcards::refused, "ABCDEFGH.I", 0},
      {"base of twelve characters", "ABCDEFGHIJKL", Wildcards::refused, "ABCDEFGH.IJK", 0},
      {"extension cut to three", "MAIL.INFO", Wildcards::refused, "MAIL.INF", 0},
      {"high bytes are name characters", "\x80\xff.TXT", Wildcards::refused, "\x80\xff.TXT", 0},
      {"component beginning with a dot", ".HIDDEN", Wildcards::refused, "", 64},
      {"two dots in a name", "A..B", Wildcards::refused, "", 64},
      {"colon after the drive", "C:A:B", Wildcards::refused, "", 64},
      {"control character", "A\x01z", Wildcards::refused, "", 64},
      {"wildcard in a name to open", "*.DDR", Wildcards::refused, "", 64},
      {"question mark in a name to open", "?_SERV??.IN", Wildcards::refused, "", 64},
      {"wildcards in a pattern", "?_serv??.in", Wildcards::allowed, "?_SERV??.IN", 0},
      {"star pattern", "*.ddr", Wildcards::allowed, "*.DDR", 0},
      {"empty name", "", Wildcards::refused, "", 52},
      {"path of 99 characters", dots_99, Wildcards::refused, "MAIL.IN", 0},
      {"path of 129 characters", std::string(129, 'A'), Wildcards::refused, "", 64},
      {"path of 200 characters", dots_99 + dots_99 + "\\X", Wildcards::refused, "", 64},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    zorvin::CanonicalName canonical = canonical_name(row.input, row.wildcards);
    EXPECT_EQ(canonical.failure, row.failure);
    // The expected name of a failing row is left empty and not compared, so these tests promise
    // nothing about the name that comes with a failure.
    if (row.failure == 0) {
      EXPECT_EQ(canonical.name, row.expected);
    }
  }
}

TEST(DosNameTest, EveryReservedCharacterMakesABadFileName) {
  // Wildcards are allowed here so that the refusal can come only from the reserved character
  // itself. For '+' the name tried is A+B.TXT.
  for (char c : std::string("\"+,;<=>[]|")) {
    SCOPED_TRACE(std::string(1, c));
    EXPECT_EQ(canonical_name(std::string("A") + c + "B.TXT", Wildcards::allowed).failure, 64);
  }
}

TEST(DosNameTest, IsDosNameAcceptsOnlyUpperCaseEightDotThreeNames) {
  struct Row {
    const char* text;
    bool expected;
  };
  // Nothing is repaired here: mail.in and ABCDEFGHI are refused, though canonical_name turns them
  // into MAIL.IN and ABCDEFGH.I.
  const Row rows[] = {
      {"MAIL.IN", true},
      {"CX2SA.DDR", true},
      {"NOEXT", true},
      {"ABCDEFGH.IJK", true},
      {"!#$%&'().-@^", true},
      {"_`{}~", true},
      {"\x80\xfe", true},
      {"ABCDEFGHI", false}, // base of nine
      {"A.ABCD", false},    // extension of four
      {"A.", false},        // empty extension after a dot
      {".A", false},        // empty base
      {"", false},
      {"mail.in", false}, // lower case
      {"A B", false},
      {"A.B.C", false},
      {"A+B", false},
      {".zorvin.lock", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(is_dos_name(row.text), row.expected);
  }
}

TEST(DosNameTest, MatchesPatternWithStarsAndQuestionMarks) {
  struct Row {
    const char* pattern;
    const char* name;
    bool expected;
  };
  const Row rows[] = {
      {"?_SERV??.IN", "D_SERV.IN", true},
      {"?_SERV??.IN", "D_SERV1.IN", true},
      {"?_SERV??.IN", "D_SERV12.IN", true},
      {"?_SERV??.IN", "W_SERV01.IN", true},
      {"?_SERV??.IN", "D_SER.IN", false},
      {"?_SERV??.IN", "D_SERV12.INX", false},
      {"?_SERV??.IN", "D_SERV12", false},
      {"?_SERV??.IN", "D_SERV12.TXT", false},
      {"?_SERV??.IN", "DX_SERV1.IN", false},
      {"*.DDR", "CX2SA.DDR", true},
      {"*.DDR", "X.DDR", true},
      {"*.DDR", "DDR", false},
      {"*.DDR", "CX2SA.DIR", false},
      {"*", "NOEXT", true},
      {"*", "MAIL.IN", false},
      {"*.*", "MAIL.IN", true},
      {"*.*", "NOEXT", true},
      {"A*", "ABC", true},
      {"A*", "BA", false},
      {"MAIL.IN", "MAIL.IN", true},
      {"MAIL.IN", "MAIL.I", false},
      {"MAIL.IN", "MAILX.IN", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.pattern) + " against " + row.name);
    EXPECT_EQ(matches_pattern(row.pattern, row.name), row.expected);
  }
}

} // namespace
