// The queue writer: a block is "SP " and its address, the message lines and
// "/EX", appended to MAIL.IN; the run's first open of MAIL.IN records it in
// the journal, durably, before a byte of it is written; and the room a run
// asks for is there with a megabyte to spare, or the run fails writing
// nothing.
#include "run/queue_writer.h"

#include "channels/channel_roles.h"
#include "commit/queue_journal.h"
#include "faults.h"
#include "memory_host.h"
#include "step_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

using zorvin::testing::failure_from;
using zorvin::testing::failure_named;
using zorvin::testing::k_no_room;
using zorvin::testing::MemoryHost;
using zorvin::testing::StepRun;

namespace {

constexpr int k_channel = zorvin::k_queue_channel;

TEST(QueueWriterTest, ABlockIsItsAddressLineItsLinesAndTheTerminator) {
  MemoryHost host;
  host.put("MAIL.IN", "SP OLD001\r\nOld\r\n/EX\r\n");
  StepRun step(host);
  step.join();
  zorvin::RunContext& run = step.run;
  zorvin::open_queue(run, k_channel);
  zorvin::write_address_line(run, k_channel, "DEF456");
  run.files.write_line(k_channel, "Hello");
  zorvin::write_terminator(run, k_channel);
  // The address follows "SP " as it is given: empty, or with a blank in it.
  zorvin::write_address_line(run, k_channel, "");
  zorvin::write_terminator(run, k_channel);
  zorvin::write_address_line(run, k_channel, "GHI789 SMITH");
  zorvin::write_terminator(run, k_channel);
  step.finish();
  EXPECT_EQ(host.bytes("MAIL.IN"), "SP OLD001\r\nOld\r\n/EX\r\n"
                                   "SP DEF456\r\nHello\r\n/EX\r\n"
                                   "SP \r\n/EX\r\n"
                                   "SP GHI789 SMITH\r\n/EX\r\n");
  EXPECT_EQ(run.state.blocks, 3u); // one for each address line
}

// The position in the host's log of the first entry that is line.
std::size_t position_of(const MemoryHost& host, const std::string& line) {
  const std::vector<std::string>& log = host.log();
  return static_cast<std::size_t>(std::find(log.begin(), log.end(), line) - log.begin());
}

TEST(QueueWriterTest, TheFirstOpenRecordsMailInDurablyBeforeAnyByteOfItIsWritten) {
  struct Row {
    const char* name;
    std::optional<std::string> queue; // MAIL.IN before; nothing: none
    bool created;
    std::uint64_t append_at;
    std::string tail;
  };
  const Row rows[] = {
      {"no MAIL.IN: the run makes it", std::nullopt, true, 0, ""},
      {"blocks: appended after them", "SP OLD001\r\n/EX\r\n", false, 16, ""},
      {"a 0x1A tail: written over, and kept to put back", "SP OLD001\r\n/EX\r\n\x1Ajunk", false, 16,
       "\x1Ajunk"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    MemoryHost host;
    if (row.queue) {
      host.put("MAIL.IN", *row.queue);
    }
    host.put("D_SERV01.IN", "SP ZORVIN <ABC123\r\n");
    StepRun step(host);
    zorvin::RunContext& run = step.run;
    step.hand_over("D_SERV01.IN");
    run.files.close_all(); // read, as a service has it before it queues
    EXPECT_FALSE(run.journal.begun());
    zorvin::open_queue(run, k_channel);
    EXPECT_TRUE(run.journal.begun());
    std::optional<zorvin::JournalRecord> record =
        zorvin::parse_journal(host.bytes(".zorvin.journal"));
    ASSERT_TRUE(record.has_value());
    EXPECT_FALSE(record->done);
    ASSERT_EQ(record->members.size(), 1u);
    EXPECT_EQ(record->members[0].name, "D_SERV01.IN");
    EXPECT_EQ(record->queue.created, row.created);
    EXPECT_EQ(record->queue.append_at, row.append_at);
    EXPECT_EQ(record->queue.tail, row.tail);

    // A second open, after the first is closed, records nothing more.
    run.files.close(k_channel);
    std::size_t after_first_open = host.log().size();
    zorvin::open_queue(run, k_channel);
    zorvin::write_address_line(run, k_channel, "DEF456");
    zorvin::write_terminator(run, k_channel);
    step.finish();
    const std::vector<std::string>& log = host.log();
    EXPECT_EQ(std::count(log.begin() + static_cast<std::ptrdiff_t>(after_first_open), log.end(),
                         "write .zorvin.journal"),
              0);
    EXPECT_LT(position_of(host, "sync .zorvin.journal"), position_of(host, "write MAIL.IN"));
    EXPECT_EQ(host.bytes("MAIL.IN"),
              row.queue.value_or("").substr(0, row.append_at) + "SP DEF456\r\n/EX\r\n");
  }
}

TEST(QueueWriterTest, TheRoomAskedForMustLeaveAMegabyteFree) {
  constexpr std::uint64_t k_reserve = zorvin::k_space_reserve;
  struct Row {
    const char* name;
    std::uint64_t free;
    std::uint64_t bytes;
    bool fails;
  };
  const Row rows[] = {
      {"nothing to queue, the reserve free", k_reserve, 0, false},
      {"nothing to queue, a byte short of the reserve", k_reserve - 1, 0, true},
      {"the bytes and the reserve free", k_reserve + 100, 100, false},
      {"a byte short", k_reserve + 99, 100, true},
      {"more bytes than are free", 10, 11, true},
      {"more bytes than any disk holds", k_reserve, UINT64_MAX, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    MemoryHost host;
    host.set_capacity(row.free);
    StepRun step(host);
    std::optional<zorvin::RunFailure> failure =
        failure_from([&] { zorvin::reserve_queue_space(step.run, row.bytes); });
    EXPECT_EQ(failure_named(failure), row.fails ? k_no_room : "none");
    EXPECT_TRUE(host.names().empty()); // nothing written either way
  }
}

} // namespace
