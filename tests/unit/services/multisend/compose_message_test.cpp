// Composing a multi-send message: the title and text of MENSAJE.2SA with
// the sender line, then the summary of DESTINO.2SA: a rule for each
// originator line, a group with its label for each run of recipient lines
// of one prefix (hidden ones passed over), the closing rule and "/EX". The
// composed message then goes to the fan-out.
#include "services/multisend/compose_message.h"

#include "memory_host.h"
#include "queue_checks.h"
#include "step_run.h"
#include "texts/catalogue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using zorvin::testing::block_addresses;
using zorvin::testing::crlf;
using zorvin::testing::lines_ending_early;
using zorvin::testing::MemoryHost;
using zorvin::testing::StepRun;

namespace {

const std::string k_rule(zorvin::k_rule);

TEST(ComposeMessageTest, TheSummaryNamesTheGroupsUnderTheRulesOfTheOriginatorLines) {
  struct Row {
    const char* name;
    std::vector<std::string> message;      // MENSAJE.2SA
    std::vector<std::string> destinations; // DESTINO.2SA
    std::string composed;
    std::string console;
  };
  const Row rows[] = {
      // The originator's rule is completed by the closing's line end.
      {"no recipient: two rules",
       {"Title"},
       {"O ABC123"},
       "Title\r\n\r\n" + k_rule + "\r\n" + k_rule + "\r\n/EX\r\n",
       ""},
      {"a message of one line left out begins with the summary",
       {"/EX"},
       {"O ABC123"},
       "\r\n" + k_rule + "\r\n" + k_rule + "\r\n/EX\r\n",
       ""},
      {"the sender line and a line of one blank before the text",
       {"Title", "Text"},
       {"O ABC123", "I DEF456"},
       "Title\r\n\r\nMessage from ABC123 via ZORVIN server - 1.3:\r\n \r\nText\r\n\r\n" + k_rule +
           "\r\nInformation to: DEF456 \r\n" + k_rule + "\r\n/EX\r\n",
       ""},
      // The previous prefix outlives a rule: a group that goes on after a
      // second originator line follows its rule on the same line.
      {"a second originator line",
       {"T"},
       {"O ABC123", "A DEF456", "O ABC123", "A GHI789", "C JKL012"},
       "T\r\n\r\n" + k_rule + "\r\nMessage to    : DEF456 \r\n" + k_rule +
           "GHI789 \r\nSend copy to  : JKL012 \r\n" + k_rule + "\r\n/EX\r\n",
       ""},
      {"a bare prefix is an empty name",
       {"T"},
       {"O ABC123", "A "},
       "T\r\n\r\n" + k_rule + "\r\nMessage to    :  \r\n" + k_rule + "\r\n/EX\r\n",
       ""},
      // A name stops at its first blank or "@", and says so on the console.
      {"names cut at a blank and at an @",
       {"T"},
       {"O ABC123", "C DEF456 SMITH", "C GHI789@HOST", "C @JKL012", "C MNO345"},
       "T\r\n\r\n" + k_rule + "\r\nSend copy to  : DEF456 GHI789  MNO345 \r\n" + k_rule +
           "\r\n/EX\r\n",
       " \n \n \n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    MemoryHost host;
    host.put("MENSAJE.2SA", crlf(row.message));
    host.put("DESTINO.2SA", crlf(row.destinations));
    StepRun step(host);
    step.join();
    step.run.state.sender = "ABC123";
    step.run.state.language = "E";
    EXPECT_EQ(zorvin::compose_message(step.run), zorvin::Outcome::queued);
    step.finish();
    EXPECT_EQ(host.bytes("ANEXO.2SA"), row.composed);
    EXPECT_EQ(host.console(), row.console);
    // Then one copy for each destination line.
    EXPECT_EQ(block_addresses(host.bytes("MAIL.IN")).size(), row.destinations.size());
  }
}

TEST(ComposeMessageTest, WithoutMessageTextNothingIsComposedOrQueued) {
  MemoryHost host;
  host.put("DESTINO.2SA", "O ABC123\r\nA DEF456\r\n");
  StepRun step(host);
  step.run.state.sender = "ABC123";
  step.run.state.language = "E";
  EXPECT_EQ(zorvin::compose_message(step.run), zorvin::Outcome::no_message_text);
  EXPECT_FALSE(step.run.journal.begun());
  step.finish();
  EXPECT_EQ(host.names(), (std::vector<std::string>{"ANEXO.2SA", "DESTINO.2SA"}));
  EXPECT_EQ(host.bytes("ANEXO.2SA"), "");
}

// With a language code outside the six the summary has no labels, so a line
// of names begins with a name; one that begins with "/EX" would begin a line
// that ends the queue block early for the mail system, as a message line
// beginning so would. Such a line begins with one blank before the name;
// every other line stays as it is.
TEST(ComposeMessageTest, NoLineOfTheSummaryEndsTheBlockEarly) {
  std::vector<std::string> nine = {"O ABC123"};
  std::string eight;
  for (int i = 1; i <= 8; ++i) {
    nine.push_back("A N" + std::to_string(i));
    eight += "N" + std::to_string(i) + " ";
  }
  nine.push_back("A /EX9");
  struct Row {
    const char* name;
    std::vector<std::string> destinations; // DESTINO.2SA
    std::string summary;                   // between the rules
  };
  const Row rows[] = {
      {"the first name of a group", {"O ABC123", "A /EXIT"}, " /EXIT \r\n"},
      {"a group of its own, upper-cased",
       {"O ABC123", "C DEF456", "I /ex"},
       "DEF456 \r\n /EX \r\n"},
      {"the first name of a continuation line", nine, eight + "\r\n /EX9 \r\n"},
      // Only the start of a line ends a block.
      {"a name after another one", {"O ABC123", "A DEF456", "A /EXIT"}, "DEF456 /EXIT \r\n"},
      {"a name after a rule",
       {"O ABC123", "A DEF456", "O ABC123", "A /EXIT"},
       "DEF456 \r\n" + k_rule + "/EXIT \r\n"},
      {"a name that is not /EX", {"O ABC123", "A /E", "C /XEX"}, "/E \r\n/XEX \r\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    MemoryHost host;
    host.put("MENSAJE.2SA", "Title\r\nText\r\n");
    host.put("DESTINO.2SA", crlf(row.destinations));
    StepRun step(host);
    step.join();
    step.run.state.sender = "ABC123";
    step.run.state.language = "X";
    EXPECT_EQ(zorvin::compose_message(step.run), zorvin::Outcome::queued);
    step.finish();
    const std::string composed = host.bytes("ANEXO.2SA");
    EXPECT_EQ(lines_ending_early(composed), std::vector<std::string>{});
    EXPECT_EQ(composed, "Title\r\n\r\n \r\nText\r\n\r\n" + k_rule + "\r\n" + row.summary + k_rule +
                            "\r\n/EX\r\n");
  }
}

} // namespace
