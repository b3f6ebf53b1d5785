#include "channels/text_files.h"

#include "faults.h"
#include "memory_host.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

using namespace std::string_literals;
using zorvin::Mode;
using zorvin::TextFiles;
using zorvin::testing::failure_from;
using zorvin::testing::failure_of;
using zorvin::testing::fault_at;
using zorvin::testing::fault_on;
using zorvin::testing::HostOp;
using zorvin::testing::MemoryHost;
using zorvin::testing::unfired_faults;

namespace {

using Lines = std::vector<std::string>;

// A host, its DOS directory and a channel table: one per test or table row, so
// that nothing a closed channel keeps is seen by the next row.
struct Bench {
  // Every line (or field) of bytes, read as the program reads a file: at_end
  // before each read, bounded by the file's length.
  Lines read_all(const std::string& bytes, std::string (TextFiles::*read)(int, zorvin::Location)) {
    host.put("T.TXT", bytes);
    files.open("T.TXT", 1, Mode::input);
    Lines lines;
    for (std::size_t n = 0; n <= bytes.size() && !files.at_end(1); ++n) {
      lines.push_back((files.*read)(1, zorvin::Location()));
    }
    files.close_all();
    return lines;
  }
  Lines read_lines(const std::string& bytes) { return read_all(bytes, &TextFiles::read_line); }
  Lines read_fields(const std::string& bytes) { return read_all(bytes, &TextFiles::read_field); }

  MemoryHost host;
  zorvin::DosDirectory dir{host};
  TextFiles files{host, dir};
};

class TextFilesTest : public ::testing::Test, protected Bench {};

const std::string k_block_a = "SP A\r\n/EX\r\n";
const std::string k_block_b = "SP B\r\n/EX\r\n";

// Appends lines of at most 20,000 bytes with CR LF, size bytes in all (0 or
// at least 2), to bytes and their text to lines.
void add_filler(std::size_t size, std::string& bytes, Lines& lines) {
  char fill = 'a';
  while (size > 0) {
    std::size_t n = std::min<std::size_t>(size, 20'002);
    if (size - n == 1) {
      --n;
    }
    lines.push_back(std::string(n - 2, fill));
    bytes += lines.back() + "\r\n";
    size -= n;
    fill = fill == 'z' ? 'a' : static_cast<char>(fill + 1);
  }
}

// ---- Line reader -------------------------------------------------------------

TEST(TextFilesLineTest, ReadingALineWhenNothingIsLeftFailsWith62) {
  for (const std::string& bytes : {"A\r\n"s, "A\x1Az\r\n"s, ""s}) {
    SCOPED_TRACE(bytes);
    Bench b;
    b.host.put("T.TXT", bytes);
    b.files.open("T.TXT", 1, Mode::input);
    if (!bytes.empty()) {
      EXPECT_EQ(b.files.read_line(1), "A");
    }
    EXPECT_TRUE(b.files.at_end(1));
    EXPECT_EQ(failure_of([&] { b.files.read_line(1); }), 62);
    EXPECT_TRUE(b.files.at_end(1)); // once at the end, it stays there
  }
}

TEST_F(TextFilesTest, LineOf32766BytesIsReadAndOneOf32767FailsWith5) {
  host.put("T.TXT", std::string(32'766, 'x') + "\r\n" + std::string(32'767, 'y') + "\r\n");
  files.open("T.TXT", 1, Mode::input);
  EXPECT_EQ(files.read_line(1), std::string(32'766, 'x'));
  std::optional<zorvin::RunFailure> failure = failure_from([&] { files.read_line(1); });
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->number, 5);
  EXPECT_EQ(failure->file, "T.TXT");
}

// The reader fetches files in blocks; each case puts a line end, a kept CR or
// a Ctrl-Z exactly at a boundary, for every block size a reader might use.
TEST(TextFilesLineTest, LinesAreReadAcrossReadBlockBoundaries) {
  struct Case {
    const char* name;
    std::size_t before; // bytes of the case that stand before the boundary
    std::string bytes;
    Lines lines;
  };
  const Case cases[] = {
      {"a line straddling the boundary", 3, "abcdef\r\n", {"abcdef"}},
      {"CR before the boundary, its LF after it", 6, "ccccc\r\ntail\r\n", {"ccccc", "tail"}},
      {"LF before the boundary, the kept CR after it", 6, "ccccc\n\rd\r\n", {"ccccc\n\rd"}},
      {"Ctrl-Z right after the boundary", 5, "ccccc\x1Ajunk\r\n", {"ccccc"}},
  };
  for (std::size_t boundary = 512; boundary <= 256 * 1024; boundary *= 2) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::to_string(boundary) + ": " + c.name);
      std::string bytes;
      Lines expected;
      add_filler(boundary - c.before, bytes, expected);
      ASSERT_EQ(bytes.size(), boundary - c.before);
      bytes += c.bytes;
      expected.insert(expected.end(), c.lines.begin(), c.lines.end());
      Bench b;
      EXPECT_EQ(b.read_lines(bytes), expected);
    }
  }
}

// ---- Copying lines -----------------------------------------------------------

struct CopyResult {
  std::string bytes;
  std::uint64_t lines = 0;
  int failure = 0;
};

// Copies IN.TXT to OUT.TXT twice, reading it again from its start as the
// fan-out does, by copy_lines or by write_line(read_line) repeated, leaving
// out the lines drop holds true for when it is given.
CopyResult copy_twice(const std::string& bytes, std::uint64_t max_lines, bool bulk,
                      TextFiles::LineTest drop) {
  Bench b;
  b.host.put("IN.TXT", bytes);
  CopyResult result;
  result.failure = failure_of([&] {
    b.files.open("OUT.TXT", 2, Mode::output);
    for (int pass = 0; pass < 2; ++pass) {
      b.files.open("IN.TXT", 3, Mode::input);
      if (bulk) {
        result.lines += b.files.copy_lines(3, 2, max_lines, {}, drop);
      } else {
        for (std::uint64_t n = 0; n < max_lines && !b.files.at_end(3); ++n) {
          std::string line = b.files.read_line(3);
          if (drop == nullptr || !drop(line)) {
            b.files.write_line(2, line);
          }
          ++result.lines;
        }
      }
      b.files.close(3);
    }
  });
  EXPECT_EQ(failure_of([&] { b.files.close_all(); }), 0);
  result.bytes = b.host.bytes("OUT.TXT");
  return result;
}

TEST(TextFilesCopyTest, CopyLinesGivesWhatReadLineAndWriteLineGive) {
  struct Row {
    const char* name;
    std::string bytes;
  };
  auto filled = [](std::size_t size, const std::string& rest) {
    std::string bytes;
    Lines lines;
    add_filler(size, bytes, lines);
    return bytes + rest;
  };
  const Row rows[] = {
      {"plain lines", "ONE\r\nTWO\r\nTHREE\r\n"},
      {"every kind of line end", "A\rB\r\nC\nD\r\n\0E\r\nF\n\rG\r\nplain\r\n\r\rH\r\n"s},
      {"a last line without terminator", "A\r\nB"},
      {"empty lines", "\r\n\r\n\r\n"},
      {"Ctrl-Z inside a line", "A\r\nB\r\nC\x1Az\r\n"},
      {"Ctrl-Z first", "\x1Az\r\n"},
      {"an empty file", ""},
      {"the longest line", std::string(32'766, 'x') + "\r\nB\r\n"},
      {"a line one byte too long among plain ones",
       "A\r\n" + std::string(32'767, 'y') + "\r\nB\r\n"},
      {"several blocks of plain lines", filled(600'000, "LAST\r\n")},
      {"CR LF split at 64 KiB", filled(64 * 1024 - 3, "c\r\nX\r\n")},
      {"CR LF split at 128 KiB", filled(128 * 1024 - 3, "c\r\nX\r\n")},
      {"LF and kept CR split at 128 KiB", filled(128 * 1024 - 3, "c\n\rX\r\n")},
  };
  // Empty lines and lines that begin with a B, among them the filler of the
  // second 20,000 bytes: dropped at a file's start and end, and within a block.
  TextFiles::LineTest drop_b = [](std::string_view line) {
    return line.empty() || line[0] == 'B' || line[0] == 'b';
  };
  for (const Row& row : rows) {
    for (std::uint64_t max_lines : {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{2},
                                    std::uint64_t{3}, std::uint64_t{1'000'000}}) {
      for (TextFiles::LineTest drop : {TextFiles::LineTest{}, drop_b}) {
        SCOPED_TRACE(std::string(row.name) + ", at most " + std::to_string(max_lines) +
                     (drop ? ", some dropped" : ""));
        CopyResult expected = copy_twice(row.bytes, max_lines, false, drop);
        CopyResult copied = copy_twice(row.bytes, max_lines, true, drop);
        EXPECT_EQ(copied.failure, expected.failure);
        EXPECT_TRUE(copied.bytes == expected.bytes)
            << "copied " << copied.bytes.size() << " bytes, expected " << expected.bytes.size();
        if (expected.failure == 0) {
          EXPECT_EQ(copied.lines, expected.lines);
        }
      }
    }
  }
}

// ---- Field reader ------------------------------------------------------------

TEST(TextFilesFieldTest, ReadingAFieldWhenOnlyBlanksAreLeftFailsWith62) {
  struct Row {
    const char* name;
    std::string bytes;
    int fields_before;
  };
  const Row rows[] = {
      {"empty file", "", 0},
      {"blanks only", "    ", 0},
      {"blanks after the last field", "A,    ", 1},
      {"blanks before Ctrl-Z", "  \x1Az", 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Bench b;
    b.host.put("T.TXT", row.bytes);
    b.files.open("T.TXT", 1, Mode::input);
    for (int i = 0; i < row.fields_before; ++i) {
      b.files.read_field(1);
    }
    EXPECT_EQ(failure_of([&] { b.files.read_field(1); }), 62);
  }
}

// ---- Channels ----------------------------------------------------------------

TEST_F(TextFilesTest, ChannelOutsideTheTableOrNotOpenFailsWith52) {
  host.put("T.TXT", "A\r\n");
  const std::pair<const char*, std::function<void()>> rows[] = {
      {"open channel 0", [&] { files.open("T.TXT", 0, Mode::input); }},
      {"open channel 256", [&] { files.open("T.TXT", 256, Mode::input); }},
      {"open with an empty name", [&] { files.open("", 1, Mode::input); }},
      {"read_line", [&] { files.read_line(5); }},
      {"read_field", [&] { files.read_field(5); }},
      {"at_end", [&] { files.at_end(5); }},
      {"length", [&] { files.length(5); }},
      {"write_text", [&] { files.write_text(5, "x"); }},
      {"write_line", [&] { files.write_line(5, "x"); }},
  };
  for (const auto& [name, action] : rows) {
    SCOPED_TRACE(name);
    EXPECT_EQ(failure_of(action), 52);
  }
  EXPECT_EQ(host.open_handles(), 0u);
}

TEST_F(TextFilesTest, ClosingAChannelThatIsNotOpenIsSilent) {
  EXPECT_EQ(failure_of([&] { files.close(7); }), 0);
  files.open("T.TXT", 7, Mode::output);
  files.close(7);
  EXPECT_EQ(failure_of([&] { files.close(7); }), 0);
  EXPECT_EQ(failure_of([&] { files.close_all(); }), 0);
  EXPECT_EQ(host.open_handles(), 0u);
}

TEST_F(TextFilesTest, OpeningAnOpenChannelFailsWith55) {
  host.put("A.TXT", "");
  host.put("B.TXT", "B\r\n");
  files.open("A.TXT", 1, Mode::input);
  EXPECT_EQ(failure_of([&] { files.open("B.TXT", 1, Mode::input); }), 55);
  EXPECT_TRUE(files.at_end(1)); // still A.TXT, which is empty
}

TEST(TextFilesChannelTest, SameFileOnTwoChannelsOnlyWhenBothAreInput) {
  struct Row {
    const char* name;
    Mode first;
    Mode second;
    const char* second_name;
    int expected;
  };
  const Row rows[] = {
      {"input and input", Mode::input, Mode::input, "T.TXT", 0},
      {"input then output", Mode::input, Mode::output, "T.TXT", 55},
      {"input then append", Mode::input, Mode::append, "T.TXT", 55},
      {"output then input", Mode::output, Mode::input, "T.TXT", 55},
      {"append then append", Mode::append, Mode::append, "T.TXT", 55},
      {"the same file in another spelling", Mode::output, Mode::output, "c:.\\t.txt", 55},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Bench b;
    b.host.put("T.TXT", "A\r\n");
    b.files.open("T.TXT", 1, row.first);
    EXPECT_EQ(failure_of([&] { b.files.open(row.second_name, 2, row.second); }), row.expected);
    b.files.close_all();
    EXPECT_EQ(b.host.open_handles(), 0u);
  }
}

TEST_F(TextFilesTest, OpeningAMissingFileForInputFailsWith53NamingIt) {
  std::optional<zorvin::RunFailure> failure =
      failure_from([&] { files.open("zorvin.txt", 1, Mode::input); });
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->number, 53);
  EXPECT_EQ(failure->file, "ZORVIN.TXT");
  EXPECT_FALSE(files.is_open(1));
  EXPECT_FALSE(host.exists("ZORVIN.TXT"));
}

TEST_F(TextFilesTest, FilesAreFoundWhateverTheLetterCaseOfTheirHostName) {
  host.put("d_serv01.in", "SP ZORVIN <ABC123\r\n");
  host.put("mail.in", "OLD\r\n");
  files.open("D_SERV01.IN", 1, Mode::input);
  EXPECT_EQ(files.read_line(1), "SP ZORVIN <ABC123");
  files.open("MAIL.IN", 2, Mode::append);
  files.write_line(2, "NEW");
  files.close_all();
  EXPECT_EQ(host.bytes("mail.in"), "OLD\r\nNEW\r\n");
  EXPECT_FALSE(host.exists("MAIL.IN"));
}

TEST_F(TextFilesTest, WrongDirectionFailsWith54Or62) {
  host.put("IN.TXT", "A\r\n");
  files.open("IN.TXT", 1, Mode::input);
  files.open("OUT.TXT", 2, Mode::output);
  files.open("APP.TXT", 3, Mode::append);
  const std::tuple<const char*, std::function<void()>, int> rows[] = {
      {"write_text to input", [&] { files.write_text(1, "x"); }, 54},
      {"write_line to input", [&] { files.write_line(1, "x"); }, 54},
      {"at_end on output", [&] { files.at_end(2); }, 54},
      {"at_end on append", [&] { files.at_end(3); }, 54},
      {"read_line from output", [&] { files.read_line(2); }, 62},
      {"read_field from append", [&] { files.read_field(3); }, 62},
  };
  for (const auto& [name, action, expected] : rows) {
    SCOPED_TRACE(name);
    EXPECT_EQ(failure_of(action), expected);
  }
  files.close_all();
  EXPECT_EQ(host.bytes("IN.TXT"), "A\r\n");
}

TEST_F(TextFilesTest, LengthIncludesPendingOutput) {
  host.put("T.TXT", "OLD CONTENT");
  files.open("T.TXT", 1, Mode::output);
  EXPECT_EQ(files.length(1), 0u);
  files.write_text(1, "ABC");
  EXPECT_EQ(files.length(1), 3u);
  files.write_line(1, "D");
  EXPECT_EQ(files.length(1), 6u);
  EXPECT_EQ(host.bytes("T.TXT"), "ABCD\r\n");
}

TEST_F(TextFilesTest, WritingStoresEveryByteUnchangedAndAddsNoCtrlZ) {
  files.open("T.TXT", 1, Mode::output);
  files.write_text(1, "A\x1A\t");
  files.write_line(1, "B\rC\nD");
  files.write_line(1, "");
  files.close_all();
  EXPECT_EQ(host.bytes("T.TXT"), "A\x1A\tB\rC\nD\r\n\r\n");
}

TEST_F(TextFilesTest, OpeningForOutputCreatesOrEmptiesTheFile) {
  host.put("OLD.TXT", "OLD");
  files.open("OLD.TXT", 1, Mode::output);
  files.open("NEW.TXT", 2, Mode::output);
  files.close_all();
  EXPECT_EQ(host.names(), (std::vector<std::string>{"NEW.TXT", "OLD.TXT"}));
  EXPECT_EQ(host.bytes("OLD.TXT"), "");
  EXPECT_EQ(host.bytes("NEW.TXT"), "");
}

TEST_F(TextFilesTest, ReadingAFileAgainAfterWritingItSeesWhatWasWritten) {
  files.open("W.TXT", 3, Mode::output);
  files.write_line(3, "ONE");
  files.close(3);
  files.open("W.TXT", 3, Mode::append);
  files.write_line(3, "TWO");
  files.close(3);
  files.open("W.TXT", 4, Mode::input);
  EXPECT_EQ(files.read_line(4), "ONE");
  EXPECT_EQ(files.read_line(4), "TWO");
  EXPECT_TRUE(files.at_end(4));
  files.close(4);
  files.open("W.TXT", 3, Mode::output);
  files.write_line(3, "NEW");
  files.close(3);
  files.open("W.TXT", 4, Mode::input);
  EXPECT_EQ(files.read_line(4), "NEW");
  EXPECT_TRUE(files.at_end(4));
  files.close_all();
  EXPECT_EQ(host.bytes("W.TXT"), "NEW\r\n");
  EXPECT_EQ(host.open_handles(), 0u);
}

TEST(TextFilesAppendTest, AppendWritesOverACtrlZInTheLast128Bytes) {
  struct Row {
    const char* name;
    std::optional<std::string> original; // nothing: no file
    std::string text;
    std::string expected;
  };
  const std::string x127(127, 'x');
  const std::string x128(128, 'x');
  const Row rows[] = {
      {"a missing file is created", std::nullopt, "N", "N"},
      {"no Ctrl-Z: written at the end", "AB\r\n", "C", "AB\r\nC"},
      {"the Ctrl-Z is overwritten, the bytes after it kept", "AB\x1Axyz", "1", "AB1xyz"},
      {"a longer text runs past the old end", "AB\x1Axy", "1234", "AB1234"},
      {"the first Ctrl-Z of the window counts", "A\x1Ag\x1A", "Z", "AZg\x1A"},
      {"a Ctrl-Z exactly 128 bytes from the end", "\x1A" + x127, "N", "N" + x127},
      {"a Ctrl-Z 129 bytes from the end is ignored", "\x1A" + x128, "N", "\x1A" + x128 + "N"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Bench b;
    if (row.original) {
      b.host.put("MAIL.IN", *row.original);
    }
    b.files.open("MAIL.IN", 2, Mode::append);
    b.files.write_text(2, row.text);
    b.files.close_all();
    EXPECT_EQ(b.host.bytes("MAIL.IN"), row.expected);
  }
}

TEST_F(TextFilesTest, AppendingAgainAfterWritingACtrlZStartsAtIt) {
  files.open("W.TXT", 3, Mode::output);
  files.write_line(3, "ONE\x1A");
  files.close(3);
  files.open("W.TXT", 3, Mode::append);
  files.write_line(3, "TWO");
  files.close_all();
  EXPECT_EQ(host.bytes("W.TXT"), "ONETWO\r\n");

  // The same when the bytes went out to the file before the close: only a
  // 0x1A among the last 128 bytes counts.
  const std::size_t block = 128 * 1024;
  const std::string x(block, 'x');
  struct Row {
    const char* name;
    std::string written;
    std::string expected;
  };
  const Row rows[] = {
      {"a Ctrl-Z 10 bytes from the end, written out", x.substr(10) + "\x1A" + x.substr(0, 9),
       x.substr(10) + "TWO\r\n" + x.substr(0, 5)},
      {"a Ctrl-Z 200 bytes from the end, written out", x.substr(200) + "\x1A" + x.substr(0, 199),
       x.substr(200) + "\x1A" + x.substr(0, 199) + "TWO\r\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Bench b;
    b.files.open("W.TXT", 3, Mode::output);
    b.files.write_text(3, row.written);
    b.files.close(3);
    b.files.open("W.TXT", 3, Mode::append);
    b.files.write_line(3, "TWO");
    b.files.close_all();
    EXPECT_EQ(b.host.bytes("W.TXT"), row.expected);
  }
}

// ---- Deleting ----------------------------------------------------------------

TEST(TextFilesDeleteTest, DeleteFilesRemovesEveryVisibleMatch) {
  struct Row {
    const char* pattern;
    std::vector<std::string> left;
  };
  // Besides the four visible files, a dot file, a name that is not 8.3 and a
  // directory: none of them ever matches.
  const std::vector<std::string> invisible = {".x.ddr", "longname1.ddr"};
  const Row rows[] = {
      {"*.DDR", {"C.TXT", "NOEXT"}},
      {"*", {"A.DDR", "C.TXT", "b.ddr"}},
      {"*.*", {}},
      {"?.TXT", {"A.DDR", "NOEXT", "b.ddr"}},
      {"?.DD?", {"C.TXT", "NOEXT"}},
      {"c.txt", {"A.DDR", "NOEXT", "b.ddr"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.pattern);
    Bench b;
    for (const char* name : {"A.DDR", "b.ddr", "C.TXT", "NOEXT"}) {
      b.host.put(name, "x");
    }
    for (const std::string& name : invisible) {
      b.host.put(name, "x");
    }
    b.host.make_directory("D.DDR");
    b.files.delete_files(row.pattern);
    std::vector<std::string> expected = invisible;
    expected.insert(expected.end(), row.left.begin(), row.left.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(b.host.names(), expected);
    EXPECT_TRUE(b.host.entry_info(zorvin::k_here, "D.DDR").ok());
  }
}

TEST_F(TextFilesTest, DeleteFilesWithoutAMatchFailsWith53) {
  host.put("CX2SA.DIR", "x");
  host.put("LONGNAME1.DDR", "x");
  host.make_directory("SUB.DDR");
  for (const char* pattern : {"*.DDR", "MISSING.TXT", "?_SERV??.IN", "SUB.DDR"}) {
    SCOPED_TRACE(pattern);
    EXPECT_EQ(failure_of([&] { files.delete_files(pattern); }), 53);
  }
  EXPECT_EQ(host.names(), (std::vector<std::string>{"CX2SA.DIR", "LONGNAME1.DDR"}));
}

TEST_F(TextFilesTest, DeletingAFileThatIsOpenFailsWith55AfterEarlierMatches) {
  host.put("A.DDR", "x");
  host.put("B.DDR", "x");
  host.put("C.DDR", "x");
  files.open("B.DDR", 1, Mode::input);
  std::optional<zorvin::RunFailure> failure = failure_from([&] { files.delete_files("*.DDR"); });
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->number, 55);
  EXPECT_EQ(failure->file, "B.DDR");
  EXPECT_EQ(host.names(), (std::vector<std::string>{"B.DDR", "C.DDR"}));
}

TEST_F(TextFilesTest, DeletingAFileThatWasReadAndClosedRemovesIt) {
  host.put("CX2SA.DDR", "D_SERV01\r\n");
  files.open("CX2SA.DDR", 1, Mode::input);
  EXPECT_EQ(files.read_field(1), "D_SERV01");
  EXPECT_TRUE(files.at_end(1));
  files.close(1);
  files.delete_files("*.DDR");
  EXPECT_FALSE(host.exists("CX2SA.DDR"));
  EXPECT_EQ(host.open_handles(), 0u);
  EXPECT_EQ(failure_of([&] { files.open("CX2SA.DDR", 1, Mode::input); }), 53);
}

TEST(TextFilesDeleteTest, RefusedDeletionFailsWith75AnyOtherWith53) {
  struct Row {
    const char* name;
    int error;
    int expected;
  };
  const Row rows[] = {
      {"permission refused", EACCES, 75},
      {"operation not permitted", EPERM, 75},
      {"device error", EIO, 53},
      {"already gone", ENOENT, 53},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Bench b;
    b.host.put("CX2SA.DDR", "x");
    b.host.add_fault(fault_on(HostOp::remove, "CX2SA.DDR", row.error));
    std::optional<zorvin::RunFailure> failure =
        failure_from([&] { b.files.delete_files("*.DDR"); });
    EXPECT_EQ(unfired_faults(b.host), "");
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->number, row.expected);
    EXPECT_EQ(failure->file, "CX2SA.DDR");
  }
}

// ---- Whole blocks --------------------------------------------------------------

TEST_F(TextFilesTest, DiskFullOnAWriteClosesTheChannel) {
  host.put("OUT.TXT", "OLD\r\n");
  files.open("OUT.TXT", 4, Mode::append);
  files.write_line(4, "A");
  host.set_capacity(100);
  // Longer than any output buffer, so that the write itself reaches the disk.
  EXPECT_EQ(failure_of([&] { files.write_line(4, std::string(1'000'000, 'x')); }), 61);
  EXPECT_FALSE(files.is_open(4));
  EXPECT_EQ(host.open_handles(), 0u);
  EXPECT_EQ(host.bytes("OUT.TXT").substr(0, 8), "OLD\r\nA\r\n");
}

TEST_F(TextFilesTest, OtherWriteFailureLeavesTheChannelOpenUntilItIsClosed) {
  host.put("OUT.TXT", "OLD\r\n");
  files.open("OUT.TXT", 4, Mode::append);
  files.write_line(4, "A");
  host.add_fault(fault_at(host.operation_count() + 1, EIO, 3));
  EXPECT_EQ(failure_of([&] { files.length(4); }), 57);
  EXPECT_EQ(unfired_faults(host), "");
  EXPECT_TRUE(files.is_open(4));
  files.close_all();
  // What the host did not take is never written again.
  EXPECT_EQ(host.bytes("OUT.TXT"), "OLD\r\nA\r\n");
  EXPECT_EQ(host.open_handles(), 0u);
}

TEST(TextFilesEntryTest, NamesTakenByAnotherKindOfEntryAreRefusedWith75) {
  struct Row {
    const char* name;
    std::function<void(MemoryHost&)> lay_out;
    Mode mode;
    int refusal;
  };
  const Row rows[] = {
      {"a link under the exact name",
       [](MemoryHost& h) { h.put_entry("MAIL.IN", zorvin::EntryKind::symlink); }, Mode::append,
       zorvin::k_refused_symlink},
      {"a link under another spelling",
       [](MemoryHost& h) { h.put_entry("mail.in", zorvin::EntryKind::symlink); }, Mode::output,
       zorvin::k_refused_symlink},
      {"a FIFO, read", [](MemoryHost& h) { h.put_entry("ZORVIN.TXT", zorvin::EntryKind::fifo); },
       Mode::input, zorvin::k_refused_fifo},
      {"a directory", [](MemoryHost& h) { h.make_directory("ANEXO.2SA"); }, Mode::output,
       zorvin::k_refused_directory},
      {"a second link to another file",
       [](MemoryHost& h) {
         h.put("MAIL.IN", "QUEUE");
         h.link("MAIL.IN", "DESTINO.2SA");
       },
       Mode::output, zorvin::k_refused_links},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Bench b;
    row.lay_out(b.host);
    std::string name = row.refusal == zorvin::k_refused_links       ? "DESTINO.2SA"
                       : row.refusal == zorvin::k_refused_fifo      ? "ZORVIN.TXT"
                       : row.refusal == zorvin::k_refused_directory ? "ANEXO.2SA"
                                                                    : "MAIL.IN";
    std::optional<zorvin::RunFailure> failure =
        failure_from([&] { b.files.open(name, 1, row.mode); });
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->number, 75);
    EXPECT_EQ(failure->file, name);
    EXPECT_EQ(failure->host_error, row.refusal);
    EXPECT_EQ(b.host.open_handles(), 0u);
  }
}

TEST_F(TextFilesTest, EntriesOfAnotherKindAreNeverMatchedByADeletion) {
  host.put("A.DDR", "x");
  host.put_entry("B.DDR", zorvin::EntryKind::symlink);
  host.make_directory("C.DDR");
  files.delete_files("*.DDR");
  EXPECT_FALSE(host.exists("A.DDR"));
  EXPECT_EQ(host.entry_info(zorvin::k_here, "B.DDR").value.kind, zorvin::EntryKind::symlink);
  EXPECT_EQ(failure_of([&] { files.delete_files("B.DDR"); }), 53); // invisible: not found
}

TEST_F(TextFilesTest, MeasureLinesCountsAsTheLineReaderReads) {
  host.put("T.TXT", "E\r\nABC\r\nD\nE\r\nlast");
  files.open("T.TXT", 1, Mode::input);
  TextFiles::Measure measure = files.measure_lines(1);
  EXPECT_EQ(measure.lines, 4u);
  EXPECT_EQ(measure.bytes, 1u + 3u + 3u + 4u);
  EXPECT_TRUE(files.at_end(1));
}

} // namespace
