/*
 * Runs DOS directory commands against an in-memory host and reads back the listing file that their
 * output is redirected to. Each test puts files on the host, passes a command line to the
 * interpreter together with a directory view over that host, and then checks the returned result,
 * the listing's lines or which files remain. Line positions matter throughout: five header lines
 * come first, so index 5 holds either the first entry or the message that nothing matched. The
 * failure tests also check that no partial or stale listing survives and that a target linked
 * elsewhere is refused.
 */
#include "dos/command_interpreter.h"

#include "faults.h"
#include "memory_host.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

using zorvin::run_builtin_command;
using zorvin::testing::fault_on;
using zorvin::testing::HostOp;
using zorvin::testing::MemoryHost;

namespace {

constexpr char k_listing_command[] = "DIR ?_serv??.IN>CX2SA.DIR";

class CommandInterpreterTest : public ::testing::Test {
protected:
  // The lines of the listing file; each must end in CR LF.
  std::vector<std::string> listing_lines() {
    std::string bytes = host.bytes("CX2SA.DIR");
    std::vector<std::string> lines;
    std::size_t start = 0;
    // Each step resumes two bytes past the CR it found. For "A\r\nB\r\n", start goes 0, 3, 6 and
    // ends equal to the size; an unterminated last line would leave start short of it and fail the
    // check below.
    for (std::size_t end; (end = bytes.find("\r\n", start)) != std::string::npos; start = end + 2) {
      lines.push_back(bytes.substr(start, end - start));
    }
    EXPECT_EQ(start, bytes.size()) << "listing does not end in CR LF";
    return lines;
  }

  // Must stay declared before dir, which is constructed from it: members are initialised in
  // declaration order.
  MemoryHost host;
  zorvin::DosDirectory dir{host};
};

TEST_F(CommandInterpreterTest, ListsMatchingFilesOldestFirstAfterFiveHeaderLines) {
  host.put("W_SERV02.IN", "x", 100);
  host.put("d_serv07.in", "x", 200); // ties with W_SERV07.IN: ordered by upper-case name
  host.put("W_SERV07.IN", "x", 200);
  host.put("d_serv01.in", "x", 300);
  host.put("A_SERV.IN", "xx", 400);
  host.put("MAIL.IN", "x", 50);       // does not match
  host.put("D_SERV123.IN", "x", 10);  // not an 8.3 name
  host.put(".D_SERV9.IN", "x", 10);   // dot file
  host.make_directory("D_SERV08.IN"); // a directory
  ASSERT_TRUE(run_builtin_command(host, dir, k_listing_command).known);
  std::vector<std::string> lines = listing_lines();
  // Times 100, 200, 200, 300, 400 give this order, and D sorts before W in the tie. A_SERV also
  // matches, since the trailing question marks may stand for no character, and its six letters are
  // padded to eight.
  const std::vector<std::string> bases = {"W_SERV02", "D_SERV07", "W_SERV07", "D_SERV01",
                                          "A_SERV  "};
  // Twelve lines in all: headers at 0 to 4, entries at 5 to 9, and the two closing lines at 10 and
  // 11.
  ASSERT_EQ(lines.size(), 5 + bases.size() + 2);
  for (std::size_t i = 0; i < bases.size(); ++i) {
    SCOPED_TRACE(bases[i]);
    EXPECT_EQ(lines[5 + i].substr(0, 8), bases[i]);
    EXPECT_GT(lines[5 + i].size(), 8u);
  }
  // The count and free-space lines begin with blanks, so no line after the
  // entries can pass for a request.
  EXPECT_EQ(lines[10].substr(0, 1), " ");
  EXPECT_EQ(lines[11].substr(0, 1), " ");
  for (std::size_t i = 0; i < 5; ++i) {
    for (const std::string& base : bases) {
      EXPECT_EQ(lines[i].find(base), std::string::npos) << "header line " << i + 1;
    }
  }
}

TEST_F(CommandInterpreterTest, OneRequestMakesMoreThanTenBytesFromTheSixthLineOn) {
  host.put("D_SERV1.IN", "x");
  ASSERT_TRUE(run_builtin_command(host, dir, k_listing_command).known);
  std::vector<std::string> lines = listing_lines();
  ASSERT_GE(lines.size(), 7u);
  EXPECT_EQ(lines[5].substr(0, 8), "D_SERV1 ");
}

TEST_F(CommandInterpreterTest, NoMatchGivesFileNotFoundAsTheSixthAndLastLine) {
  host.put("MAIL.IN", "x");
  // Nine characters before the dot, one more than an 8.3 name allows, so this file must not count
  // as a match.
  host.put("d_serv123.in", "x");
  ASSERT_TRUE(run_builtin_command(host, dir, k_listing_command).known);
  std::vector<std::string> lines = listing_lines();
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[5], "File not found");
}

TEST_F(CommandInterpreterTest, RedirectionReplacesAStaleListing) {
  // Far longer than the new listing, so bytes left over from it would show up in the last line or
  // the CR LF check.
  host.put("CX2SA.DIR", std::string(5'000, 'z'));
  ASSERT_TRUE(run_builtin_command(host, dir, "dir ?_SERV??.IN > cx2sa.dir").known);
  EXPECT_EQ(host.names(), std::vector<std::string>{"CX2SA.DIR"});
  EXPECT_EQ(listing_lines().back(), "File not found");
}

TEST_F(CommandInterpreterTest, ListingThatCannotBeMadeOrWrittenWholeIsRemoved) {
  struct Row {
    const char* name;
    MemoryHost::Fault fault;
  };
  const Row rows[] = {
      {"write fails", fault_on(HostOp::write, "CX2SA.DIR", EIO, 10)},
      {"disk full", fault_on(HostOp::write, "CX2SA.DIR", ENOSPC)},
      {"close fails", fault_on(HostOp::close, "CX2SA.DIR", EIO)},
      {"directory cannot be read", fault_on(HostOp::list, "", EIO)},
      {"entry cannot be examined", fault_on(HostOp::info, "D_SERV1.IN", EIO)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    host = MemoryHost();
    // A view that had already scanned might answer without asking the host again, and the list
    // fault would then never fire.
    zorvin::DosDirectory fresh{host}; // nothing scanned yet
    host.put("D_SERV1.IN", "x");
    host.put("CX2SA.DIR", "stale");
    host.add_fault(row.fault);
    ASSERT_TRUE(run_builtin_command(host, fresh, k_listing_command).known);
    // Proves the fault was really reached; otherwise the row would not have tested the failure it
    // names.
    EXPECT_EQ(zorvin::testing::unfired_faults(host), "");
    EXPECT_FALSE(host.exists("CX2SA.DIR"));
    EXPECT_EQ(host.open_handles(), 0u);
  }
}

TEST_F(CommandInterpreterTest, OnlyTheDirectoryCommandIsKnown) {
  EXPECT_FALSE(run_builtin_command(host, dir, "COPY A.IN B.IN").known);
  // The command word has to match whole, not just by its first three letters, and an unknown
  // command must not create its redirection target.
  EXPECT_FALSE(run_builtin_command(host, dir, "DIRX >CX2SA.DIR").known);
  EXPECT_FALSE(host.exists("CX2SA.DIR"));
  EXPECT_TRUE(run_builtin_command(host, dir, "Dir >CX2SA.DIR").known);
  EXPECT_TRUE(host.exists("CX2SA.DIR"));
}

// The listing is never written through a link or into a file that is also
// someone else's, and the entry is left as it is.
TEST_F(CommandInterpreterTest, ATargetThatIsNotTheProgramsOwnIsRefused) {
  host.put("OUTSIDE.TXT", "someone else's");
  // Both names now share one file, so anything written to the listing would show in OUTSIDE.TXT.
  host.link("OUTSIDE.TXT", "CX2SA.DIR");
  zorvin::BuiltinResult result = run_builtin_command(host, dir, k_listing_command);
  EXPECT_EQ(result.refusal, zorvin::k_refused_links);
  EXPECT_EQ(result.target, "CX2SA.DIR");
  EXPECT_EQ(host.bytes("OUTSIDE.TXT"), "someone else's");

  MemoryHost other;
  other.put_entry("cx2sa.dir", zorvin::EntryKind::symlink);
  zorvin::DosDirectory other_dir(other);
  EXPECT_EQ(run_builtin_command(other, other_dir, k_listing_command).refusal,
            zorvin::k_refused_symlink);
  EXPECT_EQ(other.names(), std::vector<std::string>{});
}

} // namespace
