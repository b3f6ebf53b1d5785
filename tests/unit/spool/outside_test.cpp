// The file the operator names outside the spool, on the real file system:
// found where its links lead, opened only as a plain file, appended to under
// a lock that keeps a second hand-over waiting, and moved there never over a
// file that is there.
#include "spool/outside.h"

#include "scratch_directory.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using zorvin::HostFile;
using zorvin::HostResult;

namespace {

class OutsideTest : public zorvin::testing::ScratchDirectoryTest {};

// The one file outside: where it lies once links are followed, and a handle
// that reads it, appends at its end whatever the offset, and keeps a second
// hand-over into it waiting.
TEST_F(OutsideTest, TheFileOutsideLiesWhereItsLinksLead) {
  ASSERT_EQ(::mkdir("out", 0700), 0);
  ASSERT_EQ(::mkdir("elsewhere", 0700), 0);
  make_file("elsewhere/mail", "SP A\r\n/EX\r\n");
  ASSERT_EQ(::symlink("../elsewhere/mail", "out/link"), 0);
  ASSERT_EQ(::symlink("../elsewhere/none", "out/dangling"), 0);
  auto inode_of = [](const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return static_cast<std::uint64_t>(st.st_ino);
  };
  EXPECT_EQ(zorvin::outside_directory_info(host, "out/link").value.inode, inode_of("elsewhere"));
  EXPECT_EQ(zorvin::outside_directory_info(host, "out/new").value.inode, inode_of("out"));
  EXPECT_EQ(zorvin::outside_directory_info(host, "NEW.TXT").value.inode, inode_of("."));
  EXPECT_EQ(zorvin::outside_directory_info(host, "out/dangling").error, zorvin::k_refused_symlink);
  EXPECT_EQ(zorvin::outside_directory_info(host, "missing/new").error, ENOENT);
  EXPECT_EQ(host.real_path("out/link").value, real_cwd() + "/elsewhere/mail");

  HostResult<HostFile> out = zorvin::open_outside(host, "out/link", zorvin::OutsideOpen::append);
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(read_all(out.value), "SP A\r\n/EX\r\n");
  EXPECT_TRUE(host.write_file(out.value, 2, "SP B\r\n").ok());
  int other = ::open("elsewhere/mail", O_RDONLY);
  EXPECT_EQ(::flock(other, LOCK_EX | LOCK_NB), -1); // the next hand-over waits
  EXPECT_TRUE(out.value.close().ok());
  EXPECT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
  ::close(other);
  EXPECT_EQ(file_bytes("elsewhere/mail"), "SP A\r\n/EX\r\nSP B\r\n");
  EXPECT_EQ(zorvin::open_outside(host, "out/link", zorvin::OutsideOpen::create_new).error, EEXIST);

  // Moved there, never over a file that is there, and flushed.
  make_file("MAIL.IN", "SP C\r\n/EX\r\n");
  EXPECT_EQ(zorvin::move_outside(host, "MAIL.IN", "out/link").error, EEXIST);
  EXPECT_TRUE(zorvin::move_outside(host, "MAIL.IN", "out/moved").ok());
  EXPECT_EQ(file_bytes("out/moved"), "SP C\r\n/EX\r\n");
  EXPECT_NE(::access("MAIL.IN", F_OK), 0);
}

TEST_F(OutsideTest, FilesOutsideAreReadAndOnlyPlainOnes) {
  make_file("outside.txt", "SP ZORVIN <ABC123\r\n");
  HostResult<HostFile> file = zorvin::open_outside(host, "outside.txt", zorvin::OutsideOpen::read);
  ASSERT_TRUE(file.ok());
  EXPECT_EQ(read_all(file.value), "SP ZORVIN <ABC123\r\n");
  EXPECT_TRUE(file.value.close().ok());
  EXPECT_EQ(zorvin::open_outside(host, "missing.txt", zorvin::OutsideOpen::read).error, ENOENT);
  ASSERT_EQ(::mkdir("SUB", 0777), 0);
  EXPECT_EQ(zorvin::open_outside(host, "SUB", zorvin::OutsideOpen::read).error,
            zorvin::k_refused_directory);
}

} // namespace
