// The multi-send intake from a request's second line on: the title, the
// language line, the recipient lines up to the separator and the text after
// it, sorted into DESTINO.2SA and MENSAJE.2SA; a language line that is not
// one character is the last line read; and the listing's reading of a
// request, which must foresee what the run queues.
#include "services/multisend/sort_request.h"

#include "memory_host.h"
#include "queue_checks.h"
#include "step_run.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using zorvin::testing::block_addresses;
using zorvin::testing::crlf;
using zorvin::testing::MemoryHost;
using zorvin::testing::StepRun;

namespace {

using Lines = std::vector<std::string>;

struct Row {
  const char* name;
  Lines request; // the lines after the header "SP ZORVIN <ABC123"
  Lines destinations;
  std::optional<Lines> message; // nothing: MENSAJE.2SA is never made
  std::string language;
  bool language_error = false;
};

const Row k_rows[] = {
    {"a request of every kind of recipient",
     {"Budget meeting", "E", "A DEF456", "a GHI789", "C JKL012", "H MNO345", "-----",
      "The meeting moves to room 4.", "Regards"},
     {"O ABC123", "A DEF456", "A GHI789", "C JKL012", "H MNO345"},
     Lines{"Budget meeting", "The meeting moves to room 4.", "Regards"},
     "E"},
    {"recipient lines upper-cased whole; a prefix without its blank is no recipient",
     {"Title", "q", "c def456@host", "i x", "h y", "ADEF456", "X DEF456", "A", "A ", "A  TWO",
      "-----", "Text"},
     {"O ABC123", "C DEF456@HOST", "I X", "H Y", "A ", "A  TWO"},
     Lines{"Title", "Text"},
     "Q"},
    // Line 2 is the title unless it begins with "A ": any other prefix
    // there, and one on line 3, is no recipient.
    {"a copy prefix on line 2 is the title",
     {"C DEF456", "I", "-----", "Text"},
     {"O ABC123"},
     Lines{"C DEF456", "Text"},
     "I"},
    {"an addressee prefix on line 2 is neither title nor recipient",
     {"a DEF456", "E", "-----", "First", "Second"},
     {"O ABC123"},
     Lines{"First", "Second"},
     "E"},
    // The separator test comes first: a separator on line 2 makes line 3
    // text, and still the language line.
    {"a separator on line 2",
     {"-----", "E", "A DEF456", "Text"},
     {"O ABC123"},
     Lines{"E", "A DEF456", "Text"},
     "E"},
    {"what begins with five hyphens separates, and is dropped from the text",
     {"Title", "E", "A DEF456", "------ and more", "----", "-----", " -----", "-----x", "End"},
     {"O ABC123", "A DEF456"},
     Lines{"Title", "----", " -----", "End"},
     "E"},
    {"after the separator every line is text, as it stands",
     {"Title", "E", "-----", "A DEF456", "", "  indented  ", "SP ZORVIN <GHI789"},
     {"O ABC123"},
     Lines{"Title", "A DEF456", "", "  indented  ", "SP ZORVIN <GHI789"},
     "E"},
    {"a request that ends before its language line", {"Title"}, {"O ABC123"}, Lines{"Title"}, ""},
    {"a header alone", {}, {"O ABC123"}, std::nullopt, ""},
    // The reply to the sender is all that is sent: nothing after line 3 is
    // read, and what came before stays.
    {"an empty language line",
     {"Title", "", "A DEF456", "-----", "Text"},
     {"O ABC123"},
     Lines{"Title"},
     "",
     true},
    {"two letters", {"Title", "EN", "A DEF456"}, {"O ABC123"}, Lines{"Title"}, "EN", true},
    {"a letter after a blank", {"Title", " e"}, {"O ABC123"}, Lines{"Title"}, " E", true},
    {"a letter and a blank", {"Title", "E "}, {"O ABC123"}, Lines{"Title"}, "E ", true},
    {"a separator on line 3",
     {"Title", "-----", "Text"},
     {"O ABC123"},
     Lines{"Title"},
     "-----",
     true},
    {"a separator on line 2 and a word on line 3",
     {"-----", "Text", "More"},
     {"O ABC123"},
     std::nullopt,
     "TEXT",
     true},
};

std::string request_of(const Row& row) {
  Lines lines = {"SP ZORVIN <ABC123"};
  lines.insert(lines.end(), row.request.begin(), row.request.end());
  return crlf(lines);
}

TEST(SortRequestTest, TheLinesGoToTheDestinationAndTheMessageFile) {
  for (const Row& row : k_rows) {
    SCOPED_TRACE(row.name);
    MemoryHost host;
    host.put("D_SERV01.IN", request_of(row));
    StepRun step(host);
    step.hand_over("D_SERV01.IN");
    zorvin::Outcome outcome = zorvin::sort_request(step.run);
    step.finish();
    EXPECT_EQ(outcome, row.message || row.language_error ? zorvin::Outcome::queued
                                                         : zorvin::Outcome::no_message_text);
    EXPECT_EQ(host.bytes("DESTINO.2SA"), crlf(row.destinations));
    EXPECT_EQ(host.exists("MENSAJE.2SA"), row.message.has_value());
    if (row.message) {
      EXPECT_EQ(host.bytes("MENSAJE.2SA"), crlf(*row.message));
    }
    EXPECT_EQ(step.run.state.language, row.language);
    EXPECT_EQ(step.run.state.answer,
              row.language_error ? "answered with the language error report" : "");
    // The reply goes to the sender alone; otherwise a copy to every
    // destination line.
    std::vector<std::string> addresses = block_addresses(host.bytes("MAIL.IN"));
    if (row.language_error) {
      EXPECT_EQ(addresses, Lines{"ABC123"});
    } else {
      EXPECT_EQ(addresses.size(), row.message ? row.destinations.size() : 0);
    }
    EXPECT_EQ(host.bytes("D_SERV01.IN"), request_of(row)); // only the commit removes it
  }
}

TEST(SortRequestTest, TheListingReadsARequestAsTheRunDoesAndWritesNothing) {
  for (const Row& row : k_rows) {
    SCOPED_TRACE(row.name);
    // What the run queues.
    std::vector<std::string> queued;
    {
      MemoryHost host;
      host.put("D_SERV01.IN", request_of(row));
      StepRun step(host);
      step.hand_over("D_SERV01.IN");
      zorvin::sort_request(step.run);
      step.finish();
      queued = block_addresses(host.bytes("MAIL.IN"));
    }
    MemoryHost host;
    host.put("D_SERV01.IN", request_of(row));
    StepRun step(host);
    step.hand_over("D_SERV01.IN");
    std::vector<std::string> before = host.names();
    zorvin::RequestSummary summary;
    zorvin::describe_multisend_request(step.run, summary);
    step.finish();
    EXPECT_EQ(host.names(), before);
    EXPECT_EQ(summary.language_error, row.language_error);
    EXPECT_EQ(summary.language, row.language);
    EXPECT_EQ(summary.title, row.message ? row.message->front() : "");
    EXPECT_EQ(summary.recipients, row.destinations.size() - 1);
    if (row.language_error || !row.message) {
      continue; // the reply, or nothing: the listing says so otherwise
    }
    std::vector<std::string> foreseen;
    for (const zorvin::Destination& destination : summary.destinations) {
      foreseen.push_back(destination.address);
    }
    EXPECT_EQ(foreseen, queued);
    ASSERT_EQ(summary.destinations.size(), row.destinations.size());
    for (std::size_t i = 0; i < row.destinations.size(); ++i) {
      char prefix = row.destinations[i][0];
      EXPECT_EQ(summary.destinations[i].kind, prefix == 'O' ? "sender" : std::string(1, prefix));
    }
  }
}

TEST(SortRequestTest, OnlyALanguageLineThatIsNotOneCharacterEndsTheReading) {
  using zorvin::LineFate;
  struct Case {
    std::uint64_t n;
    std::string line;
    LineFate fate;
  };
  const Case cases[] = {
      {2, "", LineFate::read_on},         {2, "Two words", LineFate::read_on},
      {3, "E", LineFate::read_on},        {3, "x", LineFate::read_on},
      {3, "", LineFate::last_read},       {3, "EN", LineFate::last_read},
      {3, " E", LineFate::last_read},     {4, "", LineFate::read_on},
      {4, "A DEF456", LineFate::read_on},
  };
  for (const Case& c : cases) {
    std::uint64_t memo = 0;
    EXPECT_EQ(zorvin::multisend_line_fate(c.n, c.line, memo), c.fate) << c.n << " " << c.line;
  }
}

} // namespace
