#include "channels/readers.h"

#include "byte_pieces.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace std::string_literals;
using zorvin::ReadStatus;
using zorvin::ReadWindow;

namespace {

using Lines = std::vector<std::string>;

using zorvin::testing::PieceSource;

// Every line (or field) of bytes, read in pieces of piece bytes, with at_end
// before each read as the program reads a file.
Lines read_all(const std::string& bytes, std::size_t piece,
               ReadStatus (*read)(ReadWindow&, std::string&)) {
  PieceSource source(bytes, piece);
  ReadWindow window{&source};
  Lines lines;
  std::string text;
  while (!zorvin::at_end(window)) {
    EXPECT_EQ(read(window, text), ReadStatus::ok);
    lines.push_back(text);
  }
  EXPECT_EQ(read(window, text), ReadStatus::nothing_left);
  return lines;
}

// The sizes of piece every row is read in: a line end, a quote or a 0x1A byte
// then falls on a piece boundary at every place.
constexpr std::size_t k_pieces[] = {1, 2, 3, 7, 1'000'000};

TEST(ReadersTest, LineReaderSplitsLinesAtCarriageReturns) {
  struct Row {
    const char* name;
    std::string bytes;
    Lines expected;
  };
  const Row rows[] = {
      {"CR alone ends a line", "A\rB\r", {"A", "B"}},
      {"CR LF ends a line", "A\r\nB\r\n", {"A", "B"}},
      {"a byte other than LF after CR is left for the next line", "A\r\rB", {"A", "", "B"}},
      {"a lone LF stays in the line", "A\nB\r\nC", {"A\nB", "C"}},
      {"LF-only lines read as one long line", "A\nB\nC\n", {"A\nB\nC\n"}},
      {"a CR right after a LF is kept", "A\n\rB\r\nC", {"A\n\rB", "C"}},
      {"a CR right after several LFs is kept", "A\n\n\rB\r\n", {"A\n\n\rB"}},
      {"only the CR right after the LF is kept", "A\n\r\rB", {"A\n\r", "B"}},
      {"NUL bytes are dropped", "A\0B\r\n\0\r\n"s, {"AB", ""}},
      {"Ctrl-Z ends the file mid-line", "A\r\nB\x1Az\r\nD\r\n", {"A", "B"}},
      {"Ctrl-Z at a line start ends the file", "A\r\n\x1Az\r\n", {"A"}},
      {"a last line without terminator is returned whole", "A\r\nB", {"A", "B"}},
      {"CR LF CR LF gives one more empty line", "A\r\n\r\n", {"A", ""}},
      {"an empty file has no line", "", {}},
      {"a file holding only Ctrl-Z has no line", "\x1A", {}},
      // Long enough that the reader passes over whole blocks of plain bytes.
      {"TABs and bytes from 0x80 on are plain in a long line",
       "0123456789abcdef\t\x80\xFFghijklmnopqrstuvwxyz\r\nB\r\n",
       {"0123456789abcdef\t\x80\xFFghijklmnopqrstuvwxyz", "B"}},
      {"the special bytes count far into a long line",
       std::string(37, 'x') + "\0"s + std::string(21, 'y') + "\n" + std::string(17, 'w') + "\r\n" +
           std::string(18, 'z') + "\x1A" + "tail\r\n",
       {std::string(37, 'x') + std::string(21, 'y') + "\n" + std::string(17, 'w'),
        std::string(18, 'z')}},
  };
  for (const Row& row : rows) {
    for (std::size_t piece : k_pieces) {
      SCOPED_TRACE(std::string(row.name) + ", pieces of " + std::to_string(piece));
      EXPECT_EQ(read_all(row.bytes, piece, zorvin::read_line), row.expected);
    }
  }
}

TEST(ReadersTest, FieldReaderSplitsAtCommasAndLineEnds) {
  struct Row {
    const char* name;
    std::string bytes;
    Lines expected;
  };
  const Row rows[] = {
      {"a comma splits the line", "A JOHN, MARY", {"A JOHN", "MARY"}},
      {"surrounding blanks are trimmed", "   A JOHN   ,  MARY  \r\n", {"A JOHN", "MARY"}},
      {"CR LF ends a field", "ONE\r\nTWO\r\n", {"ONE", "TWO"}},
      {"padded candidate names", "D_SERV1 \r\nW_SERV02\r\n", {"D_SERV1", "W_SERV02"}},
      {"quoted field keeps commas, blanks, CR and LF",
       "\"X, Y\r\nZ \"  , NEXT\r\n",
       {"X, Y\r\nZ ", "NEXT"}},
      {"quoted field then blanks and CR LF", "\"Q\"   \r\nR\r\n", {"Q", "R"}},
      {"byte after a quoted field is left for the next read", "\"Q\"X,Y", {"Q", "X", "Y"}},
      {"quoted field without closing quote runs to the end", "\"Q,R", {"Q,R"}},
      {"a double quote inside an unquoted field is data", "A\"B,C", {"A\"B", "C"}},
      {"LF inside an unquoted field is dropped", "AB\nCD,E", {"ABCD", "E"}},
      {"CR after LF is dropped without ending the field", "AB\n\rCD\r\nE", {"ABCD", "E"}},
      {"leading TABs are removed, trailing TABs kept", "\t\tX\t,Y", {"X\t", "Y"}},
      {"an empty line gives an empty field", "\r\nX\r\n", {"", "X"}},
      {"two commas give an empty field", "A,,B", {"A", "", "B"}},
      {"Ctrl-Z ends the file", "A,B\x1Az,D", {"A", "B"}},
  };
  for (const Row& row : rows) {
    for (std::size_t piece : k_pieces) {
      SCOPED_TRACE(std::string(row.name) + ", pieces of " + std::to_string(piece));
      EXPECT_EQ(read_all(row.bytes, piece, zorvin::read_field), row.expected);
    }
  }
}

TEST(ReadersTest, TooLongIsOneByteOverTheStringLimit) {
  for (auto read : {zorvin::read_line, zorvin::read_field}) {
    const std::string bytes = std::string(32'766, 'x') + "\r\n" + std::string(32'767, 'y') + "\r\n";
    PieceSource source(bytes, 4096);
    ReadWindow window{&source};
    std::string text;
    EXPECT_EQ(read(window, text), ReadStatus::ok);
    EXPECT_EQ(text.size(), 32'766u);
    EXPECT_EQ(read(window, text), ReadStatus::too_long);
  }
}

TEST(ReadersTest, PlainLinesAreWholeCrLfLinesWithoutSpecialBytes) {
  struct Row {
    const char* name;
    std::string bytes;
    std::uint64_t max_lines;
    std::size_t bytes_taken;
    std::uint64_t lines;
  };
  const Row rows[] = {
      {"whole lines", "AB\r\nC\r\n", 10, 7, 2},
      {"as many as allowed", "AB\r\nC\r\n", 1, 4, 1},
      {"a last line without CR LF is not taken", "AB\r\nC", 10, 4, 1},
      {"a lone CR stops the run", "AB\r\nC\rD\r\n", 10, 4, 1},
      {"a LF stops the run", "A\nB\r\n", 10, 0, 0},
      {"a NUL stops the run", "AB\r\n\0\r\n"s, 10, 4, 1},
      {"a 0x1A stops the run", "AB\r\n\x1A\r\n", 10, 4, 1},
      {"empty lines are plain", "\r\n\r\n", 10, 4, 2},
      {"the longest line is plain", std::string(32'766, 'x') + "\r\n", 10, 32'768, 1},
      {"a line one byte longer is not", std::string(32'767, 'x') + "\r\n", 10, 0, 0},
      {"TABs and bytes from 0x80 on are plain", "\t0123456789abcdef\x80\xFF\r\nB\r\n", 10, 24, 2},
      {"a special byte far into a line stops the run", "AB\r\n" + std::string(30, 'x') + "\0x\r\n"s,
       10, 4, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    zorvin::PlainLines run = zorvin::plain_lines(row.bytes, row.max_lines);
    EXPECT_EQ(run.bytes, row.bytes_taken);
    EXPECT_EQ(run.lines, row.lines);
  }
}

TEST(ReadersTest, PlainLinesEndBeforeALineTheTestHoldsFor) {
  zorvin::LineTest is_stop = [](std::string_view line) { return line == "STOP"; };
  struct Row {
    const char* name;
    std::string bytes;
    std::size_t bytes_taken;
    std::uint64_t lines;
  };
  const Row rows[] = {
      {"the lines before it", "A\r\nBC\r\nSTOP\r\nD\r\n", 7, 2},
      {"none when it comes first", "STOP\r\nD\r\n", 0, 0},
      {"the whole line is tested, without its line end", "STOPS\r\nSTO\r\n", 12, 2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    zorvin::PlainLines run = zorvin::plain_lines(row.bytes, 10, is_stop);
    EXPECT_EQ(run.bytes, row.bytes_taken);
    EXPECT_EQ(run.lines, row.lines);
  }
}

} // namespace
