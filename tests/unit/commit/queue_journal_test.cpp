// The live journal's batch calls on the in-memory host: plan, take, begin,
// stage, undo_member, commit and roll_back, as a run (a batch of one) and a
// drain (a batch of several) make them, with the state each call leaves and
// what the spool holds after it.
#include "commit/queue_journal.h"

#include "commit/journal_record.h"
#include "dos/dos_directory.h"
#include "faults.h"
#include "memory_host.h"
#include "program_runs.h"
#include "queue_checks.h"
#include "spool/names.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <string>
#include <vector>

using zorvin::QueueJournal;
using zorvin::testing::fault_at;
using zorvin::testing::fault_on;
using zorvin::testing::HostOp;
using zorvin::testing::MemoryHost;
using State = zorvin::QueueJournal::State;

namespace {

const std::string k_journal(zorvin::k_journal_file);
const std::string k_old = "SP OLD001\r\nOld\r\n/EX\r\n";

std::string blocks_of(int member) {
  return "SP NEW00" + std::to_string(member) + "\r\nText\r\n/EX\r\n";
}

// A spool with requests D_SERV01.IN ... waiting, MAIL.IN as given (none when
// empty), and a journal over it.
struct Batch {
  MemoryHost host;
  zorvin::DosDirectory directory{host};
  QueueJournal journal{host, directory};
  std::vector<zorvin::FileInfo> members;

  Batch(int requests, const std::string& queue) {
    for (int i = 1; i <= requests; ++i) {
      std::string name = "D_SERV0" + std::to_string(i) + ".IN";
      host.put(name, "SP ZORVIN <ABC12" + std::to_string(i) + "\r\nTitle\r\n");
      members.push_back(host.entry_info(zorvin::k_here, name).value);
    }
    if (!queue.empty()) {
      host.put("MAIL.IN", queue);
    }
  }
  // The member's run queues its blocks, as the queue writer does once the
  // batch has begun: the batch's first over MAIL.IN's 0x1A tail.
  void queue(std::size_t member) {
    if (!journal.begun()) {
      journal.begin();
    }
    const zorvin::QueueBefore before = record()->queue;
    std::uint64_t at = host.bytes("MAIL.IN").size();
    if (at == before.length) {
      at = before.append_at;
    }
    zorvin::HostFile file =
        host.open_file(zorvin::k_here, "MAIL.IN", zorvin::FileOpen::update).value;
    host.write_file(file, at, blocks_of(static_cast<int>(member)));
  }
  // A member's run from take to stage.
  void serve(std::size_t member) {
    journal.take(member);
    queue(member);
    ASSERT_EQ(journal.stage(), zorvin::Committed::yes);
  }
  std::optional<zorvin::JournalRecord> record() const {
    return zorvin::current_record(host.bytes(k_journal));
  }
};

TEST(QueueJournalBatchTest, ARunIsABatchOfOneCommittedByItsRequestsMove) {
  Batch run(1, k_old + "\x1A");
  EXPECT_EQ(run.journal.state(), State::idle);
  run.journal.plan({run.members[0]});
  EXPECT_EQ(run.journal.state(), State::planned);
  run.journal.take(0);
  EXPECT_EQ(run.journal.state(), State::taken);
  EXPECT_FALSE(run.journal.begun());
  run.queue(0);
  EXPECT_EQ(run.journal.state(), State::writing);
  // The record is on the disk before MAIL.IN is written: open, MAIL.IN as it
  // stood, its 0x1A tail to be written over.
  std::optional<zorvin::JournalRecord> open = run.record();
  ASSERT_TRUE(open);
  EXPECT_FALSE(open->done);
  EXPECT_EQ(open->queue.length, k_old.size() + 1);
  EXPECT_EQ(open->queue.append_at, k_old.size());
  EXPECT_EQ(run.journal.stage(), zorvin::Committed::yes);
  EXPECT_EQ(run.journal.state(), State::recorded);
  EXPECT_EQ(run.journal.queued_bytes(), blocks_of(0).size());

  std::string note;
  EXPECT_TRUE(run.journal.commit(note));
  EXPECT_EQ(note, "");
  EXPECT_EQ(run.journal.state(), State::idle);
  EXPECT_EQ(run.host.bytes("MAIL.IN"), k_old + blocks_of(0));
  EXPECT_FALSE(run.host.exists("D_SERV01.IN"));
  EXPECT_FALSE(run.host.exists(zorvin::sent_name(*run.record(), 0)));
  EXPECT_TRUE(run.record()->done);
  EXPECT_FALSE(run.record()->served); // a batch of one has no commit record
  EXPECT_EQ(run.host.open_handles(), 0u);
}

// Each batch writes its record into the journal's place that does not hold
// the current record, so that the one before stays whole on the disk while
// the new one is written; its batch number is higher, whatever the clock.
TEST(QueueJournalBatchTest, EachBatchWritesItsRecordIntoTheOtherPlace) {
  Batch runs(3, k_old);
  std::vector<std::uint64_t> places;
  std::vector<std::uint64_t> batches;
  for (std::size_t member = 0; member < 3; ++member) {
    runs.host.set_clock(1'800'000'000 - static_cast<std::int64_t>(member) * 1000);
    runs.journal.plan({runs.members[member]});
    runs.journal.take(0);
    runs.queue(member);
    ASSERT_EQ(runs.journal.stage(), zorvin::Committed::yes);
    std::string note;
    runs.journal.commit(note);
    std::optional<zorvin::JournalRecord> current = runs.record();
    ASSERT_TRUE(current);
    EXPECT_TRUE(current->done);
    places.push_back(current->at);
    batches.push_back(current->batch);
  }
  EXPECT_EQ(places, (std::vector<std::uint64_t>{0, zorvin::k_journal_slot, 0}));
  EXPECT_LT(batches[0], batches[1]);
  EXPECT_LT(batches[1], batches[2]);
  EXPECT_EQ(runs.host.bytes("MAIL.IN"), k_old + blocks_of(0) + blocks_of(1) + blocks_of(2));
}

// A drain's batch: each member's run takes it, queues and stages it; one that
// fails has its blocks alone taken out again (the first one's with MAIL.IN's
// 0x1A tail written back); the commit record names the members served, and
// only they go.
TEST(QueueJournalBatchTest, ABatchCommitsTheMembersServedAndTakesOutTheBlocksOfOneThatFailed) {
  for (std::size_t failing : {0u, 1u, 2u}) {
    SCOPED_TRACE(failing);
    Batch drain(3, k_old + "\x1A" + "stale");
    drain.journal.plan(drain.members);
    for (std::size_t member = 0; member < 3; ++member) {
      if (member != failing) {
        drain.serve(member);
        continue;
      }
      drain.journal.take(member);
      drain.queue(member);
      EXPECT_TRUE(drain.journal.undo_member().ok());
      EXPECT_EQ(drain.journal.state(), State::recorded);
      EXPECT_EQ(drain.journal.undo_member().ok(), true); // nothing taken: nothing done
    }
    // The member that failed is no member to serve in this batch any more
    // once staged ones are left out: it may be taken again.
    EXPECT_EQ(drain.journal.member_of(drain.members[failing]), failing);
    EXPECT_FALSE(drain.journal.member_of(drain.members[(failing + 1) % 3]));

    std::string note;
    EXPECT_TRUE(drain.journal.commit(note));
    std::string expected = k_old;
    std::vector<std::size_t> served;
    for (std::size_t member = 0; member < 3; ++member) {
      EXPECT_EQ(drain.host.exists(drain.members[member].name), member == failing);
      if (member != failing) {
        expected += blocks_of(static_cast<int>(member));
        served.push_back(member);
      }
    }
    EXPECT_EQ(drain.host.bytes("MAIL.IN"), expected);
    std::optional<zorvin::JournalRecord> record = drain.record();
    ASSERT_TRUE(record);
    EXPECT_TRUE(record->done);
    EXPECT_EQ(record->served, served);
    EXPECT_EQ(drain.journal.state(), State::idle);
    EXPECT_EQ(drain.host.open_handles(), 0u);
  }
}

// A roll back from any state before the commit puts MAIL.IN back as the
// batch found it (removes the one it made), keeps every request and closes
// the record; a batch with nothing staged commits nothing and rolls back.
TEST(QueueJournalBatchTest, ARollBackFromAnyStateBeforeTheCommitLeavesTheSpoolAsItWas) {
  struct Row {
    const char* name;
    std::string queue;
    void (*steps)(Batch&);
    State before;
  };
  const Row rows[] = {
      {"planned", k_old, [](Batch& b) { b.journal.plan(b.members); }, State::planned},
      {"taken", k_old,
       [](Batch& b) {
         b.journal.plan(b.members);
         b.journal.take(1);
       },
       State::taken},
      {"writing over a 0x1A tail", k_old + "\x1A" + "stale",
       [](Batch& b) {
         b.journal.plan(b.members);
         b.journal.take(0);
         b.queue(0);
       },
       State::writing},
      {"recorded, a member staged", k_old,
       [](Batch& b) {
         b.journal.plan(b.members);
         b.serve(0);
       },
       State::recorded},
      {"writing into a MAIL.IN the batch made", "",
       [](Batch& b) {
         b.journal.plan(b.members);
         b.serve(0);
         b.journal.take(1);
         b.queue(1);
       },
       State::writing},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Batch batch(2, row.queue);
    row.steps(batch);
    EXPECT_EQ(batch.journal.state(), row.before);
    EXPECT_TRUE(batch.journal.roll_back().ok());
    EXPECT_EQ(batch.journal.state(), State::idle);
    EXPECT_EQ(batch.host.exists("MAIL.IN"), !row.queue.empty());
    EXPECT_EQ(batch.host.bytes("MAIL.IN"), row.queue);
    EXPECT_TRUE(batch.host.exists("D_SERV01.IN") && batch.host.exists("D_SERV02.IN"));
    std::optional<zorvin::JournalRecord> record = batch.record();
    EXPECT_TRUE(!batch.host.exists(k_journal) || batch.host.bytes(k_journal).empty() ||
                (record && record->done));
    EXPECT_EQ(batch.host.open_handles(), 0u);
  }

  Batch nothing(2, k_old);
  nothing.journal.plan(nothing.members);
  nothing.journal.take(0);
  nothing.queue(0);
  EXPECT_TRUE(nothing.journal.undo_member().ok());
  std::string note;
  EXPECT_FALSE(nothing.journal.commit(note));
  EXPECT_EQ(nothing.journal.state(), State::idle);
  EXPECT_EQ(nothing.host.bytes("MAIL.IN"), k_old);
  EXPECT_TRUE(nothing.record()->done);
}

// A request that changed since the intake read it is not staged: it stays
// taken, so that its undo takes its blocks out, and nothing of it is
// committed.
TEST(QueueJournalBatchTest, ARequestChangedSinceItWasReadIsNotStaged) {
  Batch run(1, k_old);
  run.journal.plan(run.members);
  run.journal.take(0);
  run.queue(0);
  run.host.append("D_SERV01.IN", "more\r\n");
  EXPECT_EQ(run.journal.stage(), zorvin::Committed::request_changed);
  EXPECT_EQ(run.journal.state(), State::writing);
  EXPECT_TRUE(run.journal.roll_back().ok());
  EXPECT_EQ(run.host.bytes("MAIL.IN"), k_old);
  EXPECT_TRUE(run.host.exists("D_SERV01.IN"));
}

// The commit's point of no return: a failure before it (MAIL.IN's flush)
// leaves nothing committed and the batch can be rolled back; one after it
// (a private name's removal) leaves the members committed, and the record
// open for recovery to finish.
TEST(QueueJournalBatchTest, ACommitThatFailsIsCommittedOnlyPastItsPoint) {
  Batch before(1, k_old);
  before.journal.plan(before.members);
  before.serve(0);
  // The commit's first operation is MAIL.IN's flush.
  before.host.add_fault(fault_at(before.host.operation_count() + 1, EIO));
  std::string note;
  EXPECT_TRUE(zorvin::testing::failure_of([&] { before.journal.commit(note); }) != 0);
  EXPECT_FALSE(before.journal.committed());
  EXPECT_EQ(before.journal.state(), State::recorded);
  EXPECT_TRUE(before.journal.roll_back().ok());
  EXPECT_EQ(before.host.bytes("MAIL.IN"), k_old);
  EXPECT_TRUE(before.host.exists("D_SERV01.IN"));

  for (std::size_t requests : {1u, 2u}) {
    SCOPED_TRACE(requests);
    Batch after(static_cast<int>(requests), k_old);
    after.host.add_fault(fault_on(HostOp::remove, {}, EIO));
    after.journal.plan(after.members);
    for (std::size_t member = 0; member < requests; ++member) {
      after.serve(member);
    }
    EXPECT_TRUE(zorvin::testing::failure_of([&] { after.journal.commit(note); }) != 0);
    EXPECT_TRUE(after.journal.committed());
    EXPECT_EQ(after.journal.state(), State::committed);
    EXPECT_TRUE(after.host.exists(zorvin::sent_name(*after.record(), 0)));
    EXPECT_FALSE(after.record()->done);
    // The next batch begins afresh.
    after.journal.plan({});
    EXPECT_EQ(after.journal.state(), State::planned);
  }
}

// Another process puts an entry under a request's name between its stage
// and its move (a new request, a link, a FIFO): the commit moves whatever
// bears the name with no look first, finds by its look after the move that
// it is not the request, and puts it back as it was, committed all the same
// (the request the run read is gone, its blocks in MAIL.IN once). Nothing of
// the request's name or its private name is looked at before the move or
// before the removal: the move's look after it is the only one.
TEST(QueueJournalBatchTest, WhatTookARequestsNameBeforeItsMoveGoesBackAsItWas) {
  struct Swap {
    const char* what;
    std::function<void(MemoryHost&)> put;
    zorvin::EntryKind kind;
  };
  const std::vector<Swap> swaps = {
      {"a new request", [](MemoryHost& h) { h.put("D_SERV01.IN", "SP ZORVIN <NEW999\r\n"); },
       zorvin::EntryKind::file},
      {"a link", [](MemoryHost& h) { h.put_entry("D_SERV01.IN", zorvin::EntryKind::symlink); },
       zorvin::EntryKind::symlink},
      {"a FIFO", [](MemoryHost& h) { h.put_entry("D_SERV01.IN", zorvin::EntryKind::fifo); },
       zorvin::EntryKind::fifo},
  };
  for (int requests : {1, 2}) {
    // Where the commit's move of D_SERV01.IN comes, counted from its start.
    std::uint64_t move_at = 0;
    {
      Batch clean(requests, k_old);
      clean.journal.plan(clean.members);
      for (int member = 0; member < requests; ++member) {
        clean.serve(static_cast<std::size_t>(member));
      }
      const std::size_t from = clean.host.log().size();
      std::string note;
      clean.journal.commit(note);
      const std::vector<std::string>& log = clean.host.log();
      auto move = std::find(log.begin() + static_cast<std::ptrdiff_t>(from), log.end(),
                            "rename D_SERV01.IN");
      ASSERT_NE(move, log.end());
      move_at = static_cast<std::uint64_t>(move - log.begin()) - from + 1;
      for (auto op = log.begin() + static_cast<std::ptrdiff_t>(from); op != log.end(); ++op) {
        EXPECT_NE(op->rfind("info D_SERV0", 0), 0u) << *op; // no look before a move
      }
      const std::string sent = zorvin::sent_name(*clean.record(), 0);
      ASSERT_LT(move + 2, log.end());
      EXPECT_EQ(*(move + 1), "info " + sent); // the look after the move, then the removal
      EXPECT_EQ(*(move + 2), "remove " + sent);
    }
    for (const Swap& swap : swaps) {
      SCOPED_TRACE(std::to_string(requests) + " requests, " + swap.what);
      Batch batch(requests, k_old);
      batch.journal.plan(batch.members);
      for (int member = 0; member < requests; ++member) {
        batch.serve(static_cast<std::size_t>(member));
      }
      batch.host.at_operation(batch.host.operation_count() + move_at, swap.put);
      std::string note;
      EXPECT_TRUE(batch.journal.commit(note));
      EXPECT_NE(note.find("another file took D_SERV01.IN's name while it was committed: it waits "
                          "under that name"),
                std::string::npos)
          << note;
      EXPECT_EQ(batch.host.entry_kind("D_SERV01.IN"), swap.kind);
      if (swap.kind == zorvin::EntryKind::file) {
        EXPECT_EQ(batch.host.bytes("D_SERV01.IN"), "SP ZORVIN <NEW999\r\n");
      }
      std::string queued = k_old;
      for (int member = 0; member < requests; ++member) {
        queued += blocks_of(member);
      }
      EXPECT_EQ(batch.host.bytes("MAIL.IN"), queued);
      EXPECT_FALSE(batch.host.exists("D_SERV02.IN"));
      for (int member = 0; member < requests; ++member) {
        EXPECT_FALSE(batch.host.entry_kind(
            zorvin::sent_name(*batch.record(), static_cast<std::size_t>(member))));
      }
      EXPECT_TRUE(batch.record()->done);
      EXPECT_EQ(batch.host.open_handles(), 0u);
    }
  }
}

// A file under a name like the commit's private ones that no journal record
// accounts for (left by a copy of the spool, or put there by hand) is never
// taken for a committed request: each batch's private names are its own.
// The runs leave it, the mail log and --queue say what it is (once), and the
// request beside it is served once, by a run or by drains.
TEST(QueueJournalBatchTest, AStrayFileUnderAPrivateNameIsLeftAndTheRequestServedOnce) {
  const std::string stray = ".zorvin.sent.0";
  for (const char* serve : {"run", "drain"}) {
    SCOPED_TRACE(serve);
    MemoryHost host;
    host.put("D_SERV01.IN", zorvin::testing::k_request);
    host.put(stray, "a file someone left here\r\n");
    const std::vector<std::string> arguments = std::string_view(serve) == "run"
                                                   ? std::vector<std::string>{}
                                                   : std::vector<std::string>{"--drain"};
    EXPECT_EQ(zorvin::testing::run(host, {"--queue"}), 0);
    EXPECT_NE(host.console().find(stray + " is a name like those of the commit"), std::string::npos)
        << host.console();
    for (int again = 0; again < 3; ++again) {
      EXPECT_EQ(zorvin::testing::run(host, arguments), 0) << host.errors();
    }
    EXPECT_FALSE(host.exists("D_SERV01.IN"));
    EXPECT_EQ(host.bytes(stray), "a file someone left here\r\n");
    const std::string queue = host.bytes("MAIL.IN");
    EXPECT_EQ(queue.find("SP DEF456"), queue.rfind("SP DEF456")) << queue; // once
    EXPECT_NE(queue.find("SP DEF456"), std::string::npos);
    std::size_t told = 0;
    for (const std::string& line : host.mail_log()) {
      told += line.find(stray + " is passed over by every run") != std::string::npos ? 1 : 0;
    }
    EXPECT_EQ(told, 1u);
    EXPECT_FALSE(zorvin::testing::record_left_open(host.bytes(k_journal)));
  }
}

} // namespace
