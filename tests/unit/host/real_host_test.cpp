/*
 * Exercises RealHost against the actual file system, making entries with plain system calls and
 * checking many results the same way, so that the host is not its own only witness. Calls report
 * through a HostResult, whose error is an errno value or one of the k_refused codes; a handle from
 * open_file then serves reads, writes, truncation and sync. Names are looked up in k_here, k_paths
 * or an opened HostDirectory: k_here takes single names and refuses to follow links, k_paths
 * follows them. The names are relative, so the tests need the scratch directory as the working
 * directory.
 */
#include "host/real_host.h"

#include "host/file_reads.h"
#include "scratch_directory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using zorvin::EntryKind;
using zorvin::FileOpen;
using zorvin::HostFile;
using zorvin::HostResult;
using zorvin::k_here;
using zorvin::k_paths;
using zorvin::RealHost;

namespace {

// The base class supplies host and make_file, and the tests here add no state of their own.
class RealHostTest : public zorvin::testing::ScratchDirectoryTest {};

TEST_F(RealHostTest, OpenModes) {
  EXPECT_EQ(host.open_file(k_here, "MISSING.TXT", FileOpen::read).error, ENOENT);

  make_file("OLD.TXT", "OLD CONTENT");
  // Opening with replace is enough to empty the file: nothing is written before the close, yet OLD
  // CONTENT is gone. Update, tried next, keeps what is there.
  HostResult<HostFile> replaced = host.open_file(k_here, "OLD.TXT", FileOpen::replace);
  ASSERT_TRUE(replaced.ok());
  EXPECT_TRUE(replaced.value.close().ok());
  EXPECT_EQ(file_bytes("OLD.TXT"), "");

  make_file("KEEP.TXT", "KEEP");
  HostResult<HostFile> updated = host.open_file(k_here, "KEEP.TXT", FileOpen::update);
  ASSERT_TRUE(updated.ok());
  EXPECT_EQ(read_all(updated.value), "KEEP");
  EXPECT_TRUE(updated.value.close().ok());
  EXPECT_EQ(file_bytes("KEEP.TXT"), "KEEP");

  // All three modes make a file that is missing. The unlink at the end of each pass matters,
  // because create_new would otherwise meet the file left by the mode before it and fail with
  // EEXIST.
  for (FileOpen mode : {FileOpen::replace, FileOpen::update, FileOpen::create_new}) {
    {
      HostResult<HostFile> created = host.open_file(k_here, "NEW.TXT", mode);
      ASSERT_TRUE(created.ok());
    } // the handle closes itself
    EXPECT_EQ(::access("NEW.TXT", F_OK), 0);
    if (mode == FileOpen::create_new) {
      EXPECT_EQ(host.open_file(k_here, "NEW.TXT", FileOpen::create_new).error, EEXIST);
    }
    ::unlink("NEW.TXT");
  }
  // A name with a slash is refused as invalid, so a file outside the directory cannot be reached
  // by name.
  EXPECT_EQ(host.open_file(k_here, "../OUTSIDE.TXT", FileOpen::replace).error, EINVAL);
}

// Only plain files of the directory itself are ever opened: the entry is
// refused, whatever it names, and nothing is written through it or waited on.
TEST_F(RealHostTest, EveryOtherKindOfEntryIsRefusedUntouched) {
  make_file("TARGET.TXT", "OUTSIDE");
  ASSERT_EQ(::symlink("TARGET.TXT", "LINK.TXT"), 0);
  ASSERT_EQ(::symlink("NOWHERE.TXT", "DANGLING.TXT"), 0);
  ASSERT_EQ(::mkfifo("FIFO.TXT", 0666), 0);
  ASSERT_EQ(::mkdir("SUB.DIR", 0777), 0);
  // A second name for the same file gives it two links, the case that is refused for writing
  // because a change would show under the other name too.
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
    // Both writing modes are tried since each could do its own damage: replace would empty the
    // target of LINK.TXT, and either could make NOWHERE.TXT through the dangling link.
    for (FileOpen mode : {FileOpen::replace, FileOpen::update}) {
      EXPECT_EQ(host.open_file(k_here, row.name, mode).error, row.refusal);
    }
    // Opening a FIFO for reading normally waits for a writer. There is none here, so a host that
    // opened it plainly would hang the test instead of failing it.
    HostResult<HostFile> read = host.open_file(k_here, row.name, FileOpen::read);
    if (row.read_too) {
      EXPECT_EQ(read.error, row.refusal);
    } else {
      ASSERT_TRUE(read.ok());
    }
    // HARD.TXT is left out, since its refusal is about writing into the file. These rows say
    // nothing about removing, touching or moving a file with several links.
    if (row.refusal != zorvin::k_refused_links) {
      EXPECT_EQ(host.remove_file(k_here, row.name).error, row.refusal);
      EXPECT_EQ(host.touch_file(k_here, row.name).error, row.refusal);
      EXPECT_EQ(host.rename_file(k_here, row.name, k_here, "MOVED.TXT").error, row.refusal);
    }
  }
  // The refusals alone would not show that nothing happened first. The target keeps its bytes, the
  // dangling link's target was not made, and the FIFO still stands under its own name.
  EXPECT_EQ(file_bytes("TARGET.TXT"), "OUTSIDE");
  EXPECT_NE(::access("NOWHERE.TXT", F_OK), 0);
  EXPECT_EQ(::access("FIFO.TXT", F_OK), 0);
  EXPECT_NE(::access("MOVED.TXT", F_OK), 0);
  // A path the operator wrote goes where its links lead, and a file of
  // several links is his to name; a FIFO is refused all the same.
  HostResult<HostFile> through = host.open_file(k_paths, "LINK.TXT", FileOpen::read);
  ASSERT_TRUE(through.ok());
  EXPECT_EQ(read_all(through.value), "OUTSIDE");
  EXPECT_TRUE(host.open_file(k_paths, "HARD.TXT", FileOpen::append).ok());
  EXPECT_EQ(host.open_file(k_paths, "FIFO.TXT", FileOpen::read).error, zorvin::k_refused_fifo);
  EXPECT_EQ(zorvin::refusal_text(zorvin::k_refused_symlink), "is a symbolic link");
}

TEST_F(RealHostTest, WriteAndReadAtOffsetsTruncateAndSync) {
  // T.TXT does not exist yet: update makes it, and the one handle serves all the writes and reads
  // that follow.
  HostResult<HostFile> file = host.open_file(k_here, "T.TXT", FileOpen::update);
  ASSERT_TRUE(file.ok());
  const HostFile& handle = file.value;
  HostResult<std::size_t> written = host.write_file(handle, 0, "HELLO WORLD");
  EXPECT_TRUE(written.ok());
  EXPECT_EQ(written.value, 11u);
  EXPECT_EQ(host.file_info(handle).value.size, 11u);
  EXPECT_TRUE(host.sync_file(handle).ok());

  // The second argument is the offset to read from: offset 6 of HELLO WORLD leaves WORLD.
  EXPECT_EQ(read_all(handle, 6), "WORLD");
  // A write replaces bytes in place and does not shorten the file, so one J at offset 0 gives
  // JELLO WORLD, still 11 bytes.
  EXPECT_TRUE(host.write_file(handle, 0, "J").ok());
  EXPECT_EQ(read_all(handle), "JELLO WORLD");
  EXPECT_TRUE(host.write_file(handle, 13, "!").ok()); // past the end: a gap of zero bytes
  // The file had 11 bytes, so the write at 13 leaves zeros at 11 and 12 and makes the size 14. The
  // explicit length 4 is needed, because a string built from the literal alone would end at the
  // first zero byte.
  EXPECT_EQ(read_all(handle, 10), std::string("D\0\0!", 4));

  EXPECT_TRUE(host.truncate_file(handle, 5).ok());
  EXPECT_EQ(host.file_info(handle).value.size, 5u);
  EXPECT_EQ(read_all(handle, 2), "LLO");
  EXPECT_TRUE(file.value.close().ok());
  EXPECT_EQ(file_bytes("T.TXT"), "JELLO");
  EXPECT_TRUE(host.sync_directory(k_here).ok());
}

TEST_F(RealHostTest, EntryInfoGivesKindSizeTimesAndIdentity) {
  make_file("A.TXT", "12345");
  ASSERT_EQ(::mkdir("SUB", 0777), 0);
  ASSERT_EQ(::symlink("A.TXT", "LINK"), 0);
  HostResult<zorvin::FileInfo> file = host.entry_info(k_here, "A.TXT");
  ASSERT_TRUE(file.ok());
  EXPECT_EQ(file.value.kind, EntryKind::file);
  EXPECT_EQ(file.value.size, 5u);
  struct stat st {};
  ASSERT_EQ(::stat("A.TXT", &st), 0);
  // The time is one count of nanoseconds. The seconds are widened to 64 bits before the
  // multiplication so that the product cannot overflow a narrower type.
  EXPECT_EQ(file.value.mtime_ns,
            static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec);
  EXPECT_EQ(file.value.inode, st.st_ino);
  EXPECT_EQ(file.value.links, 1u);
  HostResult<HostFile> opened = host.open_file(k_here, "A.TXT", FileOpen::read);
  ASSERT_TRUE(opened.ok());
  // The information taken from an open handle and that taken from the name must agree on which
  // file it is. This is what lets a caller notice that a name has come to stand for another file.
  EXPECT_TRUE(zorvin::same_file(host.file_info(opened.value).value, file.value));
  EXPECT_EQ(host.entry_info(k_here, "SUB").value.kind, EntryKind::directory);
  EXPECT_EQ(host.entry_info(k_here, "LINK").value.kind, EntryKind::symlink); // the link itself
  EXPECT_EQ(host.entry_info(k_paths, "LINK").value.kind, EntryKind::file);   // where it leads
  EXPECT_EQ(host.entry_info(k_here, "MISSING").error, ENOENT);
  // SUB exists and holds no A.TXT, yet the answer is EINVAL and not ENOENT: the name is judged by
  // its form, not by what the lookup finds.
  EXPECT_EQ(host.entry_info(k_here, "SUB/A.TXT").error, EINVAL);
}

TEST_F(RealHostTest, ListDirectoryGivesEveryEntryWithItsOwnKind) {
  make_file("A.TXT", "x");
  make_file(".hidden", "x");
  ASSERT_EQ(::mkdir("SUB", 0777), 0);
  ASSERT_EQ(::symlink("A.TXT", "LINK.TXT"), 0);
  ASSERT_EQ(::symlink("SUB", "LINKDIR"), 0);
  ASSERT_EQ(::mkfifo("FIFO", 0666), 0);
  std::map<std::string, EntryKind> kinds;
  ASSERT_TRUE(host.list_directory(k_here, [&](const std::string& name,
                                              EntryKind kind) { kinds.emplace(name, kind); })
                  .ok());
  // Links are listed as links, whether they lead to a file or to a directory, and hidden names are
  // included. The entries "." and ".." are not reported. Collecting into a map makes the
  // comparison independent of the order in which the file system lists them.
  const std::map<std::string, EntryKind> expected = {
      {".hidden", EntryKind::file},    {"A.TXT", EntryKind::file},
      {"FIFO", EntryKind::fifo},       {"LINK.TXT", EntryKind::symlink},
      {"LINKDIR", EntryKind::symlink}, {"SUB", EntryKind::directory},
  };
  EXPECT_EQ(kinds, expected);
}

TEST_F(RealHostTest, RemoveTouchAndRenameThatNeverReplaces) {
  make_file("A.TXT", "x");
  ASSERT_EQ(::mkdir("SUB", 0777), 0);
  EXPECT_TRUE(host.remove_file(k_here, "A.TXT").ok());
  EXPECT_NE(::access("A.TXT", F_OK), 0);
  EXPECT_EQ(host.remove_file(k_here, "A.TXT").error, ENOENT);
  EXPECT_FALSE(host.remove_file(k_here, "SUB").ok());
  EXPECT_EQ(::access("SUB", F_OK), 0);

  make_file("OLD.IN", "request");
  // The time is set years back so that touch_file must move it forward by far more than the
  // clock's granularity. With a file made just now, the two times could come out equal.
  ASSERT_EQ(::system("touch -d 2001-01-01 OLD.IN"), 0);
  std::int64_t before = host.entry_info(k_here, "OLD.IN").value.mtime_ns;
  EXPECT_TRUE(host.touch_file(k_here, "OLD.IN").ok());
  EXPECT_GT(host.entry_info(k_here, "OLD.IN").value.mtime_ns, before);

  make_file("TAKEN.IN", "another");
  // A plain rename would silently replace TAKEN.IN. Here the move fails and both files stay, which
  // the later move of OLD.IN to NEW.IN relies on.
  EXPECT_EQ(host.rename_file(k_here, "OLD.IN", k_here, "TAKEN.IN").error, EEXIST);
  EXPECT_EQ(file_bytes("TAKEN.IN"), "another");
  EXPECT_EQ(host.rename_file(k_here, "OLD.IN", k_here, "SUB/NEW.IN").error, EINVAL);
  EXPECT_TRUE(host.rename_file(k_here, "OLD.IN", k_here, "NEW.IN").ok());
  EXPECT_EQ(file_bytes("NEW.IN"), "request");
  EXPECT_NE(::access("OLD.IN", F_OK), 0);
}

// The move and the removal with no look first act on the entry itself,
// whatever its kind: a link moves or goes, and what it names stays as it
// was; the move never replaces a name, the removal never takes a directory.
TEST_F(RealHostTest, AMoveAndARemovalWithNoLookFirstTakeTheEntryItselfNeverWhatALinkNames) {
  make_file("TARGET.TXT", "named");
  ASSERT_EQ(::symlink("TARGET.TXT", "LINK.IN"), 0);
  ASSERT_EQ(::mkfifo("PIPE.IN", 0600), 0);
  ASSERT_EQ(::mkdir("SUB", 0777), 0);
  make_file("TAKEN.IN", "another");

  // The three failing moves come before the successful one on purpose: LINK.IN must survive the
  // first two to be moved afterwards.
  EXPECT_EQ(host.rename_entry(k_here, "LINK.IN", k_here, "TAKEN.IN").error, EEXIST);
  EXPECT_EQ(file_bytes("TAKEN.IN"), "another");
  EXPECT_EQ(host.rename_entry(k_here, "LINK.IN", k_here, "SUB/MOVED.IN").error, EINVAL);
  EXPECT_EQ(host.rename_entry(k_here, "GONE.IN", k_here, "MOVED.IN").error, ENOENT);
  EXPECT_TRUE(host.rename_entry(k_here, "LINK.IN", k_here, ".moved").ok());
  // rename_file refuses a link and a FIFO; rename_entry moves them, and the kind under the new
  // name shows that the entry itself was moved and not what it leads to.
  EXPECT_EQ(host.entry_info(k_here, ".moved").value.kind, EntryKind::symlink);
  EXPECT_TRUE(host.rename_entry(k_here, "PIPE.IN", k_here, ".pipe").ok());
  EXPECT_EQ(host.entry_info(k_here, ".pipe").value.kind, EntryKind::fifo);

  EXPECT_TRUE(host.remove_entry(k_here, ".moved").ok());
  EXPECT_EQ(host.entry_info(k_here, ".moved").error, ENOENT);
  EXPECT_EQ(file_bytes("TARGET.TXT"), "named");
  EXPECT_TRUE(host.remove_entry(k_here, ".pipe").ok());
  // The removal that accepts links and FIFOs still draws the line at directories, and says so with
  // a refusal code of its own.
  EXPECT_EQ(host.remove_entry(k_here, "SUB").error, zorvin::k_refused_directory);
  EXPECT_EQ(::access("SUB", F_OK), 0);
  EXPECT_EQ(host.remove_entry(k_here, ".pipe").error, ENOENT);
  EXPECT_EQ(host.remove_entry(k_here, "../TAKEN.IN").error, EINVAL);
}

// A directory of the working directory: not made by looking, made when asked,
// its files opened, moved in and out of it never over a name that is taken,
// and refused when a plain file or a link takes its name.
TEST_F(RealHostTest, ADirectoryOfTheWorkingDirectoryWorksAsTheWorkingDirectoryDoes) {
  // Looking with existing must not make the directory, so the access check comes before the call
  // with create.
  EXPECT_EQ(host.open_directory(k_here, "hold", zorvin::DirectoryOpen::existing).error, ENOENT);
  EXPECT_NE(::access("hold", F_OK), 0);
  HostResult<zorvin::HostDirectory> hold =
      host.open_directory(k_here, "hold", zorvin::DirectoryOpen::create);
  ASSERT_TRUE(hold.ok());
  EXPECT_TRUE(host.check_access(k_here, "hold", zorvin::Access::write).ok());

  HostResult<HostFile> note = host.open_file(hold.value, ".A.why", FileOpen::replace);
  ASSERT_TRUE(note.ok());
  EXPECT_TRUE(host.write_file(note.value, 0, "why").ok());
  EXPECT_TRUE(host.sync_file(note.value).ok());
  EXPECT_TRUE(note.value.close().ok());
  EXPECT_EQ(file_bytes("hold/.A.why"), "why");
  // The note holds 3 bytes: a limit of 16 returns them and a limit of 2 reports the file as too
  // large. The opened directory takes the place of k_here in each call.
  EXPECT_EQ(zorvin::read_small_file(host, hold.value, ".A.why", 16).value.bytes, "why");
  EXPECT_TRUE(zorvin::read_small_file(host, hold.value, ".A.why", 2).value.too_large);

  make_file("D_SERV01.IN", "request");
  ASSERT_TRUE(host.rename_file(k_here, "D_SERV01.IN", hold.value, "A").ok());
  EXPECT_TRUE(host.sync_directory(hold.value).ok());
  ASSERT_EQ(::symlink("A", "hold/LINK"), 0);
  std::map<std::string, EntryKind> listed;
  EXPECT_TRUE(host.list_directory(hold.value, [&](const std::string& name,
                                                  EntryKind kind) { listed[name] = kind; })
                  .ok());
  const std::map<std::string, EntryKind> expected = {
      {".A.why", EntryKind::file}, {"A", EntryKind::file}, {"LINK", EntryKind::symlink}};
  EXPECT_EQ(listed, expected);
  EXPECT_EQ(host.entry_info(hold.value, "A").value.size, 7u);

  // The old name is taken again while the request lies in the directory, so moving it back must
  // fail with EEXIST and leave the newer file alone. The request stays in place and is then moved
  // out under a free name.
  make_file("D_SERV01.IN", "a new one");
  EXPECT_EQ(host.rename_file(hold.value, "A", k_here, "D_SERV01.IN").error, EEXIST);
  EXPECT_EQ(file_bytes("D_SERV01.IN"), "a new one");
  EXPECT_EQ(host.rename_file(hold.value, "LINK", k_here, "D_SERV03.IN").error,
            zorvin::k_refused_symlink);
  EXPECT_TRUE(host.rename_file(hold.value, "A", k_here, "D_SERV02.IN").ok());
  EXPECT_EQ(file_bytes("D_SERV02.IN"), "request");
  EXPECT_NE(::access("hold/A", F_OK), 0);
  EXPECT_TRUE(host.remove_file(hold.value, ".A.why").ok());
  // A link inside the directory is refused just as in the working directory. The lstat below looks
  // at the link itself, so it shows the link is still there even if what it names, A, has gone.
  EXPECT_EQ(host.remove_file(hold.value, "LINK").error, zorvin::k_refused_symlink);
  struct stat link {};
  EXPECT_EQ(::lstat("hold/LINK", &link), 0);

  // A plain file, or a link, under the directory's name is refused.
  ASSERT_EQ(::rename("hold", "held"), 0);
  make_file("hold", "");
  ASSERT_EQ(::symlink("held", "linked"), 0);
  // Even create must not replace or follow what already has the name.
  for (zorvin::DirectoryOpen mode :
       {zorvin::DirectoryOpen::existing, zorvin::DirectoryOpen::create}) {
    EXPECT_EQ(host.open_directory(k_here, "hold", mode).error, zorvin::k_refused_file);
    EXPECT_EQ(host.open_directory(k_here, "linked", mode).error, zorvin::k_refused_symlink);
  }
  EXPECT_EQ(host.open_directory(k_here, "../held", zorvin::DirectoryOpen::existing).error, EINVAL);
}

// Standard input, as a handle of its own, read in order whatever the offset:
// closing it lets the process's be.
TEST_F(RealHostTest, StandardInputIsReadInOrderWhateverItsOffset) {
  make_file("outside.txt", "SP ZORVIN <ABC123\r\n");
  // Standard input belongs to the whole process, so a duplicate is kept and put back at the end
  // for the tests that run later.
  int saved = ::dup(STDIN_FILENO);
  int input = ::open("outside.txt", O_RDONLY);
  ASSERT_GE(input, 0);
  ASSERT_EQ(::dup2(input, STDIN_FILENO), STDIN_FILENO);
  // The position is moved past "SP ", 3 bytes. Reading then starts at ZORVIN although read_all
  // asks from its default offset, which shows that the stream's own position counts.
  ASSERT_EQ(::lseek(STDIN_FILENO, 3, SEEK_SET), 3);
  HostResult<HostFile> in = host.open_standard_input();
  ASSERT_TRUE(in.ok());
  EXPECT_EQ(read_all(in.value), "ZORVIN <ABC123\r\n");
  EXPECT_TRUE(in.value.close().ok());
  // Descriptor 0 must still be open after the handle is closed. If the handle owned it, fcntl
  // would return -1 here.
  EXPECT_NE(::fcntl(STDIN_FILENO, F_GETFD), -1);
  ::dup2(saved, STDIN_FILENO);
  ::close(saved);
  ::close(input);
}

TEST_F(RealHostTest, UserNamesComeFromTheUserDatabase) {
  EXPECT_EQ(host.user_name(0), "root");
  // An id with no entry gives an empty optional, so the caller decides what to show in place of a
  // name.
  EXPECT_EQ(host.user_name(4'000'000'000u), std::nullopt);
}

TEST_F(RealHostTest, RunProgramWaitsAndPassesArgumentsUnsplit) {
  EXPECT_TRUE(host.run_program("/bin/true", {"/C", "DIR ?_serv??.IN>CX2SA.DIR"}).ok());
  EXPECT_TRUE(host.run_program("/bin/false", {}).ok()); // the exit status is not read
  // With sh -c, the argument after the script becomes $0, so "sh" fills that place and /C and the
  // command text become $1 and $2. The "|" between them shows where each argument ended. The ">"
  // inside the second must arrive as text and not act as a redirection.
  EXPECT_TRUE(host.run_program("/bin/sh", {"-c", "printf '%s|%s' \"$1\" \"$2\" > ARGS.TXT", "sh",
                                           "/C", "DIR A B>C"})
                  .ok());
  EXPECT_EQ(file_bytes("ARGS.TXT"), "/C|DIR A B>C");
}

TEST_F(RealHostTest, RunProgramReportsAMissingProgram) {
  // A program that cannot be started is an error, unlike /bin/false, which starts and then fails.
  // The directory tried next cannot be executed either.
  EXPECT_EQ(host.run_program("/nonexistent/COMMAND.COM", {"/C", "DIR"}).error, ENOENT);
  EXPECT_FALSE(host.run_program("./", {}).ok());
}

TEST_F(RealHostTest, EnvironmentFreeSpaceTimeAndTheDirectoryItself) {
  ASSERT_EQ(::setenv("ZORVIN_TEST_VARIABLE", "C:\\COMMAND.COM", 1), 0);
  EXPECT_EQ(host.environment("ZORVIN_TEST_VARIABLE"), "C:\\COMMAND.COM");
  ::unsetenv("ZORVIN_TEST_VARIABLE");
  // An unset variable gives an empty optional and not an empty string.
  EXPECT_EQ(host.environment("ZORVIN_TEST_VARIABLE"), std::nullopt);
  HostResult<std::uint64_t> free = host.free_space(k_here);
  EXPECT_TRUE(free.ok());
  EXPECT_GT(free.value, 0u);
  // The clock counts nanoseconds since the epoch. A value in seconds or milliseconds would fall
  // far below this bound, and the product, 1.7e18, still fits 64 signed bits.
  EXPECT_GT(host.now_ns(), std::int64_t{1'700'000'000} * 1'000'000'000);
  EXPECT_EQ(host.stop_signal(), 0);
  struct stat st {};
  ASSERT_EQ(::stat(".", &st), 0);
  // The inode is compared with that of ".", so k_here must stand for the directory the process is
  // in.
  EXPECT_EQ(host.directory_info(k_here).value.inode, st.st_ino);
  EXPECT_EQ(host.directory_path(), real_cwd());
}

} // namespace
