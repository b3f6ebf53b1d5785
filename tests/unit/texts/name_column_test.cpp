/*
 * Checks how addresses become a column of short names, eight to a line. Each address is cut at its
 * first blank or @, then written with one blank after it, and a line end and the continuation
 * label come before a name that no longer fits. Output goes to a sink that records it in memory,
 * so the tests compare exact strings, line ends included.
 */
#include "texts/name_column.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A sink that keeps what it is given: the text with its line ends, and the
// console apart.
class RecordingSink final : public zorvin::TextSink {
public:
  void write_text(std::string_view text) override { written.append(text); }
  void end_line() override { written.append("\r\n"); }
  void console_line(std::string_view text) override { console.append(text).append("\n"); }

  std::string written;
  std::string console;
};

class NameColumnTest : public ::testing::Test {
protected:
  // Writes the addresses as one name column and returns what it wrote.
  std::string column_of(const std::vector<std::string>& addresses, std::string_view label) {
    // The column lives only for this call, so its count is copied to the fixture before it goes.
    // The sink is not cleared: a second call in the same test would return the text of both.
    zorvin::NameColumn column(sink, label);
    for (const std::string& address : addresses) {
      column.write_name_column(address);
    }
    names_on_line = column.names_on_line();
    return sink.written;
  }

  // Numbered from 1, so a name shows its place: N9 is the first one past a full line.
  static std::vector<std::string> names(int count) {
    std::vector<std::string> result;
    for (int i = 1; i <= count; ++i) {
      result.push_back("N" + std::to_string(i));
    }
    return result;
  }

  RecordingSink sink;
  int names_on_line = 0;
};

TEST_F(NameColumnTest, CutNameStopsAtTheFirstBlankOrAt) {
  struct Row {
    const char* name;
    std::string text;
    std::string expected;
    std::string console;
  };
  const Row rows[] = {
      {"no blank or @: the whole text", "JOHN.SMITH", "JOHN.SMITH", ""},
      {"cut at a blank", "JOHN SMITH", "JOHN", " \n"},
      {"cut at @", "JOHN@HOST.ORG", "JOHN", " \n"},
      {"one console line for the first stop only", "A@B C", "A", " \n"},
      {"a leading @ gives an empty name", "@HOST", "", " \n"},
      {"a leading blank gives an empty name", " JOHN", "", " \n"},
      {"an empty text: empty name, no console line", "", "", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A sink of its own for each row, or the console text of earlier rows would pile up.
    RecordingSink row_sink;
    EXPECT_EQ(zorvin::cut_name(row.text, row_sink), row.expected);
    EXPECT_EQ(row_sink.console, row.console);
    // Cutting only reports to the console; writing the name is left to the column.
    EXPECT_EQ(row_sink.written, "");
  }
}

// "@HOST" and "" are cut to nothing yet still write their blank and count as names, hence the
// double blanks and the count of five. The three console lines come from the three addresses that
// were cut.
TEST_F(NameColumnTest, EachNameIsFollowedByOneBlank) {
  EXPECT_EQ(column_of({"JOHN SMITH", "@HOST", "MARY@HOST", "PAUL", ""}, "LABEL: "),
            "JOHN  MARY PAUL  ");
  EXPECT_EQ(sink.console, " \n \n \n");
  EXPECT_EQ(names_on_line, 5);
}

TEST_F(NameColumnTest, EightNamesFillALineWithoutStartingAnother) {
  EXPECT_EQ(column_of(names(8), "LABEL: "), "N1 N2 N3 N4 N5 N6 N7 N8 ");
  EXPECT_EQ(names_on_line, 8);
}

// The break is written when the ninth name arrives, not after the eighth, and the count restarts
// at 1. The first line carries no label from the column.
TEST_F(NameColumnTest, NinthNameBeginsAContinuationLine) {
  EXPECT_EQ(column_of(names(9), "LABEL: "), "N1 N2 N3 N4 N5 N6 N7 N8 \r\nLABEL: N9 ");
  EXPECT_EQ(names_on_line, 1);
}

TEST_F(NameColumnTest, SixteenNamesMakeTwoLinesOfEightAndNoThird) {
  EXPECT_EQ(column_of(names(16), "      : "),
            "N1 N2 N3 N4 N5 N6 N7 N8 \r\n      : N9 N10 N11 N12 N13 N14 N15 N16 ");
  EXPECT_EQ(names_on_line, 8);
  EXPECT_EQ(sink.console, "");
}

TEST_F(NameColumnTest, EmptyContinuationLabelBeginsTheLineWithTheName) {
  EXPECT_EQ(column_of(names(9), ""), "N1 N2 N3 N4 N5 N6 N7 N8 \r\nN9 ");
}

// Without start_group the third name of the second group would be the ninth on the line and break
// it. The call itself writes nothing, so the line here holds 14 names.
TEST_F(NameColumnTest, ANewGroupCountsItsNamesAfresh) {
  zorvin::NameColumn column(sink, "L: ");
  for (const std::string& name : names(6)) {
    column.write_name_column(name);
  }
  column.start_group();
  for (const std::string& name : names(8)) {
    column.write_name_column(name);
  }
  EXPECT_EQ(sink.written, "N1 N2 N3 N4 N5 N6 N1 N2 N3 N4 N5 N6 N7 N8 ");
  EXPECT_EQ(column.names_on_line(), 8);
}

} // namespace
