#include "host/real_host.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <sys/stat.h>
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
  void SetUp() override {
    char cwd[PATH_MAX];
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    m_previous = cwd;
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern =
        std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/zorvin-real-host-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    m_scratch = pattern;
    ASSERT_EQ(::chdir(m_scratch.c_str()), 0);
  }

  void TearDown() override {
    ASSERT_EQ(::chdir(m_previous.c_str()), 0);
    if (HasFailure()) {
      std::cerr << "scratch directory kept: " << m_scratch << "\n";
    } else {
      std::string command = "rm -rf '" + m_scratch + "'";
      EXPECT_EQ(std::system(command.c_str()), 0);
    }
  }

  static void make_file(const std::string& name, const std::string& bytes) {
    std::ofstream(name, std::ios::binary) << bytes;
  }
  static std::string file_bytes(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
  }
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

  RealHost host;

private:
  std::string m_previous;
  std::string m_scratch;
};

TEST_F(RealHostTest, OpenModes) {
  EXPECT_EQ(host.open_file("MISSING.TXT", HostOpen::read).error, ENOENT);

  make_file("OLD.TXT", "OLD CONTENT");
  zorvin::HostResult<int> replaced = host.open_file("OLD.TXT", HostOpen::replace);
  ASSERT_TRUE(replaced.ok());
  EXPECT_EQ(host.close_file(replaced.value), 0);
  EXPECT_EQ(file_bytes("OLD.TXT"), "");

  make_file("KEEP.TXT", "KEEP");
  zorvin::HostResult<int> updated = host.open_file("KEEP.TXT", HostOpen::update);
  ASSERT_TRUE(updated.ok());
  EXPECT_EQ(read_all(updated.value), "KEEP");
  EXPECT_EQ(host.close_file(updated.value), 0);
  EXPECT_EQ(file_bytes("KEEP.TXT"), "KEEP");

  for (HostOpen mode : {HostOpen::replace, HostOpen::update}) {
    zorvin::HostResult<int> created = host.open_file("NEW.TXT", mode);
    ASSERT_TRUE(created.ok());
    EXPECT_EQ(host.close_file(created.value), 0);
    EXPECT_EQ(::access("NEW.TXT", F_OK), 0);
    ::unlink("NEW.TXT");
  }

  // A directory never stands behind a DOS name; if one did, reading it fails.
  ASSERT_EQ(::mkdir("SUB.DIR", 0777), 0);
  EXPECT_EQ(host.open_file("SUB.DIR", HostOpen::replace).error, EISDIR);
  zorvin::HostResult<int> directory = host.open_file("SUB.DIR", HostOpen::read);
  ASSERT_TRUE(directory.ok());
  char byte = 0;
  EXPECT_EQ(host.read_file(directory.value, &byte, 1).error, EISDIR);
  EXPECT_EQ(host.close_file(directory.value), 0);
}

TEST_F(RealHostTest, WriteReadSeekAndTruncate) {
  zorvin::HostResult<int> file = host.open_file("T.TXT", HostOpen::update);
  ASSERT_TRUE(file.ok());
  const int handle = file.value;
  zorvin::HostResult<std::size_t> written = host.write_file(handle, "HELLO WORLD", 11);
  EXPECT_TRUE(written.ok());
  EXPECT_EQ(written.value, 11u);
  EXPECT_EQ(host.file_size(handle).value, 11u);

  EXPECT_EQ(host.seek_file(handle, 6), 0);
  EXPECT_EQ(read_all(handle), "WORLD");
  EXPECT_EQ(host.seek_file(handle, 0), 0);
  EXPECT_TRUE(host.write_file(handle, "J", 1).ok());
  EXPECT_EQ(host.seek_file(handle, 0), 0);
  EXPECT_EQ(read_all(handle), "JELLO WORLD");

  // Truncating leaves the position where it was.
  EXPECT_EQ(host.seek_file(handle, 2), 0);
  EXPECT_EQ(host.truncate_file(handle, 5), 0);
  EXPECT_EQ(host.file_size(handle).value, 5u);
  EXPECT_EQ(read_all(handle), "LLO");
  EXPECT_EQ(host.close_file(handle), 0);
  EXPECT_EQ(file_bytes("T.TXT"), "JELLO");
}

TEST_F(RealHostTest, EntryInfoGivesKindSizeAndTime) {
  make_file("A.TXT", "12345");
  ASSERT_EQ(::mkdir("SUB", 0777), 0);
  zorvin::HostResult<zorvin::HostEntry> file = host.entry_info("A.TXT");
  ASSERT_TRUE(file.ok());
  EXPECT_EQ(file.value.kind, EntryKind::file);
  EXPECT_EQ(file.value.size, 5u);
  struct stat st {};
  ASSERT_EQ(::stat("A.TXT", &st), 0);
  EXPECT_EQ(file.value.mtime_ns,
            static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec);
  EXPECT_EQ(host.entry_info("SUB").value.kind, EntryKind::directory);
  EXPECT_EQ(host.entry_info("MISSING").error, ENOENT);
}

TEST_F(RealHostTest, ListDirectoryGivesEveryEntryWithItsKind) {
  make_file("A.TXT", "x");
  make_file(".hidden", "x");
  ASSERT_EQ(::mkdir("SUB", 0777), 0);
  ASSERT_EQ(::symlink("A.TXT", "LINK.TXT"), 0);
  ASSERT_EQ(::symlink("SUB", "LINKDIR"), 0);
  ASSERT_EQ(::symlink("NOWHERE", "DANGLING"), 0);
  ASSERT_EQ(::mkfifo("FIFO", 0666), 0);
  zorvin::HostResult<std::vector<zorvin::HostEntry>> listing = host.list_directory();
  ASSERT_TRUE(listing.ok());
  std::map<std::string, EntryKind> kinds;
  for (const zorvin::HostEntry& entry : listing.value) {
    kinds[entry.name] = entry.kind;
  }
  const std::map<std::string, EntryKind> expected = {
      {".hidden", EntryKind::file},   {"A.TXT", EntryKind::file},
      {"DANGLING", EntryKind::other}, {"FIFO", EntryKind::other},
      {"LINK.TXT", EntryKind::file},  {"LINKDIR", EntryKind::directory},
      {"SUB", EntryKind::directory},
  };
  EXPECT_EQ(kinds, expected);
}

TEST_F(RealHostTest, RemoveFile) {
  make_file("A.TXT", "x");
  ASSERT_EQ(::mkdir("SUB", 0777), 0);
  EXPECT_EQ(host.remove_file("A.TXT"), 0);
  EXPECT_NE(::access("A.TXT", F_OK), 0);
  EXPECT_EQ(host.remove_file("A.TXT"), ENOENT);
  EXPECT_NE(host.remove_file("SUB"), 0);
  EXPECT_EQ(::access("SUB", F_OK), 0);
}

TEST_F(RealHostTest, RunProgramWaitsAndPassesArgumentsUnsplit) {
  EXPECT_EQ(host.run_program("/bin/true", {"/C", "DIR ?_serv??.IN>CX2SA.DIR"}), 0);
  EXPECT_EQ(host.run_program("/bin/false", {}), 0); // the exit status is not read
  EXPECT_EQ(host.run_program("/bin/sh", {"-c", "printf '%s|%s' \"$1\" \"$2\" > ARGS.TXT", "sh",
                                         "/C", "DIR A B>C"}),
            0);
  EXPECT_EQ(file_bytes("ARGS.TXT"), "/C|DIR A B>C");
}

TEST_F(RealHostTest, RunProgramReportsAMissingProgram) {
  EXPECT_EQ(host.run_program("/nonexistent/COMMAND.COM", {"/C", "DIR"}), ENOENT);
  EXPECT_NE(host.run_program("./", {}), 0);
}

TEST_F(RealHostTest, EnvironmentAndFreeSpace) {
  ASSERT_EQ(::setenv("ZORVIN_TEST_VARIABLE", "C:\\COMMAND.COM", 1), 0);
  EXPECT_EQ(host.environment("ZORVIN_TEST_VARIABLE"), "C:\\COMMAND.COM");
  ::unsetenv("ZORVIN_TEST_VARIABLE");
  EXPECT_EQ(host.environment("ZORVIN_TEST_VARIABLE"), std::nullopt);
  zorvin::HostResult<std::uint64_t> free = host.free_space();
  EXPECT_TRUE(free.ok());
  EXPECT_GT(free.value, 0u);
}

TEST_F(RealHostTest, RunLockIsAHiddenFileInTheWorkingDirectory) {
  host.hold_run_lock();
  EXPECT_EQ(::access(".zorvin.lock", F_OK), 0);
  host.hold_run_lock(); // holding it again does not wait on itself
}

} // namespace
