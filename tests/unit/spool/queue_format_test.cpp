// MAIL.IN's format has one reading: the blocks the listing counts, the blocks
// the hand-over hands over and the place where the next run appends all
// come from it.
#include "spool/queue_format.h"

#include "base/record_text.h"
#include "channels/text_files.h"
#include "dos/text_end.h"
#include "listing/queue_listing.h"
#include "memory_host.h"
#include "program/commands.h"
#include "program/services.h"
#include "run/run_context.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

using zorvin::testing::MemoryHost;

namespace {

const std::string k_two_blocks = "SP ABC123\r\nHello\r\n/EX\r\nSP DEF456\r\nHello\r\n/EX\r\n";

struct Row {
  const char* name;
  std::string queue;
  std::uint64_t blocks;              // what the listing counts
  std::optional<std::string> handed; // what the hand-over hands over; nothing: refused
  std::uint64_t append_at;           // where the next run writes
};

const Row k_rows[] = {
    {"empty", "", 0, "", 0},
    {"plain", k_two_blocks, 2, k_two_blocks, k_two_blocks.size()},
    // The 0x1A tail a DOS writer leaves: the next append writes over it.
    {"ctrl_z_tail", k_two_blocks + "\x1A" + "junk", 2, k_two_blocks, k_two_blocks.size()},
    // A 0x1A more than 128 bytes before the end: the reader stops there, the
    // next run appends at the end, and what it appends reaches no reader.
    {"ctrl_z_far_from_the_end", "SP OLD001\r\nold\r\n/EX\r\n\x1A" + std::string(200, 'j'), 1,
     std::nullopt, 222},
    {"ctrl_z_first", "\x1A" + k_two_blocks + k_two_blocks + k_two_blocks + k_two_blocks, 0,
     std::nullopt, 1 + 4 * k_two_blocks.size()},
    // Within the last 128 bytes it is a tail that the next run writes over.
    {"ctrl_z_first_and_near_the_end", "\x1A" + k_two_blocks, 0, "", 0},
    // Bytes of a block cut short: never handed over, never thrown away.
    {"partial_last_block", k_two_blocks + "SP GHI789\r\nHal", 2, std::nullopt,
     k_two_blocks.size() + 14},
    // A terminator line after the 0x1A is in no block.
    {"block_end_inside_the_tail", k_two_blocks + "\x1A" + "\r\n/EX\r\n", 2, k_two_blocks,
     k_two_blocks.size()},
    {"ctrl_z_before_an_old_terminator",
     "SP ABC\r\nhello\r\n/EX\r\n\x1A" + std::string("old\r\n/EX\r\n"), 1,
     "SP ABC\r\nhello\r\n/EX\r\n", 20},
};

TEST(QueueFormatTest, TheListingTheHandOverAndTheNextAppendReadMailInAlike) {
  for (const Row& row : k_rows) {
    SCOPED_TRACE(row.name);
    {
      MemoryHost host;
      host.put("MAIL.IN", row.queue);
      zorvin::RunContext run(host, zorvin::run_names(zorvin::offered_services()));
      zorvin::QueueListing listing = zorvin::list_queue(run, zorvin::offered_services());
      EXPECT_EQ(listing.queue_blocks, row.blocks);
      EXPECT_EQ(listing.queue_whole, row.handed.has_value());
    }
    {
      MemoryHost host;
      host.put("MAIL.IN", row.queue);
      int status = zorvin::collect_main(host, "/out/mail");
      if (row.handed) {
        EXPECT_EQ(status, 0) << host.errors();
        EXPECT_EQ(row.handed->empty() ? "" : host.outside_bytes("/out/mail"), *row.handed);
        EXPECT_EQ(host.exists("MAIL.IN"), row.handed->empty());
      } else {
        EXPECT_EQ(status, 1);
        EXPECT_EQ(host.bytes("MAIL.IN"), row.queue); // nothing taken
        EXPECT_FALSE(host.exists_outside("/out/mail"));
      }
    }
    {
      MemoryHost host;
      host.put("MAIL.IN", row.queue);
      zorvin::DosDirectory directory(host);
      zorvin::TextFiles files(host, directory);
      files.open("MAIL.IN", 1, zorvin::Mode::append);
      files.write_text(1, "@");
      files.close_all();
      EXPECT_EQ(host.bytes("MAIL.IN").find('@'), row.append_at);
    }
    EXPECT_EQ(zorvin::shape_of(row.queue).blocks, row.blocks);
  }
}

TEST(QueueFormatTest, ABlockEndSplitBetweenPiecesIsCountedOnce) {
  const std::string queue = "/EX\r\n" + k_two_blocks + k_two_blocks;
  const zorvin::QueueShape whole = zorvin::shape_of(queue);
  EXPECT_EQ(whole.blocks, 5u);
  // The check of the whole blocks, taken piece by piece, is the check of
  // their bytes, whatever follows them.
  const std::string cut = queue + "SP PART\r\nha";
  for (std::size_t piece = 1; piece <= 8; ++piece) {
    SCOPED_TRACE(piece);
    zorvin::QueueScanner scanner;
    zorvin::QueueScanner checked(true);
    for (std::size_t at = 0; at < cut.size(); at += piece) {
      if (at < queue.size()) {
        scanner.feed(std::string_view(queue).substr(at, piece));
      }
      checked.feed(std::string_view(cut).substr(at, piece));
    }
    zorvin::QueueShape shape = scanner.shape();
    EXPECT_EQ(shape.blocks, whole.blocks);
    EXPECT_EQ(shape.whole_end, queue.size());
    EXPECT_TRUE(shape.whole());
    EXPECT_EQ(checked.shape().whole_end, queue.size());
    EXPECT_EQ(checked.shape().whole_check, zorvin::check_of(queue));
  }
}

TEST(QueueFormatTest, AppendingBeginsAtTheFirstCtrlZOfTheLastBytes) {
  EXPECT_EQ(zorvin::append_start(10, "0123456789"), 10u);
  EXPECT_EQ(zorvin::append_start(10, "0123\x1A"
                                     "56\x1A"
                                     "89"),
            4u);
  EXPECT_EQ(zorvin::append_start(1000, "ab\x1A"), 999u); // only the last bytes are given
  EXPECT_EQ(zorvin::append_start(0, ""), 0u);
}

} // namespace
