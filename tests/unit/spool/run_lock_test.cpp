// The run lock on the real file system: a hidden plain file of the working
// directory, held alone by a run and tested, shared, by a listing's look;
// anything but a plain file of one link under its name is refused.
#include "spool/run_lock.h"

#include "scratch_directory.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

class RunLockTest : public zorvin::testing::ScratchDirectoryTest {};

// Made of the host's verbs: a plain file of the working directory, locked
// alone by a run and shared by a listing's look.
TEST_F(RunLockTest, IsAHiddenPlainFileInTheWorkingDirectory) {
  EXPECT_EQ(zorvin::test_run_lock(host).error, ENOENT); // no run ever held it
  zorvin::RunLock lock(host);
  EXPECT_TRUE(lock.hold().ok());
  EXPECT_EQ(::access(".zorvin.lock", F_OK), 0);
  EXPECT_TRUE(lock.hold().ok()); // holding it again does not wait on itself
  int other = ::open(".zorvin.lock", O_RDONLY);
  EXPECT_EQ(::flock(other, LOCK_SH | LOCK_NB), -1);
  lock.release();
  EXPECT_EQ(::flock(other, LOCK_SH | LOCK_NB), 0);
  ::close(other);
}

TEST_F(RunLockTest, ItsTestSaysWhenARunHoldsIt) {
  make_file(".zorvin.lock", "");
  int lock = ::open(".zorvin.lock", O_RDONLY);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(::flock(lock, LOCK_EX), 0);
  EXPECT_EQ(zorvin::test_run_lock(host).error, EWOULDBLOCK);
  ::close(lock);
  EXPECT_TRUE(zorvin::test_run_lock(host).ok());
}

TEST_F(RunLockTest, ALockFileThatIsNotAPlainFileIsRefused) {
  ASSERT_EQ(::symlink("ELSEWHERE", ".zorvin.lock"), 0);
  zorvin::RunLock lock(host);
  EXPECT_EQ(lock.hold().error, zorvin::k_refused_symlink);
  EXPECT_EQ(zorvin::test_run_lock(host).error, zorvin::k_refused_symlink);
  EXPECT_NE(::access("ELSEWHERE", F_OK), 0); // nothing created through the link
  ::unlink(".zorvin.lock");
  make_file("SHARED", "");
  ASSERT_EQ(::link("SHARED", ".zorvin.lock"), 0);
  EXPECT_EQ(lock.hold().error, zorvin::k_refused_links);
  EXPECT_EQ(zorvin::test_run_lock(host).error, zorvin::k_refused_links);
}

} // namespace
