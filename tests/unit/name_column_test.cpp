#include "texts/name_column.h"

#include "memory_host.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using zorvin::Mode;
using zorvin::testing::MemoryHost;

namespace {

class NameColumnTest : public ::testing::Test {
protected:
  // Writes the addresses as one name column on channel 1 and returns the
  // bytes the channel received.
  std::string column_of(const std::vector<std::string>& addresses, std::string_view label) {
    run.files.open("N.TXT", 1, Mode::output);
    for (const std::string& address : addresses) {
      zorvin::write_name_column(run, 1, address, label);
    }
    run.files.close_all();
    return host.bytes("N.TXT");
  }

  static std::vector<std::string> names(int count) {
    std::vector<std::string> result;
    for (int i = 1; i <= count; ++i) {
      result.push_back("N" + std::to_string(i));
    }
    return result;
  }

  MemoryHost host;
  zorvin::RunContext run{host};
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
    std::size_t before = host.console().size();
    EXPECT_EQ(zorvin::cut_name(run, row.text), row.expected);
    EXPECT_EQ(host.console().substr(before), row.console);
  }
}

TEST_F(NameColumnTest, EachNameIsFollowedByOneBlank) {
  EXPECT_EQ(column_of({"JOHN SMITH", "@HOST", "MARY@HOST", "PAUL", ""}, "LABEL: "),
            "JOHN  MARY PAUL  ");
  EXPECT_EQ(host.console(), " \n \n \n");
  EXPECT_EQ(run.state.names_on_line, 5);
}

TEST_F(NameColumnTest, EightNamesFillALineWithoutStartingAnother) {
  EXPECT_EQ(column_of(names(8), "LABEL: "), "N1 N2 N3 N4 N5 N6 N7 N8 ");
  EXPECT_EQ(run.state.names_on_line, 8);
}

TEST_F(NameColumnTest, NinthNameBeginsAContinuationLine) {
  EXPECT_EQ(column_of(names(9), "LABEL: "), "N1 N2 N3 N4 N5 N6 N7 N8 \r\nLABEL: N9 ");
  EXPECT_EQ(run.state.names_on_line, 1);
}

TEST_F(NameColumnTest, SixteenNamesMakeTwoLinesOfEightAndNoThird) {
  EXPECT_EQ(column_of(names(16), "      : "),
            "N1 N2 N3 N4 N5 N6 N7 N8 \r\n      : N9 N10 N11 N12 N13 N14 N15 N16 ");
  EXPECT_EQ(run.state.names_on_line, 8);
  EXPECT_EQ(host.console(), "");
}

TEST_F(NameColumnTest, EmptyContinuationLabelBeginsTheLineWithTheName) {
  EXPECT_EQ(column_of(names(9), ""), "N1 N2 N3 N4 N5 N6 N7 N8 \r\nN9 ");
}

TEST_F(NameColumnTest, CallerResetsTheCountForANewGroup) {
  run.files.open("N.TXT", 1, Mode::output);
  for (const std::string& name : names(6)) {
    zorvin::write_name_column(run, 1, name, "L: ");
  }
  run.state.names_on_line = 0;
  for (const std::string& name : names(8)) {
    zorvin::write_name_column(run, 1, name, "L: ");
  }
  run.files.close_all();
  EXPECT_EQ(host.bytes("N.TXT"), "N1 N2 N3 N4 N5 N6 N1 N2 N3 N4 N5 N6 N7 N8 ");
}

} // namespace
