// The list distribution and the report: a block of the composed message and
// "/EX" for every line of ZORVIN.TXT after the first, addressed with the
// whole line upper-cased; then the report to the sender, its names cut and
// laid out eight to a line, counting the copies the distribution queued. A
// list file that cannot be read whole fails before anything is queued.
#include "services/listservice/distribute_list.h"

#include "faults.h"
#include "memory_host.h"
#include "queue_checks.h"
#include "run/queue_writer.h"
#include "step_run.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using zorvin::testing::failure_from;
using zorvin::testing::failure_named;
using zorvin::testing::k_no_room;
using zorvin::testing::MemoryHost;
using zorvin::testing::StepRun;

namespace {

const std::string k_composed =
    "Notes\r\n\r\nMessage from ABC123 via PAXTEL server - 1.3:\r\n Text\r\n";

// The report's opening in English, up to its sent-to label.
const std::string k_report_head = "SP ABC123\r\n"
                                  "PAXTEL server - OK!\r\n"
                                  "\r\n"
                                  "PAXTEL server - 1.3\r\n"
                                  "===================\r\n"
                                  "Title       : Notes\r\n"
                                  "Send copy to: ";

// A list run at its distribution: the composed message in ANEXO.2SA, the
// list file as given, the sender, title and language in the run state.
struct Distribution {
  Distribution(const std::string& list, const std::string& composed = k_composed,
               const std::string& language = "E") {
    host.put("ANEXO.2SA", composed);
    host.put("ZORVIN.TXT", list);
    step.emplace(host);
    step->join();
    zorvin::RunState& state = step->run.state;
    state.sender = "ABC123";
    state.title = "Notes";
    state.language = language;
  }
  MemoryHost host;
  std::optional<StepRun> step;
};

TEST(DistributeListTest, EveryMemberGetsACopyAndTheSenderAReport) {
  const std::string long_member(120, 'm');
  struct Row {
    const char* name;
    std::string list;
    std::string composed;
    std::string language;
    std::string queue;
    std::string console;
  };
  const Row rows[] = {
      {"the whole line, upper-cased, is the address; the report cuts it",
       "E\r\ndef456\r\nghi789 smith\r\njkl012@host\r\n", k_composed, "E",
       "SP DEF456\r\n" + k_composed + "/EX\r\nSP GHI789 SMITH\r\n" + k_composed +
           "/EX\r\nSP JKL012@HOST\r\n" + k_composed + "/EX\r\n" + k_report_head +
           "DEF456 GHI789 JKL012 \r\nTotal       : 3 copies\r\n\r\n/EX\r\n",
       " \n \n"},
      // Only the name in the report is cut to 99 characters.
      {"a member of 120 characters", "E\r\n" + long_member + "\r\n", k_composed, "E",
       "SP " + std::string(120, 'M') + "\r\n" + k_composed + "/EX\r\n" + k_report_head +
           std::string(99, 'M') + " \r\nTotal       : 1 copies\r\n\r\n/EX\r\n",
       ""},
      // A message whose last line has no line end: each copy ends it.
      {"a composed message ending in its blank", "E\r\nDEF456\r\nGHI789\r\n",
       "Notes\r\n\r\nSender line\r\n ", "E",
       "SP DEF456\r\nNotes\r\n\r\nSender line\r\n \r\n/EX\r\nSP GHI789\r\nNotes\r\n\r\nSender "
       "line\r\n \r\n/EX\r\n" +
           k_report_head + "DEF456 GHI789 \r\nTotal       : 2 copies\r\n\r\n/EX\r\n",
       ""},
      {"a last member without its line end", "E\r\nDEF456\r\nGHI789", k_composed, "E",
       "SP DEF456\r\n" + k_composed + "/EX\r\nSP GHI789\r\n" + k_composed + "/EX\r\n" +
           k_report_head + "DEF456 GHI789 \r\nTotal       : 2 copies\r\n\r\n/EX\r\n",
       ""},
      {"nothing after a 0x1A is a member", "E\r\nDEF456\r\n\x1AGHI789\r\n", k_composed, "E",
       "SP DEF456\r\n" + k_composed + "/EX\r\n" + k_report_head +
           "DEF456 \r\nTotal       : 1 copies\r\n\r\n/EX\r\n",
       ""},
      // A first line of blanks is an empty language code: the copies go out,
      // the report is the names alone.
      {"no language", "   \r\nDEF456\r\nGHI789\r\n", k_composed, "",
       "SP DEF456\r\n" + k_composed + "/EX\r\nSP GHI789\r\n" + k_composed +
           "/EX\r\nSP ABC123\r\nDEF456 GHI789 \r\n\r\n/EX\r\n",
       ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Distribution distribution(row.list, row.composed, row.language);
    zorvin::RunContext& run = distribution.step->run;
    EXPECT_EQ(zorvin::distribute_list(run), zorvin::Outcome::queued_and_cleared);
    EXPECT_TRUE(distribution.step->holds_no_channel());
    distribution.step->finish();
    EXPECT_EQ(distribution.host.bytes("MAIL.IN"), row.queue);
    EXPECT_EQ(distribution.host.console(), row.console);
    EXPECT_EQ(run.state.blocks, zorvin::testing::block_addresses(row.queue).size());
  }
}

TEST(DistributeListTest, TheReportCountsTheCopiesItIsToldOf) {
  // The count is the distribution's, not the report's own pass; a list file
  // emptied between the two still gets its report whole.
  struct Row {
    const char* name;
    std::string list;
    std::string names;
  };
  const Row rows[] = {
      {"two members", "E\r\nDEF456\r\nGHI789\r\n", "DEF456 GHI789 "},
      {"a list file emptied since", "", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Distribution distribution(row.list);
    EXPECT_EQ(zorvin::report_to_sender(distribution.step->run, 7),
              zorvin::Outcome::queued_and_cleared);
    distribution.step->finish();
    EXPECT_EQ(distribution.host.bytes("MAIL.IN"),
              k_report_head + row.names + "\r\nTotal       : 7 copies\r\n\r\n/EX\r\n");
  }
}

TEST(DistributeListTest, AListThatCannotBeSentWholeQueuesNothing) {
  struct Row {
    const char* name;
    std::string list;
    std::optional<std::uint64_t> capacity;
    std::string failure;
  };
  const Row rows[] = {
      {"a member line too long", "E\r\nDEF456\r\n" + std::string(32'767, 'x') + "\r\n",
       std::nullopt, "5 ZORVIN.TXT"},
      {"a disk without the room", "E\r\nDEF456\r\nGHI789\r\n", 4096, k_no_room},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Distribution distribution(row.list);
    if (row.capacity) {
      distribution.host.set_capacity(*row.capacity);
    }
    std::optional<zorvin::RunFailure> failure =
        failure_from([&] { zorvin::distribute_list(distribution.step->run); });
    EXPECT_EQ(failure_named(failure), row.failure);
    EXPECT_FALSE(distribution.step->run.journal.begun());
    distribution.step->run.files.abandon();
    EXPECT_FALSE(distribution.host.exists("MAIL.IN"));
  }
}

// With a language code outside the six (here Q) the report has no labels,
// so its lines of names begin with a name; one that begins with "/EX" would
// begin a line that ends the report's block early for the mail system. Such
// a line begins with one blank before the name.
TEST(DistributeListTest, NoLineOfTheReportEndsTheBlockEarly) {
  std::string nine = "Q\r\n";
  std::string eight;
  for (int i = 1; i <= 8; ++i) {
    nine += "N" + std::to_string(i) + "\r\n";
    eight += "N" + std::to_string(i) + " ";
  }
  nine += "/ex9\r\n";
  struct Row {
    const char* name;
    std::string list;
    std::string names; // the report's lines of names
  };
  const Row rows[] = {
      {"the first member", "Q\r\n/exit\r\nDEF456\r\n", " /EXIT DEF456 \r\n"},
      {"the first name of a continuation line", nine, eight + "\r\n /EX9 \r\n"},
      {"a name after another one", "Q\r\nDEF456\r\n/exit\r\n", "DEF456 /EXIT \r\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Distribution distribution(row.list, k_composed, "Q");
    EXPECT_EQ(zorvin::distribute_list(distribution.step->run), zorvin::Outcome::queued_and_cleared);
    distribution.step->finish();
    const std::string queue = distribution.host.bytes("MAIL.IN");
    const std::string report = queue.substr(queue.rfind("SP ABC123\r\n"));
    EXPECT_EQ(zorvin::testing::lines_ending_early(report), std::vector<std::string>{});
    EXPECT_EQ(report, "SP ABC123\r\n" + row.names + "\r\n/EX\r\n");
  }
}

} // namespace
