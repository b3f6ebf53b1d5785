#include "commit/journal_record.h"
#include "commit/recovery.h"

#include "base/record_text.h"
#include "dos/dos_directory.h"
#include "dos/text_end.h"
#include "memory_host.h"
#include "spool/names.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>

using zorvin::JournalRecord;
using zorvin::Recovery;
using zorvin::testing::MemoryHost;

namespace {

const std::string k_journal(zorvin::k_journal_file);

JournalRecord sample_record() {
  JournalRecord record;
  record.batch = 42;
  zorvin::FileInfo request;
  request.name = "d_serv01.in";
  request.inode = 77;
  request.size = 120;
  request.mtime_ns = 1'700'000'000'000'000'000;
  request.ctime_ns = 1'700'000'001'000'000'000;
  record.members = {request};
  record.queue.inode = 78;
  record.queue.length = 40;
  record.queue.append_at = 36;
  record.queue.tail = std::string("\x1A\r\n\0", 4);
  record.queue.check = zorvin::check_of("the last bytes before the tail");
  return record;
}

TEST(QueueJournalTest, ARecordReadsBackAsItWasWritten) {
  for (int variant = 0; variant < 3; ++variant) {
    SCOPED_TRACE(variant);
    JournalRecord record = sample_record();
    record.queue.created = variant == 1;
    record.queue.untouched = variant == 2;
    std::optional<JournalRecord> read = zorvin::parse_journal(zorvin::journal_text(record));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->batch, 42u);
    ASSERT_EQ(read->members.size(), 1u);
    EXPECT_TRUE(zorvin::same_request(read->members[0], record.members[0]));
    EXPECT_EQ(read->members[0].name, "d_serv01.in");
    EXPECT_EQ(read->queue.created, variant == 1);
    EXPECT_EQ(read->queue.untouched, variant == 2);
    if (variant == 0) {
      EXPECT_EQ(read->queue.length, 40u);
      EXPECT_EQ(read->queue.append_at, 36u);
      EXPECT_EQ(read->queue.tail, record.queue.tail);
      EXPECT_EQ(read->queue.check, record.queue.check);
    }
    EXPECT_FALSE(read->done);
    record.done = true;
    EXPECT_TRUE(zorvin::parse_journal(zorvin::journal_text(record))->done);
  }
}

// A record of a batch of the most members, every number and name at its
// widest, MAIL.IN's tail as long as an append leaves one, with its commit
// naming every member, fits one place of the journal, and reads back whole.
TEST(QueueJournalTest, ARecordOfTheMostMembersAtTheirWidestFitsOnePlace) {
  JournalRecord record = sample_record();
  record.batch = std::numeric_limits<std::uint64_t>::max();
  record.queue.inode = record.queue.length = record.batch;
  record.queue.tail = std::string(zorvin::k_append_window, '\x1A');
  record.queue.append_at = record.queue.length - record.queue.tail.size();
  zorvin::FileInfo widest;
  widest.name = "ABCDEFGH.IJK";
  widest.inode = widest.size = std::numeric_limits<std::uint64_t>::max();
  widest.mtime_ns = std::numeric_limits<std::int64_t>::max();
  record.members.assign(zorvin::k_most_members, widest);
  record.served.emplace();
  for (std::size_t member = 0; member < zorvin::k_most_members; ++member) {
    record.served->push_back(member);
  }
  const std::string text = zorvin::journal_text(record);
  EXPECT_LE(text.size(), zorvin::k_journal_slot);
  std::optional<JournalRecord> read = zorvin::parse_journal(text);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->members.size(), zorvin::k_most_members);
  ASSERT_TRUE(read->served);
  EXPECT_EQ(read->served->size(), zorvin::k_most_members);
}

// A record left open by the program before its journal had format 3 is
// still read, its devices left unread.
TEST(QueueJournalTest, ARecordOfTheFormatBeforeIsStillRead) {
  const std::string body = "batch 42\n"
                           "queue 2049 78 40 36 1a0d0a00 42\n"
                           "member 2049 77 120 1700000000000000000 1700000001000000000 " +
                           zorvin::hex_of("d_serv01.in") + " 42\n";
  std::optional<JournalRecord> read =
      zorvin::parse_journal(zorvin::framed_record("zorvin journal 2", body) + "state open\n");
  ASSERT_TRUE(read);
  EXPECT_EQ(read->format, 2);
  EXPECT_EQ(read->queue.inode, 78u);
  EXPECT_EQ(read->queue.tail, std::string("\x1A\r\n\0", 4));
  EXPECT_EQ(read->queue.check, "");
  ASSERT_EQ(read->members.size(), 1u);
  EXPECT_EQ(read->members[0].inode, 77u);
  EXPECT_EQ(read->members[0].name, "d_serv01.in");
  EXPECT_FALSE(read->done);
}

// A record torn anywhere before its state line was never flushed whole, so
// the run that wrote it never wrote to MAIL.IN; the state counts only when
// whole, and anything else is still open.
TEST(QueueJournalTest, ATornRecordIsNoRecordAndATornStateIsOpen) {
  JournalRecord record = sample_record();
  record.done = true;
  std::string text = zorvin::journal_text(record);
  const std::size_t state = text.find("state ");
  for (std::size_t size = 0; size < state; ++size) {
    SCOPED_TRACE(size);
    EXPECT_FALSE(zorvin::parse_journal(text.substr(0, size)));
  }
  for (std::size_t size = state; size < text.size(); ++size) {
    std::optional<JournalRecord> read = zorvin::parse_journal(text.substr(0, size));
    ASSERT_TRUE(read);
    EXPECT_FALSE(read->done);
  }
  std::string damaged = text;
  damaged[text.find("member ") + 9] ^= 1;
  EXPECT_FALSE(zorvin::parse_journal(damaged)); // the check line sees it
}

// The record an interrupted run left open, with MAIL.IN and the request as
// the interruption found them.
struct Interrupted {
  MemoryHost host;
  zorvin::DosDirectory directory{host};
  JournalRecord record;

  explicit Interrupted(const std::string& queue_before) {
    host.put("D_SERV01.IN", "SP ZORVIN <ABC123\r\nTitle\r\n");
    record.members = {host.entry_info(zorvin::k_here, "D_SERV01.IN").value};
    if (!queue_before.empty()) {
      host.put("MAIL.IN", queue_before);
      zorvin::FileInfo queue = host.entry_info(zorvin::k_here, "MAIL.IN").value;
      record.queue.inode = queue.inode;
      record.queue.length = queue.size;
      std::string_view last =
          std::string_view(queue_before)
              .substr(queue_before.size() - std::min<std::size_t>(128, queue_before.size()));
      record.queue.append_at = zorvin::append_start(queue.size, last);
      record.queue.tail = queue_before.substr(record.queue.append_at);
      record.queue.check =
          zorvin::check_of(std::string_view(queue_before)
                               .substr(0, static_cast<std::size_t>(record.queue.append_at)));
    }
  }
  void leave_journal() { host.put(k_journal, zorvin::journal_text(record)); }
  bool journal_open() const {
    std::optional<JournalRecord> read = zorvin::current_record(host.bytes(k_journal));
    return host.exists(k_journal) && (!read || !read->done);
  }
  Recovery recover() { return zorvin::recover_interrupted_run(host, directory); }
};

const std::string k_old = "SP OLD001\r\nOld\r\n/EX\r\n";
const std::string k_new_blocks = "SP NEW001\r\nWhole\r\n/EX\r\n";

// Writes bytes at offset of a file, as a run appending to it does.
void overwrite(MemoryHost& host, const std::string& name, std::uint64_t offset,
               std::string_view bytes) {
  zorvin::HostResult<zorvin::HostFile> file =
      host.open_file(zorvin::k_here, name, zorvin::FileOpen::update);
  ASSERT_TRUE(file.ok());
  host.write_file(file.value, offset, bytes);
}

TEST(QueueJournalTest, RecoveryPutsMailInBackWhenTheRunHadNotCommitted) {
  for (const std::string& before : {k_old, k_old + "\x1A" + "junk after the end"}) {
    SCOPED_TRACE(before);
    Interrupted run(before);
    run.leave_journal();
    // The interrupted run wrote over the Ctrl-Z tail from the append point on.
    overwrite(run.host, "MAIL.IN", run.record.queue.append_at, "SP NEW001\r\nHalf a blo");

    Recovery recovery = run.recover();
    EXPECT_EQ(recovery.done, Recovery::Done::rolled_back);
    EXPECT_EQ(recovery.request, "D_SERV01.IN");
    EXPECT_EQ(run.host.bytes("MAIL.IN"), before);
    EXPECT_TRUE(run.host.exists("D_SERV01.IN"));
    EXPECT_FALSE(run.journal_open());
    EXPECT_EQ(run.host.open_handles(), 0u);
    EXPECT_EQ(run.recover().done, Recovery::Done::nothing);
  }
}

// The request under its private name was committed; gone altogether, it was
// committed when what MAIL.IN holds past the recorded length is whole blocks.
TEST(QueueJournalTest, RecoveryFinishesACommittedRunAndRemovesNoOtherRequest) {
  Interrupted run(k_old);
  run.host.append("MAIL.IN", k_new_blocks);
  run.leave_journal();
  run.host.rename_file(zorvin::k_here, "D_SERV01.IN", zorvin::k_here,
                       zorvin::sent_name(run.record, 0));
  EXPECT_EQ(run.recover().done, Recovery::Done::rolled_forward);
  EXPECT_FALSE(run.host.exists(zorvin::sent_name(run.record, 0)));
  EXPECT_EQ(run.host.bytes("MAIL.IN"), k_old + k_new_blocks);
  EXPECT_FALSE(run.journal_open());

  struct Row {
    const char* name;
    std::string appended;
    Recovery::Done done;
    std::string queue_after;
  };
  const Row rows[] = {
      {"whole blocks: committed, its removal made durable", k_new_blocks,
       Recovery::Done::rolled_forward, k_old + k_new_blocks},
      {"part of a block: never committed", "SP NEW001\r\nHal", Recovery::Done::rolled_back, k_old},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Interrupted gone(k_old);
    gone.host.append("MAIL.IN", row.appended);
    gone.leave_journal();
    gone.host.remove_file(zorvin::k_here, "D_SERV01.IN");
    EXPECT_EQ(gone.recover().done, row.done);
    EXPECT_EQ(gone.host.bytes("MAIL.IN"), row.queue_after);
  }

  // A new file that took the private name's place is put back, not removed.
  Interrupted renamed(k_old);
  renamed.host.append("MAIL.IN", k_new_blocks);
  renamed.leave_journal();
  renamed.host.remove_file(zorvin::k_here, "D_SERV01.IN");
  renamed.host.put(zorvin::sent_name(renamed.record, 0), "SP ZORVIN <NEW999\r\nNew\r\n");
  EXPECT_EQ(renamed.recover().done, Recovery::Done::rolled_forward);
  EXPECT_EQ(renamed.host.bytes("D_SERV01.IN"), "SP ZORVIN <NEW999\r\nNew\r\n");
}

TEST(QueueJournalTest, RecoveryRemovesTheMailInTheRunCreated) {
  Interrupted run("");
  run.host.put("MAIL.IN", "SP NEW\r\nPart");
  run.record.queue.created = true;
  run.record.queue.inode = run.host.entry_info(zorvin::k_here, "MAIL.IN").value.inode;
  run.leave_journal();
  EXPECT_EQ(run.recover().done, Recovery::Done::rolled_back);
  EXPECT_FALSE(run.host.exists("MAIL.IN"));
  EXPECT_TRUE(run.host.exists("D_SERV01.IN"));
}

// MAIL.IN is not what the record says, or the record is damaged while MAIL.IN
// has grown: the request is held, never served again; with no request left
// to hold, MAIL.IN is left as it is.
TEST(QueueJournalTest, RecoveryThatCannotTellHoldsTheRequest) {
  struct Row {
    const char* name;
    std::function<void(Interrupted&)> change;
    Recovery::Done done;
  };
  const Row rows[] = {
      {"MAIL.IN collected and a new one made",
       [](Interrupted& run) {
         run.host.remove_file(zorvin::k_here, "MAIL.IN");
         run.host.put("MAIL.IN", "SP OTHER\r\n/EX\r\n");
       },
       Recovery::Done::held},
      {"MAIL.IN shorter than before the run",
       [](Interrupted& run) {
         zorvin::HostResult<zorvin::HostFile> queue =
             run.host.open_file(zorvin::k_here, "MAIL.IN", zorvin::FileOpen::update);
         run.host.truncate_file(queue.value, 5);
       },
       Recovery::Done::held},
      {"MAIL.IN gone", [](Interrupted& run) { run.host.remove_file(zorvin::k_here, "MAIL.IN"); },
       Recovery::Done::held},
      {"MAIL.IN replaced by a longer file given its inode number: its bytes tell them apart",
       [](Interrupted& run) {
         std::uint64_t inode = run.host.inode_of("MAIL.IN");
         run.host.remove_file(zorvin::k_here, "MAIL.IN");
         run.host.reuse_inode(inode);
         run.host.put("MAIL.IN", "SP OTHER\r\nLonger than the one before\r\n/EX\r\n");
       },
       Recovery::Done::held},
      {"the record damaged after its run wrote to MAIL.IN (no power cut does that)",
       [](Interrupted& run) {
         std::string journal = run.host.bytes(k_journal);
         journal[journal.find("check ") + 6] ^= 1;
         run.host.put(k_journal, journal);
         run.host.append("MAIL.IN", "SP NEW001\r\n");
       },
       Recovery::Done::held},
      {"the request gone and MAIL.IN replaced",
       [](Interrupted& run) {
         run.host.remove_file(zorvin::k_here, "D_SERV01.IN");
         run.host.put("MAIL.IN", "SP OTHER\r\n/EX\r\n");
       },
       Recovery::Done::left_alone},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Interrupted run(k_old);
    run.leave_journal();
    row.change(run);
    const std::string queue = run.host.exists("MAIL.IN") ? run.host.bytes("MAIL.IN") : "";
    EXPECT_EQ(zorvin::plan_recovery(run.host, run.directory).done, row.done);
    Recovery recovery = run.recover();
    EXPECT_EQ(recovery.done, row.done);
    EXPECT_NE(recovery.note, "");
    EXPECT_EQ(run.host.exists("MAIL.IN") ? run.host.bytes("MAIL.IN") : "", queue);
    EXPECT_EQ(run.host.held().size(), row.done == Recovery::Done::held ? 1u : 0u);
    EXPECT_FALSE(run.host.exists("D_SERV01.IN"));
    EXPECT_FALSE(run.journal_open());
  }
}

// A record that is not whole was never flushed, so its batch never wrote to
// MAIL.IN: the current record is the whole one in the journal's other place,
// whose batch had ended, and recovery finds nothing to change (or, with no
// whole record at all, drops the journal). Found on ext4 after a power cut:
// the new record's first 4 KiB not on the disk while the rest and the file's
// new length were (NUL), over the record before in place, which recovery
// then read as damaged while MAIL.IN had grown by that batch's blocks, and
// held every request waiting.
TEST(QueueJournalTest, ARecordNotWholeIsPassedOverAndTheOneBeforeStaysCurrent) {
  struct Row {
    const char* name;
    // The journal from the record before (committed) and the new one.
    std::function<std::string(const std::string& before, const std::string& next)> journal;
    Recovery::Done done;
  };
  auto places = [](const std::string& first, const std::string& second) {
    std::string journal = first;
    journal.resize(zorvin::k_journal_slot, '\0');
    return journal + second;
  };
  const Row rows[] = {
      {"the new record cut short in its place",
       [&](const std::string& before, const std::string& next) {
         return places(before, next.substr(0, next.size() / 2));
       },
       Recovery::Done::rolled_forward},
      {"the new record's length on the disk before its bytes",
       [&](const std::string& before, const std::string& next) {
         return places(before, std::string(next.size(), '\0'));
       },
       Recovery::Done::rolled_forward},
      {"the new record's first bytes not on the disk, in the first place",
       [&](const std::string& before, const std::string& next) {
         std::string torn = std::string(next.size() / 2, '\0') + next.substr(next.size() / 2);
         return places(torn, before);
       },
       Recovery::Done::rolled_forward},
      {"the first record ever, cut short",
       [](const std::string&, const std::string& next) { return next.substr(0, next.size() / 2); },
       Recovery::Done::dropped},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The batch before served D_SERV00.IN into MAIL.IN, which stood as
    // k_old, and planned D_SERV01.IN, which waits.
    Interrupted earlier(k_old);
    earlier.host.put("D_SERV00.IN", "SP ZORVIN <DEF456\r\nEarlier\r\n");
    earlier.record.members.push_back(earlier.host.entry_info(zorvin::k_here, "D_SERV00.IN").value);
    earlier.record.batch = 41;
    earlier.record.served = std::vector<std::size_t>{1};
    const std::string before = zorvin::journal_text(earlier.record);
    Interrupted run(k_old + k_new_blocks);
    run.record.batch = 42;
    run.host.put(k_journal, row.journal(before, zorvin::journal_text(run.record)));
    EXPECT_EQ(zorvin::plan_recovery(run.host, run.directory).done, row.done);
    EXPECT_EQ(run.recover().done, row.done);
    EXPECT_EQ(run.host.bytes("MAIL.IN"), k_old + k_new_blocks);
    EXPECT_TRUE(run.host.exists("D_SERV01.IN"));
    EXPECT_EQ(run.host.held().size(), 0u);
    EXPECT_EQ(run.recover().done, Recovery::Done::nothing);
  }
}

} // namespace
