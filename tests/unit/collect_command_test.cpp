// --collect: the hand-over of MAIL.IN, on the in-memory host.
#include "program/commands.h"

#include "memory_host.h"
#include "program/program.h"
#include "spool/handover.h"
#include "spool/names.h"
#include "spool/queue_journal.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

using zorvin::program_main;
using zorvin::testing::MemoryHost;

namespace {

const std::string k_request =
    "SP ZORVIN <ABC123\r\nBudget\r\nE\r\nA DEF456\r\n-----\r\nRoom 4.\r\n";
const std::string k_old_queue = "SP OLD001\r\nOld\r\n/EX\r\n";

int run(MemoryHost& host, std::vector<std::string> arguments) {
  return program_main(host, arguments);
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
    EXPECT_EQ(host.log().front(), "lock .zorvin.lock");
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

TEST(CollectCommandTest, RefusesHalfABlock) {
  MemoryHost host;
  host.put("MAIL.IN", k_old_queue + "SP NEW\r\nHalf");
  host.put_outside("/out/mail", "before");
  EXPECT_EQ(run(host, {"--collect", "/out/mail"}), 1);
  EXPECT_EQ(host.errors(), "zorvin: Permission denied (70): MAIL.IN (in /spool)\n"
                           "zorvin: MAIL.IN does not end with a whole block: nothing was handed "
                           "over\n");
  EXPECT_EQ(host.outside_bytes("/out/mail"), "before");
  EXPECT_EQ(host.bytes("MAIL.IN"), k_old_queue + "SP NEW\r\nHalf");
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
  for (std::uint64_t after = 1; after < clean.operation_count(); ++after) {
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

} // namespace
