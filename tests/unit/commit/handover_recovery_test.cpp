// A hand-over cut short and put right by the next run: found again wherever
// its target's file system is mounted, a move left under both names
// finished, and what --queue says of MAIL.IN meanwhile; on the in-memory
// host.
#include "commit/handover_recovery.h"

#include "base/record_text.h"
#include "commit/handover_record.h"
#include "memory_host.h"
#include "program_runs.h"
#include "spool/names.h"
#include "spool/outside.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

using zorvin::testing::k_old_queue;
using zorvin::testing::MemoryHost;
using zorvin::testing::run;

namespace {

const std::string k_record(zorvin::k_handover_file);
const std::string k_earlier = "SP EARLIER\r\n/EX\r\n";

// The record a hand-over to /out/mail left on a file system then mounted at
// /mnt (the spool /mnt/spool), read now that it is mounted at / : its path
// from the spool, when it kept one, leads there still.
void leave_record_from_elsewhere(MemoryHost& host, bool relative) {
  zorvin::HandoverRecord record;
  record.target = "/mnt/out/mail";
  if (relative) {
    record.relative = "../out/mail";
  }
  record.target_inode = host.inode_of("/out/mail");
  record.target_length = k_earlier.size();
  record.appended = k_old_queue.size();
  record.check = zorvin::check_of(k_old_queue);
  record.queue_inode = host.inode_of("MAIL.IN");
  record.queue_length = k_old_queue.size();
  host.put(k_record, zorvin::handover_record_text(record));
}

TEST(HandoverRecoveryTest, FindsTheTargetByItsPathFromTheSpoolWhereverItIsMounted) {
  struct Row {
    const char* name;
    std::string outbox; // what the append left in the target
    std::string after;  // the target after the recovery
  };
  const Row rows[] = {
      {"the whole append there: finished", k_earlier + k_old_queue, k_earlier + k_old_queue},
      {"half of it there: cut back", k_earlier + k_old_queue.substr(0, 9), k_earlier},
      {"its length there before its bytes: cut back",
       k_earlier + std::string(k_old_queue.size(), '\0'), k_earlier},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    MemoryHost host;
    host.put("MAIL.IN", k_old_queue);
    host.put_outside("/out/mail", row.outbox);
    leave_record_from_elsewhere(host, true);
    EXPECT_EQ(run(host, {}), 0) << host.errors();
    EXPECT_EQ(host.errors(), "");
    EXPECT_EQ(host.outside_bytes("/out/mail"), row.after);
    EXPECT_FALSE(host.exists(k_record));
    EXPECT_EQ(host.exists("MAIL.IN"), row.after == k_earlier);
  }
}

// A target on another file system has no path from the spool: mounted
// elsewhere, recovery cannot find it, so it leaves both files and the
// record, says why, and refuses every hand-over until the operator acts:
// the blocks are never handed over twice.
TEST(HandoverRecoveryTest, ATargetItCannotFindStopsEveryHandOverUntilTheOperatorActs) {
  MemoryHost host;
  host.put("MAIL.IN", k_old_queue);
  host.put_outside("/out/mail", k_earlier + k_old_queue);
  leave_record_from_elsewhere(host, false);
  EXPECT_EQ(run(host, {}), 0);
  EXPECT_EQ(host.errors(),
            "zorvin: a hand-over to /mnt/out/mail was cut short, and the target is gone, or not "
            "where it was (on a file system mounted elsewhere?): both files are left as they "
            "are, MAIL.IN with all its blocks; once the target holds none of that hand-over's "
            "bytes after its first 17, remove .zorvin.collect and collect again\n");
  EXPECT_EQ(run(host, {"--collect", "/out/second"}), 1);
  EXPECT_FALSE(host.exists_outside("/out/second"));
  EXPECT_EQ(host.bytes("MAIL.IN"), k_old_queue);
  EXPECT_EQ(host.outside_bytes("/out/mail"), k_earlier + k_old_queue);
  EXPECT_TRUE(host.exists(k_record));
}

// btrfs's log may keep a move's new name before the old one's removal: cut
// between the two, MAIL.IN and the new target are two names of one file.
// --queue says so, --collect to another file hands nothing over twice, and
// the next run finishes the move.
TEST(HandoverRecoveryTest, AMoveLeftUnderBothNamesIsFinished) {
  auto lay_out = [](MemoryHost& host) {
    host.set_rename_halves(true);
    host.put("MAIL.IN", k_old_queue);
  };
  MemoryHost clean;
  lay_out(clean);
  ASSERT_EQ(run(clean, {"--collect", "/out/mail"}), 0) << clean.errors();
  auto flush = std::find(clean.log().begin(), clean.log().end(), "sync_directory /out");
  ASSERT_NE(flush, clean.log().end());

  for (const char* then : {"run", "collect elsewhere"}) {
    SCOPED_TRACE(then);
    MemoryHost host;
    lay_out(host);
    host.cut_power_after(static_cast<std::uint64_t>(flush - clean.log().begin()) + 1,
                         MemoryHost::Cut::clean);
    EXPECT_THROW(run(host, {"--collect", "/out/mail"}), zorvin::testing::PowerCut);
    host.restart();
    ASSERT_TRUE(host.exists("MAIL.IN"));
    ASSERT_EQ(host.inode_of("MAIL.IN"), host.inode_of("/out/mail"));
    EXPECT_EQ(run(host, {"--queue"}), 0);
    EXPECT_NE(host.console().find("MAIL.IN has 2 links: an interrupted hand-over moved it"),
              std::string::npos)
        << host.console();
    host.clear_console();
    EXPECT_EQ(run(host, {"--check"}), 1); // a warning: the next run finishes the move
    EXPECT_NE(host.console().find("interrupted hand-over"), std::string::npos) << host.console();
    if (std::string_view(then) == "run") {
      EXPECT_EQ(run(host, {}), 0) << host.errors();
    } else {
      EXPECT_EQ(run(host, {"--collect", "/out/second"}), 0) << host.errors();
      EXPECT_FALSE(host.exists_outside("/out/second"));
    }
    EXPECT_FALSE(host.exists("MAIL.IN"));
    EXPECT_FALSE(host.exists(k_record));
    EXPECT_EQ(host.outside_bytes("/out/mail"), k_old_queue);
  }
}

// MAIL.IN under a second name that no hand-over accounts for is refused
// whole: no hand-over may give the same blocks to the mail system twice.
TEST(HandoverRecoveryTest, AMailInWithAnotherNameIsNeverHandedOver) {
  MemoryHost host;
  host.put("MAIL.IN", k_old_queue);
  host.link("MAIL.IN", "KEPT.Q");
  EXPECT_EQ(run(host, {"--collect", "/out/mail"}), 1);
  EXPECT_NE(host.errors().find("MAIL.IN has more than one link"), std::string::npos)
      << host.errors();
  EXPECT_FALSE(host.exists_outside("/out/mail"));
  EXPECT_EQ(run(host, {"--queue"}), 0);
  EXPECT_NE(host.console().find("MAIL.IN has 2 links, so another name holds its blocks too"),
            std::string::npos)
      << host.console();
  host.clear_console();
  EXPECT_EQ(run(host, {"--check"}), 2); // critical: every run refuses it
  EXPECT_NE(host.console().find("MAIL.IN has 2 links"), std::string::npos) << host.console();
}

} // namespace
