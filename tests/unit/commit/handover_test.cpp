// --collect: the hand-over of MAIL.IN, on the in-memory host.
#include "program/commands.h"

#include "base/exit_status.h"
#include "base/record_text.h"
#include "commit/handover.h"
#include "commit/recovery.h"
#include "memory_host.h"
#include "program/program.h"
#include "program_runs.h"
#include "spool/names.h"
#include "spool/outside.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

using zorvin::testing::k_old_queue;
using zorvin::testing::k_request;
using zorvin::testing::MemoryHost;
using zorvin::testing::run;

namespace {

// Whether a logged host operation only looks: nothing made, written, moved
// or removed.
bool only_looks(const std::string& line) {
  for (std::string_view look : {"info ", "list", "real_path ", "open_directory ", "close "}) {
    if (line.starts_with(look)) {
      return true;
    }
  }
  return false;
}

TEST(CollectCommandTest, HandsTheWholeBlocksOverExactlyOnce) {
  struct Row {
    const char* name;
    std::string queue;  // MAIL.IN before (empty: none)
    std::string target; // the target's path
    std::optional<std::string> target_before;
    std::string target_after;
  };
  const Row rows[] = {
      {"a new target: MAIL.IN moves there", k_old_queue, "/out/mail", std::nullopt, k_old_queue},
      {"an existing target: appended", k_old_queue, "/out/mail", "SP EARLIER\r\n/EX\r\n",
       "SP EARLIER\r\n/EX\r\n" + k_old_queue},
      {"a target on another file system: copied", k_old_queue, "/other/mail", std::nullopt,
       k_old_queue},
      {"a Ctrl-Z tail after the blocks is not handed over", k_old_queue + "\x1A" + "junk",
       "/out/mail", std::nullopt, k_old_queue},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    MemoryHost host;
    host.put("MAIL.IN", row.queue);
    if (row.target_before) {
      host.put_outside(row.target, *row.target_before);
    }
    EXPECT_EQ(run(host, {"--collect", row.target}), 0) << host.errors();
    EXPECT_EQ(host.outside_bytes(row.target), row.target_after);
    EXPECT_FALSE(host.exists("MAIL.IN"));
    EXPECT_FALSE(host.exists(std::string(zorvin::k_handover_file)));
    // Nothing but looks before the lock (its file opened to take it).
    auto lock = std::find(host.log().begin(), host.log().end(), "lock .zorvin.lock");
    ASSERT_NE(lock, host.log().end());
    for (auto look = host.log().begin(); look != lock; ++look) {
      EXPECT_TRUE(only_looks(*look) || *look == "open .zorvin.lock") << *look;
    }
    EXPECT_EQ(host.open_handles(), 0u);
  }
}

TEST(CollectCommandTest, WithNothingToCollectLeavesTheTargetUntouched) {
  for (std::optional<std::string> queue :
       {std::optional<std::string>{}, std::optional<std::string>{""}}) {
    MemoryHost host;
    if (queue) {
      host.put("MAIL.IN", *queue);
    }
    EXPECT_EQ(run(host, {"--collect", "/out/mail"}), 0);
    EXPECT_FALSE(host.exists_outside("/out/mail"));
    EXPECT_EQ(host.errors(), "");
  }
}

// A MAIL.IN that is not whole, or a target that does not end with a whole
// block, is refused with both files untouched and a line that says why.
TEST(CollectCommandTest, RefusesWhatIsNotWhole) {
  const std::string earlier = "SP EARLIER\r\n/EX\r\n";
  struct Row {
    const char* name;
    std::string queue;
    std::string target;
    std::string said;
  };
  const Row rows[] = {
      {"part of a block at the end of MAIL.IN", k_old_queue + "SP NEW\r\nHalf", earlier,
       "zorvin: nothing was handed over: MAIL.IN ends in part of a block: the 12 bytes after its "
       "first 21, where its last whole block ends, are no whole block; under the run lock (flock "
       ".zorvin.lock), cut MAIL.IN back to 21 bytes or end that block, then collect again (in "
       "/spool)\n"},
      {"a Ctrl-Z far from the end of MAIL.IN", k_old_queue + "\x1A" + std::string(200, 'j'),
       earlier,
       "zorvin: nothing was handed over: MAIL.IN has a Ctrl-Z after its first 21 bytes, 201 bytes "
       "before its end (more than 128): its reader stops there while runs append after it, so "
       "the blocks after it reach no reader; under the run lock (flock .zorvin.lock), take that "
       "Ctrl-Z and whatever else is no block out of MAIL.IN, then collect again (in /spool)\n"},
      {"a target that ends in part of a block", k_old_queue, earlier + "SP CUT\r\nsho",
       "zorvin: nothing was handed over: /out/mail does not end with a whole block: another "
       "hand-over into it was cut short (the next run in its spool puts that right), or it is "
       "not a queue\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    MemoryHost host;
    host.put("MAIL.IN", row.queue);
    host.put_outside("/out/mail", row.target);
    EXPECT_EQ(run(host, {"--collect", "/out/mail"}), 1);
    EXPECT_EQ(host.errors(), row.said);
    EXPECT_EQ(host.outside_bytes("/out/mail"), row.target);
    EXPECT_EQ(host.bytes("MAIL.IN"), row.queue);
    EXPECT_FALSE(host.exists(std::string(zorvin::k_handover_file)));
  }
}

// A target that would destroy or double the queue is a mistake on the
// command line: refused before the lock is taken, nothing touched. The line
// names the target by the path it leads to from the spool.
TEST(CollectCommandTest, RefusesATargetInTheSpool) {
  struct Row {
    std::string target;
    std::string path;
    std::string said;
  };
  const Row rows[] = {
      {"MAIL.IN", "/spool/MAIL.IN", "it is MAIL.IN itself"},
      {"/spool/MAIL.IN", "/spool/MAIL.IN", "it is MAIL.IN itself"},
      {".zorvin.collect", "/spool/.zorvin.collect",
       "it lies in the spool directory, from which a relative name is taken: name a file outside "
       "it"},
      {"/out/../spool/.zorvin.journal", "/out/../spool/.zorvin.journal",
       "it lies in the spool directory: name a file outside it"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.target);
    MemoryHost host;
    host.put("MAIL.IN", k_old_queue);
    host.put(".zorvin.journal", "");
    EXPECT_EQ(run(host, {"--collect", row.target}), zorvin::k_exit_usage);
    EXPECT_EQ(host.errors(),
              "zorvin: cannot hand MAIL.IN over to " + row.path + ": " + row.said + "\n");
    EXPECT_EQ(host.bytes("MAIL.IN"), k_old_queue);
    for (const std::string& line : host.log()) {
      EXPECT_TRUE(only_looks(line)) << line;
    }
  }
}

TEST(CollectCommandTest, FirstPutsRightWhatAnInterruptedRunLeft) {
  MemoryHost host;
  host.put("D_SERV01.IN", k_request);
  host.put("MAIL.IN", k_old_queue);
  // Killed right after its first write to MAIL.IN.
  MemoryHost clean;
  clean.put("D_SERV01.IN", k_request);
  clean.put("MAIL.IN", k_old_queue);
  run(clean, {});
  std::uint64_t first_write = 0;
  while (clean.log()[first_write] != "write MAIL.IN") {
    ++first_write;
  }
  host.kill_after(first_write + 1);
  EXPECT_THROW(run(host, {}), zorvin::testing::Killed);
  host.restart();
  ASSERT_TRUE(host.exists(std::string(zorvin::k_journal_file)));
  EXPECT_EQ(run(host, {"--collect", "/out/mail"}), 0);
  EXPECT_EQ(host.outside_bytes("/out/mail"), k_old_queue); // not the half-written blocks
  EXPECT_TRUE(host.exists("D_SERV01.IN"));
}

TEST(CollectCommandTest, AHandOverKilledAtAnyMomentHappensExactlyOnce) {
  auto lay_out = [](MemoryHost& host) {
    host.put("MAIL.IN", k_old_queue);
    host.put_outside("/out/mail", "SP EARLIER\r\n/EX\r\n");
  };
  MemoryHost clean;
  lay_out(clean);
  ASSERT_EQ(run(clean, {"--collect", "/out/mail"}), 0);
  for (std::uint64_t after = 1; after < clean.last_working_operation(); ++after) {
    SCOPED_TRACE(after);
    MemoryHost host;
    lay_out(host);
    host.kill_after(after);
    EXPECT_THROW(run(host, {"--collect", "/out/mail"}), zorvin::testing::Killed);
    host.restart();
    EXPECT_EQ(run(host, {"--collect", "/out/mail"}), 0) << host.errors();
    EXPECT_EQ(host.outside_bytes("/out/mail"), "SP EARLIER\r\n/EX\r\n" + k_old_queue);
    EXPECT_FALSE(host.exists("MAIL.IN"));
    EXPECT_FALSE(host.exists(std::string(zorvin::k_handover_file)));
  }
}

// Whichever operation of the hand-over fails, it is done or undone: the
// outbox holds the blocks once with MAIL.IN gone, or is as it was with
// MAIL.IN waiting, and the next --collect finishes the hand-over.
TEST(CollectCommandTest, AFailedOperationLeavesTheHandOverDoneOrUndone) {
  const std::string earlier = "SP EARLIER\r\n/EX\r\n";
  auto lay_out = [&](MemoryHost& host) {
    host.put("MAIL.IN", k_old_queue + "\x1A");
    host.put_outside("/out/mail", earlier);
  };
  MemoryHost clean;
  lay_out(clean);
  ASSERT_EQ(run(clean, {"--collect", "/out/mail"}), 0);
  for (std::uint64_t at = 1; at <= clean.operation_count(); ++at) {
    SCOPED_TRACE(clean.log()[at - 1]);
    for (std::size_t partial : {0u, 5u}) {
      MemoryHost host;
      lay_out(host);
      host.add_fault({at, zorvin::testing::HostOp::open, {}, EIO, partial});
      int status = run(host, {"--collect", "/out/mail"});
      const std::string outbox = host.outside_bytes("/out/mail");
      if (host.exists("MAIL.IN")) {
        EXPECT_EQ(status, 1);
        EXPECT_EQ(outbox, earlier);
      } else {
        EXPECT_EQ(outbox, earlier + k_old_queue);
      }
      EXPECT_EQ(host.open_handles(), 0u);
      EXPECT_EQ(run(host, {"--collect", "/out/mail"}), 0) << host.errors();
      EXPECT_EQ(host.outside_bytes("/out/mail"), earlier + k_old_queue);
      EXPECT_FALSE(host.exists("MAIL.IN"));
    }
  }
}

// Spool A's hand-over into an outbox is killed at a chosen moment, and the
// outbox then changes (spool B's hand-over appends to it, a consumer takes
// it, ...) before A's next run. A's recovery cuts the outbox back only within
// its own append and only while the outbox is as that append left it; it
// finishes forward when all its bytes are there; when none of them reached
// the outbox it drops its record, and MAIL.IN waits; otherwise it leaves
// both files and says why. Bytes a consumer read stay where they were.
TEST(CollectCommandTest, RecoveryNeverTakesBackBytesItDidNotWrite) {
  const std::string earlier = "SP EARLIER\r\n/EX\r\n";
  const std::string theirs = "SP B00001\r\nFrom spool B\r\n/EX\r\n";
  enum class Then { finished, cut_back, nothing_written, left };
  struct Row {
    const char* name;
    const char* killed_before; // the operation that does not happen
    std::function<void(MemoryHost&)> meanwhile;
    Then then;
    std::string target_after; // after the recovery and a second --collect
  };
  const Row rows[] = {
      {"killed before MAIL.IN goes", "remove MAIL.IN", [](MemoryHost&) {}, Then::finished,
       earlier + k_old_queue},
      {"killed before MAIL.IN goes, and spool B appends", "remove MAIL.IN",
       [&](MemoryHost& host) { host.append_outside("/out/mail", theirs); }, Then::finished,
       earlier + k_old_queue + theirs},
      {"killed in the middle of the append", "write /out/mail",
       [](MemoryHost& host) { host.append_outside("/out/mail", k_old_queue.substr(0, 10)); },
       Then::cut_back, earlier + k_old_queue},
      {"killed before the append, and spool B appends", "write /out/mail",
       [&](MemoryHost& host) { host.append_outside("/out/mail", theirs); }, Then::nothing_written,
       earlier + theirs + k_old_queue},
      {"killed in the middle of the append, and the outbox cut", "write /out/mail",
       [](MemoryHost& host) { host.put_outside("/out/mail", "SP EAR"); }, Then::left, "SP EAR"},
      {"killed before MAIL.IN goes, and the outbox taken", "remove MAIL.IN",
       [](MemoryHost& host) { host.put_outside("/out/mail", ""); }, Then::left, ""},
      {"killed before MAIL.IN goes, and MAIL.IN grows", "remove MAIL.IN",
       [](MemoryHost& host) { host.append("MAIL.IN", "SP LATER\r\n/EX\r\n"); }, Then::left,
       earlier + k_old_queue},
  };
  auto lay_out = [&](MemoryHost& host) {
    host.put("MAIL.IN", k_old_queue);
    host.put_outside("/out/mail", earlier);
  };
  MemoryHost clean;
  lay_out(clean);
  ASSERT_EQ(run(clean, {"--collect", "/out/mail"}), 0);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto at = std::find(clean.log().begin(), clean.log().end(), row.killed_before);
    ASSERT_NE(at, clean.log().end());
    MemoryHost host;
    lay_out(host);
    host.kill_after(static_cast<std::uint64_t>(at - clean.log().begin()));
    EXPECT_THROW(run(host, {"--collect", "/out/mail"}), zorvin::testing::Killed);
    host.restart();
    row.meanwhile(host);
    const std::string seen = host.outside_bytes("/out/mail");
    EXPECT_EQ(run(host, {}), 0) << host.errors();
    EXPECT_EQ(host.exists("MAIL.IN"), row.then != Then::finished);
    EXPECT_EQ(host.exists(std::string(zorvin::k_handover_file)), row.then == Then::left);
    if (row.then == Then::left) {
      EXPECT_EQ(host.outside_bytes("/out/mail"), seen);
      EXPECT_NE(host.errors().find("zorvin: a hand-over to /out/mail was cut short"),
                std::string::npos)
          << host.errors();
      EXPECT_EQ(run(host, {"--collect", "/out/mail"}), 1);
      EXPECT_EQ(host.bytes("MAIL.IN").substr(0, k_old_queue.size()), k_old_queue);
    } else {
      EXPECT_EQ(host.errors(), "");
      EXPECT_EQ(run(host, {"--collect", "/out/mail"}), 0) << host.errors();
      EXPECT_FALSE(host.exists("MAIL.IN"));
      EXPECT_FALSE(host.exists(std::string(zorvin::k_handover_file)));
    }
    EXPECT_EQ(host.outside_bytes("/out/mail"), row.target_after);
    if (row.then == Then::finished) {
      EXPECT_EQ(host.outside_bytes("/out/mail").substr(0, seen.size()), seen);
    }
  }
}

// A record of the earlier format is still put right: the target is cut back
// while what follows its recorded length is MAIL.IN's first bytes.
TEST(CollectCommandTest, AnEarlierRecordIsPutRight) {
  const std::string earlier = "SP EARLIER\r\n/EX\r\n";
  MemoryHost host;
  host.put("MAIL.IN", k_old_queue);
  host.put_outside("/out/mail", earlier + k_old_queue.substr(0, 7));
  zorvin::HostResult<zorvin::FileInfo> queue = host.entry_info(zorvin::k_here, "MAIL.IN");
  zorvin::HostResult<zorvin::FileInfo> target = zorvin::outside_info(host, "/out/mail");
  host.put(
      std::string(zorvin::k_handover_file),
      zorvin::framed_record("zorvin collect 1", "target " + std::to_string(target.value.device) +
                                                    " " + std::to_string(target.value.inode) + " " +
                                                    std::to_string(earlier.size()) + " " +
                                                    zorvin::hex_of("/out/mail") + "\n" + "queue " +
                                                    std::to_string(queue.value.device) + " " +
                                                    std::to_string(queue.value.inode) + "\n"));
  EXPECT_EQ(run(host, {"--collect", "/out/mail"}), 0) << host.errors();
  EXPECT_EQ(host.outside_bytes("/out/mail"), earlier + k_old_queue);
  EXPECT_FALSE(host.exists(std::string(zorvin::k_handover_file)));
}

} // namespace
