// The multi-send fan-out: every comma-delimited field of DESTINO.2SA, the
// originator's included, gets a block of the whole composed message,
// addressed from the field's third character on, upper-cased, at most 99
// characters; the room the copies take is measured first, exactly, and a
// fan-out the disk cannot hold writes nothing. The listing foresees the same
// destinations from the same bytes.
#include "services/multisend/queue_copies.h"

#include "faults.h"
#include "memory_host.h"
#include "queue_checks.h"
#include "run/queue_writer.h"
#include "step_run.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using zorvin::testing::crlf;
using zorvin::testing::failure_from;
using zorvin::testing::failure_named;
using zorvin::testing::k_no_room;
using zorvin::testing::MemoryHost;
using zorvin::testing::StepRun;

namespace {

using Lines = std::vector<std::string>;

const std::string k_composed = "Title\r\n\r\nText\r\n/EX\r\n";

// The queue a fan-out to these addresses makes.
std::string copies_to(const Lines& addresses) {
  std::string queue;
  for (const std::string& address : addresses) {
    queue += "SP " + address + "\r\n" + k_composed;
  }
  return queue;
}

TEST(QueueCopiesTest, EveryFieldOfTheDestinationFileGetsACopy) {
  const std::string long_address(120, 'L');
  struct Row {
    const char* name;
    Lines destinations; // DESTINO.2SA
    Lines addresses;
    Lines kinds; // as the listing tells them
  };
  const Row rows[] = {
      {"the originator first, then each line in order, twice when named twice",
       {"O ABC123", "A DEF456", "H GHI789", "A DEF456"},
       {"ABC123", "DEF456", "GHI789", "DEF456"},
       {"sender", "A", "H", "A"}},
      // After a comma, blanks are skipped and the field is taken as if it had
      // a prefix.
      {"a comma makes a field of its own",
       {"O ABC123", "A DEF456,GHI789", "C JKL012, C MNO345"},
       {"ABC123", "DEF456", "I789", "JKL012", "MNO345"},
       {"sender", "A", "comma_part", "C", "comma_part"}},
      {"trailing blanks go, letters are upper-cased",
       {"O ABC123", "A def456   "},
       {"ABC123", "DEF456"},
       {"sender", "A"}},
      {"a bare prefix: an empty address", {"O ABC123", "A "}, {"ABC123", ""}, {"sender", "A"}},
      {"an address cut to 99 characters",
       {"O ABC123", "I " + long_address},
       {"ABC123", long_address.substr(0, 99)},
       {"sender", "I"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    MemoryHost host;
    host.put("MAIL.IN", "SP OLD001\r\nOld\r\n/EX\r\n");
    host.put("DESTINO.2SA", crlf(row.destinations));
    host.put("ANEXO.2SA", k_composed);
    StepRun step(host);
    step.join();
    EXPECT_EQ(zorvin::queue_copies(step.run), zorvin::Outcome::queued);
    EXPECT_TRUE(step.holds_no_channel());
    step.finish();
    EXPECT_EQ(host.bytes("MAIL.IN"), "SP OLD001\r\nOld\r\n/EX\r\n" + copies_to(row.addresses));
    EXPECT_EQ(step.run.state.blocks, row.addresses.size());

    Lines line_kinds;
    for (const std::string& line : row.destinations) {
      line_kinds.push_back(line[0] == 'O' ? "sender" : std::string(1, line[0]));
    }
    Lines addresses;
    Lines kinds;
    for (const zorvin::Destination& destination :
         zorvin::destinations_of(crlf(row.destinations), line_kinds)) {
      addresses.push_back(destination.address);
      kinds.push_back(destination.kind);
    }
    EXPECT_EQ(addresses, row.addresses);
    EXPECT_EQ(kinds, row.kinds);
  }
}

TEST(QueueCopiesTest, TheRoomMeasuredIsTheRoomTheCopiesTake) {
  const Lines destinations = {"O ABC123", "A DEF456,GHI789   ", "C " + std::string(150, 'x')};
  const std::string queue =
      copies_to({"ABC123", "DEF456", "I789", std::string(99, 'X')}); // what it queues
  for (std::uint64_t short_by : {0, 1}) {
    SCOPED_TRACE(short_by == 0 ? "room enough" : "a byte short");
    MemoryHost host;
    host.put("DESTINO.2SA", crlf(destinations));
    host.put("ANEXO.2SA", k_composed);
    host.set_capacity(crlf(destinations).size() + k_composed.size() + queue.size() +
                      zorvin::k_space_reserve - short_by);
    StepRun step(host);
    step.join();
    std::optional<zorvin::RunFailure> failure =
        failure_from([&] { zorvin::queue_copies(step.run); });
    step.run.files.abandon();
    EXPECT_EQ(failure_named(failure), short_by != 0 ? k_no_room : "none");
    if (failure) {
      EXPECT_FALSE(step.run.journal.begun());
      EXPECT_FALSE(host.exists("MAIL.IN"));
    } else {
      EXPECT_EQ(host.bytes("MAIL.IN"), queue);
    }
  }
}

} // namespace
