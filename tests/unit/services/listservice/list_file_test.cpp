// What the listing shows of ZORVIN.TXT: its language and members, read as a
// list run reads it and writing nothing, or why list requests wait; and a
// list run then does what it shows: a copy for each member it counts, or
// the failure it names.
#include "services/listservice/list_file.h"

#include "faults.h"
#include "memory_host.h"
#include "queue_checks.h"
#include "services/listservice/take_list_request.h"
#include "step_run.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using zorvin::testing::block_addresses;
using zorvin::testing::failure_from;
using zorvin::testing::failure_named;
using zorvin::testing::MemoryHost;
using zorvin::testing::StepRun;

namespace {

const std::string k_waits = "fails until ZORVIN.TXT is mended, then waits behind the others";

struct Row {
  const char* name;
  std::optional<std::string> list; // nothing: no ZORVIN.TXT
  std::string summary;             // when usable
  std::string problem;             // when not
  std::string language;
  std::uint64_t members;
  std::vector<std::string> notes; // their codes
  std::string failure;            // what a list run fails with
};

const Row k_rows[] = {
    {"members", "E\r\nDEF456\r\nGHI789\r\n", "language E, 2 members", "", "E", 2, {}, "none"},
    {"a language with a description",
     "e,Staff list\r\nA\r\nB\r\n",
     "language E, 2 members",
     "",
     "E",
     2,
     {},
     "none"},
    {"a language line alone, without its line end",
     "E",
     "language E, 0 members",
     "",
     "E",
     0,
     {},
     "none"},
    {"a language line alone", "E\r\n", "language E, 0 members", "", "E", 0, {}, "none"},
    {"empty lines are members", "E\r\n\r\n\r\n", "language E, 2 members", "", "E", 2, {}, "none"},
    {"a language outside the six",
     "Q\r\nA\r\nB\r\n",
     "language Q, 2 members",
     "",
     "Q",
     2,
     {"list_language_unknown"},
     "none"},
    {"blanks for a language",
     "   \r\nA\r\nB\r\n",
     "language , 2 members",
     "",
     "",
     2,
     {"list_language_unknown"},
     "none"},
    {"missing", std::nullopt, "", "missing", "", 0, {"list_file_missing"}, "53 ZORVIN.TXT"},
    {"empty", "", "", "no language line", "", 0, {"list_file_no_language_line"}, "62 ZORVIN.TXT"},
    {"blanks without a line end",
     "    ",
     "",
     "no language line",
     "",
     0,
     {"list_file_no_language_line"},
     "62 ZORVIN.TXT"},
    {"a member line too long",
     "E\r\n" + std::string(32'767, 'x') + "\r\n",
     "",
     "a line of 32,767 bytes or more",
     "E",
     0,
     {"list_file_line_too_long"},
     "5 ZORVIN.TXT"},
};

TEST(ListFileTest, TheListingShowsTheLanguageAndMembersOrWhyListRequestsWait) {
  for (const Row& row : k_rows) {
    SCOPED_TRACE(row.name);
    MemoryHost host;
    if (row.list) {
      host.put("ZORVIN.TXT", *row.list);
    }
    StepRun step(host);
    zorvin::StandingFileView view = zorvin::inspect_list_file(step.run);
    EXPECT_EQ(view.name, "ZORVIN.TXT");
    EXPECT_EQ(view.usable, row.problem.empty());
    EXPECT_EQ(view.summary, row.summary);
    EXPECT_EQ(view.problem, row.problem);
    EXPECT_EQ(view.waits, row.problem.empty() ? "" : k_waits);
    if (view.usable) {
      EXPECT_EQ(view.audience, "the " + std::to_string(row.members) + " members");
    }
    std::vector<std::string> notes;
    for (const zorvin::StandingNote& note : view.notes) {
      notes.push_back(note.code);
    }
    EXPECT_EQ(notes, row.notes);
    ASSERT_EQ(view.facts.size(), 2u);
    EXPECT_EQ(view.facts[0].text, row.language);
    EXPECT_EQ(view.facts[1].number, row.members);
    // It only looks.
    EXPECT_TRUE(step.holds_no_channel());
    for (const std::string& operation : host.log()) {
      EXPECT_FALSE(operation.starts_with("write") || operation.starts_with("remove") ||
                   operation.starts_with("rename"))
          << operation;
    }
  }
}

TEST(ListFileTest, AListRunDoesWhatTheListingShows) {
  for (const Row& row : k_rows) {
    SCOPED_TRACE(row.name);
    MemoryHost host;
    if (row.list) {
      host.put("ZORVIN.TXT", *row.list);
    }
    host.put("D_SERV01.IN", "SP PAXTEL <ABC123\r\nNotes\r\nText\r\n");
    StepRun step(host);
    step.hand_over("D_SERV01.IN");
    std::optional<zorvin::RunFailure> failure =
        failure_from([&] { zorvin::take_list_request(step.run); });
    step.run.files.abandon();
    EXPECT_EQ(failure_named(failure), row.failure);
    if (failure) {
      EXPECT_FALSE(host.exists("MAIL.IN"));
    } else {
      // A copy for each member, and the report.
      EXPECT_EQ(block_addresses(host.bytes("MAIL.IN")).size(), row.members + 1);
    }
  }
}

} // namespace
