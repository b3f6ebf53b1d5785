/*
 * Checks the journal that lets a later run settle what an interrupted one did to MAIL.IN, first as
 * text and then in use. The text tests pass records through journal_head and parse_journal, whole,
 * torn and damaged. The recovery tests build an Interrupted, leave its journal on the host, change
 * MAIL.IN or the request as the interruption might have, and call recover. The marks after the
 * journal's head steer the outcome: without a commit mark MAIL.IN is put back, with one the
 * request is removed. The journal itself must be gone after each recovery.
 */
#include "dos/text_end.h"
#include "spool/queue_journal.h"

#include "dos/dos_directory.h"
#include "memory_host.h"

#include <gtest/gtest.h>

#include <string>

using zorvin::JournalRecord;
using zorvin::Recovery;
using zorvin::testing::MemoryHost;

namespace {

const std::string k_journal(zorvin::k_journal_file);

// The numbers must fit together: MAIL.IN is 40 bytes long and appending starts at 36, so the saved
// tail is the 4 bytes between.
JournalRecord sample_record() {
  JournalRecord record;
  record.request.name = "d_serv01.in";
  record.request.device = 1;
  record.request.inode = 77;
  record.request.size = 120;
  record.request.mtime_ns = 1'700'000'000'000'000'000;
  record.request.ctime_ns = 1'700'000'001'000'000'000;
  record.queue_existed = true;
  record.queue_device = 1;
  record.queue_inode = 78;
  record.queue_length = 40;
  record.append_at = 36;
  // The explicit length keeps the NUL at the end. Built from the literal alone, the string would
  // stop before it and hold 3 bytes, and the round trip would no longer cover a NUL in the tail.
  record.tail = std::string("\x1A\r\n\0", 4);
  return record;
}

TEST(QueueJournalTest, ARecordReadsBackAsItWasWritten) {
  JournalRecord record = sample_record();
  std::string head = zorvin::journal_head(record);
  std::optional<JournalRecord> read = zorvin::parse_journal(head);
  ASSERT_TRUE(read);
  EXPECT_TRUE(zorvin::same_file(read->request, record.request));
  EXPECT_EQ(read->request.name, "d_serv01.in");
  EXPECT_EQ(read->queue_length, 40u);
  EXPECT_EQ(read->append_at, 36u);
  EXPECT_EQ(read->tail, record.tail);
  EXPECT_FALSE(read->created);
  EXPECT_FALSE(read->committed);

  JournalRecord absent = sample_record();
  absent.queue_existed = false;
  // Marks follow the head in the order a run reaches them: first the MAIL.IN it created, by device
  // 1 and inode 90, then the commit.
  std::string with_marks = zorvin::journal_head(absent) + zorvin::journal_created_line(1, 90) +
                           std::string(zorvin::k_journal_commit_line);
  read = zorvin::parse_journal(with_marks);
  ASSERT_TRUE(read);
  EXPECT_FALSE(read->queue_existed);
  EXPECT_TRUE(read->created);
  EXPECT_EQ(read->created_inode, 90u);
  EXPECT_TRUE(read->committed);
}

// A journal torn anywhere in its first part was never flushed whole, so the
// run that wrote it never wrote to MAIL.IN; a mark counts only when whole.
TEST(QueueJournalTest, ATornJournalIsNoRecordAndATornMarkIsNoMark) {
  std::string head = zorvin::journal_head(sample_record());
  // Runs from the empty journal to one lacking only its last byte; none of these may parse.
  for (std::size_t size = 0; size < head.size(); ++size) {
    SCOPED_TRACE(size);
    EXPECT_FALSE(zorvin::parse_journal(head.substr(0, size)));
  }
  std::string mark(zorvin::k_journal_commit_line);
  // At size 0 the head stands alone, and at every size it must still be read. A torn mark must not
  // spoil the record, since recovery needs it to put MAIL.IN back.
  for (std::size_t size = 0; size < mark.size(); ++size) {
    std::optional<JournalRecord> read = zorvin::parse_journal(head + mark.substr(0, size));
    ASSERT_TRUE(read);
    EXPECT_FALSE(read->committed);
  }
  std::string damaged = head;
  // The word and its blank take 8 bytes, so offset 9 is the second byte of what follows. Flipping
  // its lowest bit leaves the length unchanged, so a check of size alone would miss it.
  damaged[head.find("request ") + 9] ^= 1;
  EXPECT_FALSE(zorvin::parse_journal(damaged)); // the check line sees it
}

// The journal an interrupted run left, with MAIL.IN and the request as the
// interruption found them.
struct Interrupted {
  // Must stay declared before directory, which is constructed from it: members are initialised in
  // the order of their declaration.
  MemoryHost host;
  zorvin::DosDirectory directory{host};
  JournalRecord record;

  explicit Interrupted(const std::string& queue_before) {
    host.put("D_SERV01.IN", "SP ZORVIN <ABC123\r\nTitle\r\n");
    // Identity comes from the host's own entry and not from invented numbers, because recovery
    // compares the record with the files it finds.
    record.request = host.entry_info("D_SERV01.IN").value;
    // An empty queue_before places no MAIL.IN and leaves the record's queue fields at their
    // defaults, the case of a run that has to create the file.
    if (!queue_before.empty()) {
      host.put("MAIL.IN", queue_before);
      zorvin::FileInfo queue = host.entry_info("MAIL.IN").value;
      record.queue_existed = true;
      record.queue_device = queue.device;
      record.queue_inode = queue.inode;
      record.queue_length = queue.size;
      // Takes at most the last 128 bytes, or the whole queue when it is shorter, so the
      // subtraction cannot go below zero.
      std::string_view last =
          std::string_view(queue_before)
              .substr(queue_before.size() - std::min<std::size_t>(128, queue_before.size()));
      // The result is an offset in the whole file, not in the piece passed. With a Ctrl-Z at
      // offset 21 of a 40-byte queue, the tail saved is the 19 bytes from there on, which
      // appending would overwrite.
      record.append_at = zorvin::append_start(queue.size, last);
      record.tail = queue_before.substr(record.append_at);
    }
  }
  // Writes the record as it stands at the call. Changes made to the host afterwards are not in the
  // journal, which is how the tests make the two disagree.
  void leave_journal(const std::string& marks = {}) {
    host.put(k_journal, zorvin::journal_head(record) + marks);
  }
  Recovery recover() { return zorvin::recover_interrupted_run(host, directory); }
};

const std::string k_old = "SP OLD001\r\nOld\r\n/EX\r\n";

// Writes bytes at offset of a file, as a run appending to it does.
void overwrite(MemoryHost& host, const std::string& name, std::uint64_t offset,
               std::string_view bytes) {
  // Opened for update so that the bytes before offset stay. A failed assertion leaves only this
  // helper, not the test that called it.
  zorvin::HostResult<int> file = host.open_file(name, zorvin::HostOpen::update);
  ASSERT_TRUE(file.ok());
  host.seek_file(file.value, offset);
  host.write_file(file.value, bytes.data(), bytes.size());
  host.close_file(file.value);
}

// The 21 new bytes written from offset 21 make MAIL.IN 42 bytes long in both cases. Recovery has
// to cut it back to 21, or to 40 with the 19 overwritten tail bytes restored; cutting alone would
// leave the second case wrong.
TEST(QueueJournalTest, RecoveryPutsMailInBackWhenTheRunHadNotCommitted) {
  for (const std::string& before : {k_old, k_old + "\x1A" + "junk after the end"}) {
    SCOPED_TRACE(before);
    Interrupted run(before);
    run.leave_journal();
    // The interrupted run wrote over the Ctrl-Z tail from the append point on.
    overwrite(run.host, "MAIL.IN", run.record.append_at, "SP NEW001\r\nHalf a blo");

    Recovery recovery = run.recover();
    EXPECT_EQ(recovery.done, Recovery::Done::rolled_back);
    EXPECT_EQ(recovery.request, "D_SERV01.IN");
    EXPECT_EQ(run.host.bytes("MAIL.IN"), before);
    EXPECT_TRUE(run.host.exists("D_SERV01.IN"));
    EXPECT_FALSE(run.host.exists(k_journal));
    EXPECT_EQ(run.host.open_handles(), 0u);
  }
}

TEST(QueueJournalTest, RecoveryLeavesAMailInAloneThatIsNotTheOneRecorded) {
  struct Row {
    const char* name;
    std::function<void(Interrupted&)> change;
  };
  const Row rows[] = {
      {"collected and a new one made",
       [](Interrupted& run) {
         run.host.remove_file("MAIL.IN");
         run.host.put("MAIL.IN", "SP OTHER\r\n/EX\r\n");
       }},
      {"shorter than before the run",
       [](Interrupted& run) {
         // Shortened in place, so it is still the recorded file but holds 5 bytes where the record
         // says 21. Writing the tail back would not restore the missing part.
         zorvin::HostResult<int> queue = run.host.open_file("MAIL.IN", zorvin::HostOpen::update);
         run.host.truncate_file(queue.value, 5);
         run.host.close_file(queue.value);
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Interrupted run(k_old);
    run.leave_journal();
    row.change(run);
    // Read after the change, because recovery must keep what it finds here and not the queue the
    // record describes.
    std::string queue = run.host.bytes("MAIL.IN");
    Recovery recovery = run.recover();
    EXPECT_EQ(recovery.done, Recovery::Done::left_alone);
    EXPECT_NE(recovery.note, "");
    EXPECT_EQ(run.host.bytes("MAIL.IN"), queue);
    EXPECT_FALSE(run.host.exists(k_journal));
  }
}

TEST(QueueJournalTest, RecoveryRemovesTheMailInTheRunCreated) {
  struct Row {
    const char* name;
    std::string marks;
    std::string queue;
    bool removed;
  };
  const Row rows[] = {
      {"recorded as created", "created 1 0\n", "SP NEW\r\nPart", true},
      {"created but not yet recorded, so still empty", "", "", true},
      {"not recorded and not empty: someone else's", "", "SP OTHER\r\n/EX\r\n", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Interrupted run("");
    run.host.put("MAIL.IN", row.queue);
    // Only whether the row has a mark matters. The line written names the inode MAIL.IN really has
    // on this host, so the file must be put there first.
    std::string marks = row.marks;
    if (!marks.empty()) {
      marks = zorvin::journal_created_line(1, run.host.entry_info("MAIL.IN").value.inode);
    }
    run.leave_journal(marks);
    Recovery recovery = run.recover();
    EXPECT_EQ(run.host.exists("MAIL.IN"), !row.removed);
    EXPECT_EQ(recovery.done,
              row.removed ? Recovery::Done::rolled_back : Recovery::Done::left_alone);
    EXPECT_FALSE(run.host.exists(k_journal));
  }
}

// After the commit the new blocks in MAIL.IN are whole and must stay. The request has to go, or
// the next run would serve it again and queue its message twice.
TEST(QueueJournalTest, RecoveryRemovesTheRequestOfACommittedRunAndNoOther) {
  Interrupted run(k_old);
  run.host.append("MAIL.IN", "SP NEW001\r\nWhole\r\n/EX\r\n");
  run.leave_journal(std::string(zorvin::k_journal_commit_line));
  std::string queue = run.host.bytes("MAIL.IN");
  Recovery recovery = run.recover();
  EXPECT_EQ(recovery.done, Recovery::Done::rolled_forward);
  EXPECT_FALSE(run.host.exists("D_SERV01.IN"));
  EXPECT_EQ(run.host.bytes("MAIL.IN"), queue);
  EXPECT_FALSE(run.host.exists(k_journal));

  // A new request under the same name is not the one the run handled.
  Interrupted later(k_old);
  later.leave_journal(std::string(zorvin::k_journal_commit_line));
  // The new file has the same name and the same bytes, so only its identity in the record can tell
  // it from the handled one. Removing it would lose a request nobody has served.
  later.host.remove_file("D_SERV01.IN");
  later.host.put("D_SERV01.IN", "SP ZORVIN <ABC123\r\nTitle\r\n");
  later.recover();
  EXPECT_TRUE(later.host.exists("D_SERV01.IN"));
}

TEST(QueueJournalTest, AJournalThatNeverGotAsFarAsMailInIsDropped) {
  Interrupted run(k_old);
  std::string head = zorvin::journal_head(run.record);
  run.host.put(k_journal, head.substr(0, head.size() / 2));
  EXPECT_EQ(run.recover().done, Recovery::Done::dropped);
  EXPECT_EQ(run.host.bytes("MAIL.IN"), k_old);
  EXPECT_FALSE(run.host.exists(k_journal));
  // A second recovery finds no journal and reports nothing, which shows that the first left no
  // work behind and that repeating it does no harm.
  EXPECT_EQ(run.recover().done, Recovery::Done::nothing);
}

} // namespace
