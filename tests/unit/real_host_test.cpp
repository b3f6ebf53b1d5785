/*
 * Runs RealHost against real files, links, FIFOs, locks and programs, and checks the outcome with
 * direct system calls as well as through the host. The fixture gives each test a scratch directory
 * and makes it current for both the process and the host, so a relative name means the same entry
 * to both. Calls report 0 for success, or an errno value or k_refused_ code; those that also yield
 * something return a HostResult, whose value counts only when ok. Working directory, environment
 * and standard input belong to the whole process, so these tests cannot run side by side in one
 * process.
 */
#include "host/real_host.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using zorvin::EntryKind;
using zorvin::HostOpen;
using zorvin::RealHost;

namespace {

// Runs each test in a fresh directory of its own, made the working directory
// for the test and removed afterwards (kept when the test failed).
class RealHostTest : public ::testing::Test {
protected:
  // The old directory is recorded before anything changes, because TearDown needs it to get back.
  // A failed ASSERT here skips the test body, but TearDown still runs.
  void SetUp() override {
    char cwd[PATH_MAX];
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    m_previous = cwd;
    const char* tmp = std::getenv("TMPDIR");
    // An unset and an empty TMPDIR both fall back to /tmp. The string is not const because mkdtemp
    // writes the chosen name over the six X characters.
    std::string pattern =
        std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/zorvin-real-host-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    m_scratch = pattern;
    ASSERT_EQ(::chdir(m_scratch.c_str()), 0);
    // This has to follow chdir: "." would otherwise stand for the directory the tests were started
    // in.
    ASSERT_EQ(host.enter_directory("."), 0);
  }

  void TearDown() override {
    // Leaving comes before removing, so the process is never left standing in a deleted directory.
    // If it fails, the ASSERT returns and nothing is removed.
    ASSERT_EQ(::chdir(m_previous.c_str()), 0);
    if (HasFailure()) {
      std::cerr << "scratch directory kept: " << m_scratch << "\n";
    } else {
      std::string command = "rm -rf '" + m_scratch + "'";
      EXPECT_EQ(std::system(command.c_str()), 0);
    }
  }

  static void make_file(const std::string& name, const std::string& bytes) {
    // The temporary stream closes at the end of the statement, so the bytes are in the file before
    // the next host call. An existing file is emptied first.
    std::ofstream(name, std::ios::binary) << bytes;
  }
  // Reads by name through a stream of its own, independent of the host's handles and their
  // positions. A missing file also comes back as an empty string.
  static std::string file_bytes(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
  }
  // Reads from the handle's current position, so callers seek first when they want the whole file.
  // The small buffer forces several reads: "WORLD" comes as 4 bytes, then 1, then 0 for the end. A
  // failed read also ends the loop, so an error cannot keep it spinning.
  std::string read_all(int handle) {
    std::string bytes;
    char buffer[4];
    for (;;) {
      zorvin::HostResult<std::size_t> got = host.read_file(handle, buffer, sizeof buffer);
      EXPECT_TRUE(got.ok());
      if (!got.ok() || got.value == 0) {
        return bytes;
      }
      bytes.append(buffer, got.value);
    }
  }

  // The test framework builds a new fixture for each test, so no test inherits a host that another
  // one used.
  RealHost host;

private:
  std::string m_previous;
  std::string m_scratch;
};

TEST_F(RealHostTest, OpenModes) {
  EXPECT_EQ(host.open_file("MISSING.TXT", HostOpen::read).error, ENOENT);

  make_file("OLD.TXT", "OLD CONTENT");
  // Nothing is written before the close, so it is the opening itself that empties the file.
  zorvin::HostResult<int> replaced = host.open_file("OLD.TXT", HostOpen::replace);
  ASSERT_TRUE(replaced.ok());
  EXPECT_EQ(host.close_file(replaced.value), 0);
  EXPECT_EQ(file_bytes("OLD.TXT"), "");

  make_file("KEEP.TXT", "KEEP");
  zorvin::HostResult<int> updated = host.open_file("KEEP.TXT", HostOpen::update);
  ASSERT_TRUE(updated.ok());
  // An update handle can be read as well as written and starts at byte 0, which is why the whole
  // content comes back without a seek.
  EXPECT_EQ(read_all(updated.value), "KEEP");
  EXPECT_EQ(host.close_file(updated.value), 0);
  EXPECT_EQ(file_bytes("KEEP.TXT"), "KEEP");

  // All three modes must create a missing file. The unlink at the end of each pass makes the name
  // missing again for the next; only create_new then refuses a name that exists.
  for (HostOpen mode : {HostOpen::replace, HostOpen::update, HostOpen::create_new}) {
    zorvin::HostResult<int> created = host.open_file("NEW.TXT", mode);
    ASSERT_TRUE(created.ok());
    EXPECT_EQ(host.close_file(created.value), 0);
    EXPECT_EQ(::access("NEW.TXT", F_OK), 0);
    if (mode == HostOpen::create_new) {
      EXPECT_EQ(host.open_file("NEW.TXT", HostOpen::create_new).error, EEXIST);
    }
    ::unlink("NEW.TXT");
  }
  // A name that leads out of the directory is refused for its form, even in a mode that would
  // create the file.
  EXPECT_EQ(host.open_file("../OUTSIDE.TXT", HostOpen::replace).error, EINVAL);
}

// Only plain files of the directory itself are ever opened: the entry is
// refused, whatever it names, and nothing is written through it or waited on.
TEST_F(RealHostTest, EveryOtherKindOfEntryIsRefusedUntouched) {
  make_file("TARGET.TXT", "OUTSIDE");
  ASSERT_EQ(::symlink("TARGET.TXT", "LINK.TXT"), 0);
  ASSERT_EQ(::symlink("NOWHERE.TXT", "DANGLING.TXT"), 0);
  // Opening a FIFO in the ordinary way waits for the other end. Nobody opens it here, so a host
  // that waited would hang the test instead of failing it.
  ASSERT_EQ(::mkfifo("FIFO.TXT", 0666), 0);
  ASSERT_EQ(::mkdir("SUB.DIR", 0777), 0);
  // HARD.TXT and TARGET.TXT are now two names of one file, so a write through either would change
  // both.
  ASSERT_EQ(::link("TARGET.TXT", "HARD.TXT"), 0);
  struct Row {
    const char* name;
    int refusal;
    bool read_too; // refused for reading as well as for writing
  };
  const Row rows[] = {
      {"LINK.TXT", zorvin::k_refused_symlink, true},
      {"DANGLING.TXT", zorvin::k_refused_symlink, true},
      {"FIFO.TXT", zorvin::k_refused_fifo, true},
      {"SUB.DIR", zorvin::k_refused_directory, true},
      {"HARD.TXT", zorvin::k_refused_links, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Replace would empty TARGET.TXT if it were let through LINK.TXT or HARD.TXT, and would create
    // NOWHERE.TXT through DANGLING.TXT. The checks after the loop look for exactly that.
    for (HostOpen mode : {HostOpen::replace, HostOpen::update}) {
      EXPECT_EQ(host.open_file(row.name, mode).error, row.refusal);
    }
    zorvin::HostResult<int> read = host.open_file(row.name, HostOpen::read);
    if (row.read_too) {
      EXPECT_EQ(read.error, row.refusal);
    } else {
      ASSERT_TRUE(read.ok());
      host.close_file(read.value);
    }
    // The hard link is left out, so this test settles nothing about removing or touching one.
    if (row.refusal != zorvin::k_refused_links) {
      EXPECT_EQ(host.remove_file(row.name), row.refusal);
      EXPECT_EQ(host.touch_file(row.name), row.refusal);
    }
  }
  EXPECT_EQ(file_bytes("TARGET.TXT"), "OUTSIDE");
  EXPECT_NE(::access("NOWHERE.TXT", F_OK), 0);
  EXPECT_EQ(::access("FIFO.TXT", F_OK), 0);
  EXPECT_EQ(zorvin::refusal_text(zorvin::k_refused_symlink), "is a symbolic link");
}

TEST_F(RealHostTest, WriteReadSeekTruncateAndSync) {
  zorvin::HostResult<int> file = host.open_file("T.TXT", HostOpen::update);
  ASSERT_TRUE(file.ok());
  const int handle = file.value;
  // Reads and writes on the handle share one position, which stands at 11 after this write. That
  // is why a seek comes before each later read or write that needs another place.
  zorvin::HostResult<std::size_t> written = host.write_file(handle, "HELLO WORLD", 11);
  EXPECT_TRUE(written.ok());
  EXPECT_EQ(written.value, 11u);
  EXPECT_EQ(host.file_info(handle).value.size, 11u);
  EXPECT_EQ(host.sync_file(handle), 0);

  EXPECT_EQ(host.seek_file(handle, 6), 0);
  // "HELLO " takes bytes 0 to 5, so reading from 6 gives "WORLD".
  EXPECT_EQ(read_all(handle), "WORLD");
  EXPECT_EQ(host.seek_file(handle, 0), 0);
  // An update handle overwrites in place: one byte at 0 turns "HELLO WORLD" into "JELLO WORLD",
  // and the length stays 11.
  EXPECT_TRUE(host.write_file(handle, "J", 1).ok());
  EXPECT_EQ(host.seek_file(handle, 0), 0);
  EXPECT_EQ(read_all(handle), "JELLO WORLD");

  // Truncating leaves the position where it was.
  EXPECT_EQ(host.seek_file(handle, 2), 0);
  // From position 2, the five bytes left, "JELLO", still give "LLO". Had the cut moved the
  // position to the new end, the read would give nothing.
  EXPECT_EQ(host.truncate_file(handle, 5), 0);
  EXPECT_EQ(host.file_info(handle).value.size, 5u);
  EXPECT_EQ(read_all(handle), "LLO");
  EXPECT_EQ(host.close_file(handle), 0);
  EXPECT_EQ(file_bytes("T.TXT"), "JELLO");
  // A file's name is kept in its directory, so flushing the directory is a call apart from
  // sync_file, which works on a handle.
  EXPECT_EQ(host.sync_directory(), 0);
}

TEST_F(RealHostTest, EntryInfoGivesKindSizeTimesAndIdentity) {
  make_file("A.TXT", "12345");
  ASSERT_EQ(::mkdir("SUB", 0777), 0);
  ASSERT_EQ(::symlink("A.TXT", "LINK"), 0);
  zorvin::HostResult<zorvin::FileInfo> file = host.entry_info("A.TXT");
  ASSERT_TRUE(file.ok());
  EXPECT_EQ(file.value.kind, EntryKind::file);
  EXPECT_EQ(file.value.size, 5u);
  struct stat st {};
  ASSERT_EQ(::stat("A.TXT", &st), 0);
  // The seconds are widened to 64 bits before the multiplication, so the product in nanoseconds
  // fits whatever the width of the system's time type.
  EXPECT_EQ(file.value.mtime_ns,
            static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec);
  EXPECT_EQ(file.value.inode, st.st_ino);
  EXPECT_EQ(file.value.links, 1u);
  zorvin::HostResult<int> opened = host.open_file("A.TXT", HostOpen::read);
  ASSERT_TRUE(opened.ok());
  // One side is looked up through an open handle and the other by name, and both must be
  // recognised as the same file.
  EXPECT_TRUE(zorvin::same_file(host.file_info(opened.value).value, file.value));
  host.close_file(opened.value);
  EXPECT_EQ(host.entry_info("SUB").value.kind, EntryKind::directory);
  EXPECT_EQ(host.entry_info("LINK").value.kind, EntryKind::symlink); // the link, not its file
  EXPECT_EQ(host.entry_info("MISSING").error, ENOENT);
}

TEST_F(RealHostTest, ListDirectoryGivesEveryEntryWithItsOwnKind) {
  make_file("A.TXT", "x");
  make_file(".hidden", "x");
  ASSERT_EQ(::mkdir("SUB", 0777), 0);
  ASSERT_EQ(::symlink("A.TXT", "LINK.TXT"), 0);
  ASSERT_EQ(::symlink("SUB", "LINKDIR"), 0);
  ASSERT_EQ(::mkfifo("FIFO", 0666), 0);
  std::map<std::string, EntryKind> kinds;
  // Collecting into a map makes the order of listing irrelevant. The whole map is compared, so "."
  // or ".." among the entries would fail the test, as would LINKDIR reported as the directory it
  // points to.
  ASSERT_EQ(host.list_directory(
                [&](const std::string& name, EntryKind kind) { kinds.emplace(name, kind); }),
            0);
  const std::map<std::string, EntryKind> expected = {
      {".hidden", EntryKind::file},    {"A.TXT", EntryKind::file},
      {"FIFO", EntryKind::fifo},       {"LINK.TXT", EntryKind::symlink},
      {"LINKDIR", EntryKind::symlink}, {"SUB", EntryKind::directory},
  };
  EXPECT_EQ(kinds, expected);
}

TEST_F(RealHostTest, RemoveTouchAndHold) {
  make_file("A.TXT", "x");
  ASSERT_EQ(::mkdir("SUB", 0777), 0);
  EXPECT_EQ(host.remove_file("A.TXT"), 0);
  EXPECT_NE(::access("A.TXT", F_OK), 0);
  EXPECT_EQ(host.remove_file("A.TXT"), ENOENT);
  EXPECT_NE(host.remove_file("SUB"), 0);
  EXPECT_EQ(::access("SUB", F_OK), 0);

  make_file("OLD.IN", "request");
  // The old time leaves a gap of years, so the touch shows as later however coarse the file
  // system's clock is.
  ASSERT_EQ(::system("touch -d 2001-01-01 OLD.IN"), 0);
  std::int64_t before = host.entry_info("OLD.IN").value.mtime_ns;
  EXPECT_EQ(host.touch_file("OLD.IN"), 0);
  EXPECT_GT(host.entry_info("OLD.IN").value.mtime_ns, before);

  // The test never makes "hold" itself, so this call has to create it as well as move the file in
  // under its new name.
  EXPECT_EQ(host.hold_file("OLD.IN", "hold", "OLD.IN.1"), 0);
  EXPECT_NE(::access("OLD.IN", F_OK), 0);
  EXPECT_EQ(file_bytes("hold/OLD.IN.1"), "request");
  make_file("OLD.IN", "another");
  // A refused hold must leave both files as they were: the held one keeps "request", and the new
  // one stays in the working directory.
  EXPECT_EQ(host.hold_file("OLD.IN", "hold", "OLD.IN.1"), EEXIST); // nothing held is replaced
  EXPECT_EQ(file_bytes("hold/OLD.IN.1"), "request");
  EXPECT_EQ(file_bytes("OLD.IN"), "another");
}

// The one file outside: where it lies once links are followed, and a handle
// that reads it, appends at its end wherever it was read, and keeps a second
// hand-over into it waiting.
TEST_F(RealHostTest, TheFileOutsideLiesWhereItsLinksLead) {
  ASSERT_EQ(::mkdir("out", 0700), 0);
  ASSERT_EQ(::mkdir("elsewhere", 0700), 0);
  make_file("elsewhere/mail", "SP A\r\n/EX\r\n");
  // A relative link target is resolved from the directory that holds the link, so "../elsewhere"
  // starts from out.
  ASSERT_EQ(::symlink("../elsewhere/mail", "out/link"), 0);
  ASSERT_EQ(::symlink("../elsewhere/none", "out/dangling"), 0);
  // Directories are compared by inode because one directory can be reached by several paths. stat
  // follows links, so this gives the inode of what the path finally leads to.
  auto inode_of = [](const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return static_cast<std::uint64_t>(st.st_ino);
  };
  // The answer is the directory the file really lies in. An existing link leads to elsewhere, a
  // name not yet there belongs to out, and a name without a slash belongs to the current
  // directory.
  EXPECT_EQ(host.outside_directory_info("out/link").value.inode, inode_of("elsewhere"));
  EXPECT_EQ(host.outside_directory_info("out/new").value.inode, inode_of("out"));
  EXPECT_EQ(host.outside_directory_info("NEW.TXT").value.inode, inode_of("."));
  // A link to nothing is refused as a link, which keeps it apart from a path whose directory is
  // missing.
  EXPECT_EQ(host.outside_directory_info("out/dangling").error, zorvin::k_refused_symlink);
  EXPECT_EQ(host.outside_directory_info("missing/new").error, ENOENT);

  zorvin::HostResult<int> out = host.open_outside("out/link", zorvin::OutsideOpen::append);
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(host.seek_file(out.value, 0), 0);
  EXPECT_EQ(read_all(out.value), "SP A\r\n/EX\r\n");
  // The position is set to 2 on purpose. The 6 new bytes must still land after the 11 already
  // there, not over "SP A".
  EXPECT_EQ(host.seek_file(out.value, 2), 0);
  EXPECT_TRUE(host.write_file(out.value, "SP B\r\n", 6).ok());
  // flock locks belong to an open file description, not to a process, so a second open conflicts
  // with the host's handle even here. LOCK_NB turns the wait into an immediate -1.
  int other = ::open("elsewhere/mail", O_RDONLY);
  EXPECT_EQ(::flock(other, LOCK_EX | LOCK_NB), -1); // the next hand-over waits
  EXPECT_EQ(host.close_file(out.value), 0);
  // Closing the host's handle is what lets the lock go, so the same attempt now succeeds.
  EXPECT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
  ::close(other);
  EXPECT_EQ(file_bytes("elsewhere/mail"), "SP A\r\n/EX\r\nSP B\r\n");
}

TEST_F(RealHostTest, TheHoldDirectoryIsListedWrittenReadAndReleasedFrom) {
  // No hold directory yet: nothing is held, and nothing is made by looking.
  std::vector<std::string> seen;
  // This callback is used only for listings that must fail, so seen has to be empty at the end of
  // the test.
  auto each = [&](const zorvin::FileInfo& entry) { seen.push_back(entry.name); };
  EXPECT_EQ(host.list_subdirectory("hold", each), ENOENT);
  EXPECT_NE(::access("hold", F_OK), 0);

  // A note is written whole and flushed; the directory is made for it.
  EXPECT_EQ(host.write_subdirectory_file("hold", ".A.why", "first"), 0);
  // The second note is shorter than the first. Writing over it without cutting it would leave
  // "whyst" instead of "why".
  EXPECT_EQ(host.write_subdirectory_file("hold", ".A.why", "why"), 0);
  EXPECT_EQ(file_bytes("hold/.A.why"), "why");
  EXPECT_EQ(host.read_subdirectory_file("hold", ".A.why", 16).value, "why");
  // A file longer than the limit is an error, not a shortened text: 3 bytes do not fit in 2.
  EXPECT_EQ(host.read_subdirectory_file("hold", ".A.why", 2).error, E2BIG);
  EXPECT_EQ(host.read_subdirectory_file("hold", "NONE", 16).error, ENOENT);

  make_file("D_SERV01.IN", "request");
  ASSERT_EQ(host.hold_file("D_SERV01.IN", "hold", "A"), 0);
  ASSERT_EQ(::symlink("A", "hold/LINK"), 0);
  std::map<std::string, zorvin::FileInfo> listed;
  EXPECT_EQ(host.list_subdirectory(
                "hold", [&](const zorvin::FileInfo& entry) { listed[entry.name] = entry; }),
            0);
  // The three entries are .A.why, A and LINK, so notes and links are listed along with the held
  // file.
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed["A"].kind, EntryKind::file);
  EXPECT_EQ(listed["A"].size, 7u);
  EXPECT_EQ(listed["LINK"].kind, EntryKind::symlink);

  // Back into the working directory, never over a name that is taken.
  make_file("D_SERV01.IN", "a new one");
  // The refusal must leave A in the hold directory, since the release under a free name further
  // down still needs it.
  EXPECT_EQ(host.release_file("hold", "A", "D_SERV01.IN"), EEXIST);
  EXPECT_EQ(file_bytes("D_SERV01.IN"), "a new one");
  EXPECT_EQ(host.release_file("hold", "LINK", "D_SERV03.IN"), zorvin::k_refused_symlink);
  EXPECT_EQ(host.release_file("hold", "A", "D_SERV02.IN"), 0);
  EXPECT_EQ(file_bytes("D_SERV02.IN"), "request");
  EXPECT_NE(::access("hold/A", F_OK), 0);

  EXPECT_EQ(host.remove_subdirectory_file("hold", ".A.why"), 0);
  EXPECT_EQ(host.remove_subdirectory_file("hold", "LINK"), zorvin::k_refused_symlink);
  struct stat link {};
  // lstat looks at the link itself. A has been released by now, so a call that follows the link
  // would find nothing although the link is still there.
  EXPECT_EQ(::lstat("hold/LINK", &link), 0);

  // A plain file under the hold directory's name is refused by every one.
  ASSERT_EQ(::rename("hold", "held"), 0);
  make_file("hold", "");
  EXPECT_EQ(host.list_subdirectory("hold", each), zorvin::k_refused_file);
  EXPECT_EQ(host.write_subdirectory_file("hold", ".B.why", "x"), zorvin::k_refused_file);
  // There is no A under this name any more, yet the answer is about the directory: its kind is
  // checked before the entry is looked for.
  EXPECT_EQ(host.release_file("hold", "A", "D_SERV04.IN"), zorvin::k_refused_file);
  EXPECT_TRUE(seen.empty());
}

TEST_F(RealHostTest, StandardInputAndFilesOutsideAreRead) {
  make_file("outside.txt", "SP ZORVIN <ABC123\r\n");
  zorvin::HostResult<int> file = host.open_outside("outside.txt", zorvin::OutsideOpen::read);
  ASSERT_TRUE(file.ok());
  EXPECT_EQ(read_all(file.value), "SP ZORVIN <ABC123\r\n");
  EXPECT_EQ(host.close_file(file.value), 0);
  EXPECT_EQ(host.open_outside("missing.txt", zorvin::OutsideOpen::read).error, ENOENT);
  ASSERT_EQ(::mkdir("SUB", 0777), 0);
  // Names outside may be reached through links, as with out/link, but a directory is still no file
  // to read.
  EXPECT_EQ(host.open_outside("SUB", zorvin::OutsideOpen::read).error, zorvin::k_refused_directory);

  // Standard input, as a handle of its own: closing it lets the process's be.
  int saved = ::dup(STDIN_FILENO);
  int input = ::open("outside.txt", O_RDONLY);
  ASSERT_GE(input, 0);
  ASSERT_EQ(::dup2(input, STDIN_FILENO), STDIN_FILENO);
  zorvin::HostResult<int> in = host.open_standard_input();
  ASSERT_TRUE(in.ok());
  EXPECT_EQ(read_all(in.value), "SP ZORVIN <ABC123\r\n");
  EXPECT_EQ(host.close_file(in.value), 0);
  // fcntl gives -1 for a closed descriptor, so this shows that closing the host's handle left
  // descriptor 0 open.
  EXPECT_NE(::fcntl(STDIN_FILENO, F_GETFD), -1);
  ::dup2(saved, STDIN_FILENO);
  ::close(saved);
  ::close(input);
}

TEST_F(RealHostTest, UserNamesComeFromTheUserDatabase) {
  EXPECT_EQ(host.user_name(0), "root");
  // The number still fits an unsigned 32-bit user id, and the test counts on no user having it. An
  // unknown user is an absent value, not an empty name.
  EXPECT_EQ(host.user_name(4'000'000'000u), std::nullopt);
}

TEST_F(RealHostTest, RunProgramWaitsAndPassesArgumentsUnsplit) {
  // The second argument holds a blank, question marks and a ">", which a shell would split, expand
  // or take as a redirection.
  EXPECT_EQ(host.run_program("/bin/true", {"/C", "DIR ?_serv??.IN>CX2SA.DIR"}), 0);
  EXPECT_EQ(host.run_program("/bin/false", {}), 0); // the exit status is not read
  // With -c, the argument after the script becomes $0, so "/C" is $1 and the whole "DIR A B>C" is
  // $2. ARGS.TXT is read straight after the call, so the host must have waited for the program to
  // finish.
  EXPECT_EQ(host.run_program("/bin/sh", {"-c", "printf '%s|%s' \"$1\" \"$2\" > ARGS.TXT", "sh",
                                         "/C", "DIR A B>C"}),
            0);
  EXPECT_EQ(file_bytes("ARGS.TXT"), "/C|DIR A B>C");
}

TEST_F(RealHostTest, RunProgramReportsAMissingProgram) {
  // A program that cannot be started gives an error number, unlike /bin/false, which starts, fails
  // and still counts as 0.
  EXPECT_EQ(host.run_program("/nonexistent/COMMAND.COM", {"/C", "DIR"}), ENOENT);
  EXPECT_NE(host.run_program("./", {}), 0);
}

TEST_F(RealHostTest, EnvironmentFreeSpaceAndTime) {
  ASSERT_EQ(::setenv("ZORVIN_TEST_VARIABLE", "C:\\COMMAND.COM", 1), 0);
  EXPECT_EQ(host.environment("ZORVIN_TEST_VARIABLE"), "C:\\COMMAND.COM");
  ::unsetenv("ZORVIN_TEST_VARIABLE");
  // An unset variable is reported as absent, which a caller can tell from one set to an empty
  // string.
  EXPECT_EQ(host.environment("ZORVIN_TEST_VARIABLE"), std::nullopt);
  zorvin::HostResult<std::uint64_t> free = host.free_space();
  EXPECT_TRUE(free.ok());
  EXPECT_GT(free.value, 0u);
  // The braces make the first factor 64 bits wide. The product, 1.7 * 10^18, would overflow a
  // 32-bit int but stays below the 64-bit limit of about 9.2 * 10^18.
  EXPECT_GT(host.now_ns(), std::int64_t{1'700'000'000} * 1'000'000'000);
  EXPECT_EQ(host.stop_signal(), 0);
}

TEST_F(RealHostTest, RunLockIsAHiddenPlainFileInTheWorkingDirectory) {
  // Trying does not create the file; holding does, as the next two checks show.
  EXPECT_EQ(host.try_run_lock(".zorvin.lock"), ENOENT); // no run ever held it
  EXPECT_EQ(host.hold_run_lock(".zorvin.lock"), 0);
  EXPECT_EQ(::access(".zorvin.lock", F_OK), 0);
  EXPECT_EQ(host.hold_run_lock(".zorvin.lock"), 0); // holding it again does not wait on itself
}

TEST_F(RealHostTest, TryRunLockSaysWhenARunHoldsIt) {
  // The file has to exist first, or the try would answer ENOENT instead of showing the lock.
  make_file(".zorvin.lock", "");
  int lock = ::open(".zorvin.lock", O_RDONLY);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(::flock(lock, LOCK_EX), 0);
  EXPECT_EQ(host.try_run_lock(".zorvin.lock"), EWOULDBLOCK);
  ::close(lock);
  // Closing the only descriptor of that open released the lock. The file itself stays, so the
  // answer is 0 and not ENOENT.
  EXPECT_EQ(host.try_run_lock(".zorvin.lock"), 0);
}

TEST_F(RealHostTest, ALockFileThatIsNotAPlainFileIsRefused) {
  // The link points to nothing, so an ordinary creating open would follow it and make ELSEWHERE.
  ASSERT_EQ(::symlink("ELSEWHERE", ".zorvin.lock"), 0);
  EXPECT_EQ(host.hold_run_lock(".zorvin.lock"), zorvin::k_refused_symlink);
  EXPECT_NE(::access("ELSEWHERE", F_OK), 0); // nothing created through the link
}

} // namespace
