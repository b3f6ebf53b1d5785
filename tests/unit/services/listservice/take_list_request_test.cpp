// The list service's intake and composition: every line of the request
// after its header goes to MENSAJE.2SA as it stands; the list's language is
// the first field of ZORVIN.TXT's first line, read before anything else;
// the composed message is the title, the sender line and a blank that the
// first text line follows on its line; and the first text line kept must be
// a byte shorter than a line can be, as the listing foresees.
#include "services/listservice/take_list_request.h"

#include "faults.h"
#include "memory_host.h"
#include "queue_checks.h"
#include "step_run.h"
#include "texts/catalogue.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using zorvin::testing::block_addresses;
using zorvin::testing::crlf;
using zorvin::testing::failure_from;
using zorvin::testing::failure_named;
using zorvin::testing::MemoryHost;
using zorvin::testing::StepRun;

namespace {

using Lines = std::vector<std::string>;

const std::string k_sender_line = "Message from ABC123 via PAXTEL server - 1.3:";

std::string list_request(const Lines& lines) {
  Lines all = {"SP PAXTEL <ABC123"};
  all.insert(all.end(), lines.begin(), lines.end());
  return crlf(all);
}

// A list request taken over from the intake, with ZORVIN.TXT as given.
struct ListRun {
  ListRun(const Lines& request, const std::string& list) {
    host.put("D_SERV01.IN", list_request(request));
    host.put("ZORVIN.TXT", list);
    step.emplace(host);
    step->hand_over("D_SERV01.IN");
  }
  MemoryHost host;
  std::optional<StepRun> step;
};

TEST(TakeListRequestTest, EveryLineAfterTheHeaderIsTextAndTheFirstFollowsABlank) {
  struct Row {
    const char* name;
    Lines request;
    std::string composed;
  };
  const Row rows[] = {
      {"hyphens, prefixes and headers are text",
       {"Title", "-----", "A DEF456", "SP PAXTEL <X", "Text"},
       "Title\r\n\r\n" + k_sender_line + "\r\n -----\r\nA DEF456\r\nSP PAXTEL <X\r\nText\r\n"},
      {"an empty first text line: the blank alone on its line",
       {"Title", "", "Text"},
       "Title\r\n\r\n" + k_sender_line + "\r\n \r\nText\r\n"},
      // The blank waits for a line that never comes: the message ends in
      // it, without a line end.
      {"a text of lines left out",
       {"Title", "/EX", "/ex more"},
       "Title\r\n\r\n" + k_sender_line + "\r\n "},
      {"a title left out, kept for the report",
       {"/Ex title", "Text"},
       "\r\n" + k_sender_line + "\r\n Text\r\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ListRun list(row.request, "E\r\nDEF456\r\n");
    zorvin::RunContext& run = list.step->run;
    EXPECT_EQ(zorvin::take_list_request(run), zorvin::Outcome::queued_and_cleared);
    list.step->finish();
    EXPECT_EQ(list.host.bytes("MENSAJE.2SA"), crlf(row.request));
    EXPECT_EQ(list.host.bytes("ANEXO.2SA"), row.composed);
    EXPECT_EQ(run.state.title, row.request.front());
    EXPECT_EQ(block_addresses(list.host.bytes("MAIL.IN")), (Lines{"DEF456", "ABC123"}));
  }
}

TEST(TakeListRequestTest, TheLanguageIsTheFirstFieldOfTheListsFirstLine) {
  struct Row {
    const char* name;
    std::string first_line;
    std::string language;
  };
  const Row rows[] = {
      {"a letter", "E", "E"},
      {"lower case", "f", "F"},
      {"a letter and a description", "g, Staff list", "G"},
      {"blanks and TABs first", " \t i", "I"},
      {"quoted", "\"p\",x", "P"},
      {"two words", "E F", "E F"},
      {"blanks alone", "   ", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ListRun list({"Title", "Text"}, row.first_line + "\r\nDEF456\r\n");
    zorvin::take_list_request(list.step->run);
    list.step->finish();
    EXPECT_EQ(list.step->run.state.language, row.language);
    // Only a language of the six has a sender line.
    std::string composed = list.host.bytes("ANEXO.2SA");
    EXPECT_EQ(composed.starts_with("Title\r\n\r\n "), !zorvin::is_known_language(row.language));
  }
}

TEST(TakeListRequestTest, ARequestOfItsHeaderAloneQueuesNothingOnceTheListIsRead) {
  {
    ListRun list({}, "E\r\nDEF456\r\n");
    EXPECT_EQ(zorvin::take_list_request(list.step->run), zorvin::Outcome::no_message_text);
    EXPECT_FALSE(list.step->run.journal.begun());
    list.step->finish();
    EXPECT_EQ(list.host.names(), (Lines{"ANEXO.2SA", "DESTINO.2SA", "D_SERV01.IN", "ZORVIN.TXT"}));
    EXPECT_EQ(list.host.bytes("ANEXO.2SA"), "");
  }
  // The list's language comes first: without ZORVIN.TXT such a request
  // fails, and waits for it, as every list request does.
  MemoryHost host;
  host.put("D_SERV01.IN", list_request({}));
  StepRun step(host);
  step.hand_over("D_SERV01.IN");
  std::optional<zorvin::RunFailure> failure =
      failure_from([&] { zorvin::take_list_request(step.run); });
  EXPECT_EQ(failure_named(failure), "53 ZORVIN.TXT");
  step.run.files.abandon();
  EXPECT_FALSE(host.exists("MAIL.IN"));
}

TEST(TakeListRequestTest, TheFirstTextLineKeptMustLeaveRoomForItsBlank) {
  const std::string longest(zorvin::k_max_string, 'x');
  const std::string shorter(zorvin::k_max_string - 1, 'x');
  struct Row {
    const char* name;
    Lines request;
    bool fails; // with 5 on ANEXO.2SA, the run and the listing alike
  };
  const Row rows[] = {
      {"a byte shorter than the longest line", {"Title", shorter}, false},
      {"the longest line", {"Title", longest}, true},
      {"the longest after a line left out", {"Title", "/EX", longest}, true},
      {"the longest as the second text line", {"Title", "Text", longest}, false},
      {"the longest as the title", {longest, "Text"}, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ListRun run(row.request, "E\r\nDEF456\r\n");
    std::optional<zorvin::RunFailure> sent =
        failure_from([&] { zorvin::take_list_request(run.step->run); });
    EXPECT_EQ(failure_named(sent), row.fails ? "5 ANEXO.2SA" : "none");
    run.step->run.files.abandon();

    ListRun listed(row.request, "E\r\nDEF456\r\n");
    zorvin::RequestSummary summary;
    std::optional<zorvin::RunFailure> foreseen =
        failure_from([&] { zorvin::describe_list_request(listed.step->run, summary); });
    EXPECT_EQ(failure_named(foreseen), failure_named(sent));
    EXPECT_EQ(summary.title, row.request.front());
    EXPECT_TRUE(summary.to_list);

    std::uint64_t memo = 0;
    bool too_long = false;
    for (std::size_t i = 0; i < row.request.size(); ++i) {
      too_long = too_long ||
                 zorvin::list_line_fate(i + 2, row.request[i], memo) == zorvin::LineFate::too_long;
    }
    EXPECT_EQ(too_long, row.fails);
  }
}

} // namespace
