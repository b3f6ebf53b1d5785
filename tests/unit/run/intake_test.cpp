// The intake: what a first line makes of a file (a request of which
// service, or no request and why), the sender a header names, and what the
// intake hands the service that takes a request; a file that is no request,
// or that the batch does not take, is left as it is.
#include "run/intake.h"

#include "channels/channel_roles.h"
#include "memory_host.h"
#include "program/services.h"
#include "run/run_driver.h"
#include "step_run.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using zorvin::testing::MemoryHost;
using zorvin::testing::StepRun;

namespace {

TEST(IntakeTest, OnlyAServiceHeaderInAnyLetterCaseMakesAFirstLineARequest) {
  struct Row {
    const char* name;
    std::string line;
    std::string service; // the service's name; empty: no request
    std::string code;    // why not, when it is none
  };
  const Row rows[] = {
      {"multi-send header", "SP ZORVIN <ABC123", "ZORVIN", ""},
      {"list header", "SP PAXTEL <ABC123", "PAXTEL", ""},
      {"lower case", "sp zorvin <abc123", "ZORVIN", ""},
      {"mixed case", "Sp PaXtEl <x", "PAXTEL", ""},
      {"the header alone, no address", "SP ZORVIN <", "ZORVIN", ""},
      {"text after the address", "SP ZORVIN <ABC123 and more", "ZORVIN", ""},
      {"shorter than a header", "SP ZORVIN", "", "no_service_header"},
      {"no angle bracket", "SP ZORVIN ABC123", "", "no_service_header"},
      {"a blank before it", " SP ZORVIN <ABC123", "", "no_service_header"},
      {"two blanks inside", "SP  ZORVIN <ABC123", "", "no_service_header"},
      {"a TAB for the blank", "SP\tZORVIN <ABC123", "", "no_service_header"},
      {"another service's name", "SP ZORVIX <ABC123", "", "no_service_header"},
      {"an empty first line", "", "", "no_service_header"},
      // A lone LF stays in the line: the file was written with LF line ends.
      {"a LF after the header", "SP ZORVIN <ABC123\nTitle\nE", "", "lf_line_ends"},
      {"a LF before a header", "Hello\nSP ZORVIN <ABC123", "", "lf_line_ends"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    zorvin::Examined examined = zorvin::examine_first_line(zorvin::offered_services(), row.line);
    EXPECT_EQ(examined.service != nullptr ? std::string(examined.service->name) : "", row.service);
    EXPECT_EQ(examined.code, row.code);
    EXPECT_EQ(examined.first_line, row.line);
  }
}

TEST(IntakeTest, ABeginningIsRefusedOnlyWhenNoBytesToComeCanMakeARequest) {
  struct Row {
    const char* name;
    std::string beginning;
    std::string code; // empty: it may still become a request
  };
  const Row rows[] = {
      {"nothing yet", "", ""},
      {"part of a header", "sp zor", ""},
      {"part of the other header", "SP P", ""},
      {"a whole header and more", "SP ZORVIN <ABC", ""},
      {"no header can begin so", "SP X", "no_service_header"},
      {"a blank first", " ", "no_service_header"},
      {"a LF within a header", "SP Z\n", "lf_line_ends"},
      {"a LF after a whole header", "SP ZORVIN <ABC\n", "lf_line_ends"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::optional<zorvin::Examined> refused =
        zorvin::examine_first_line_so_far(zorvin::offered_services(), row.beginning);
    EXPECT_EQ(refused ? refused->code : "", row.code);
    EXPECT_EQ(refused.has_value() && refused->service != nullptr, false);
  }
  // Never refused early what the whole line makes a request: every
  // beginning of a header line may still become one.
  const std::string header = "sp paxtel <abc123 and more";
  for (std::size_t n = 0; n <= header.size(); ++n) {
    EXPECT_FALSE(zorvin::examine_first_line_so_far(zorvin::offered_services(),
                                                   std::string_view(header).substr(0, n)))
        << n;
  }
}

TEST(IntakeTest, TheSenderIsTheLastSixCharactersUpperCasedWithoutLeadingBlanks) {
  struct Row {
    const char* name;
    std::string header;
    std::string sender;
  };
  const Row rows[] = {
      {"a six-character address", "SP ZORVIN <ABC123", "ABC123"},
      {"upper-cased", "sp zorvin <abc123", "ABC123"},
      {"a longer address: its end", "SP ZORVIN <ABCDEFGHIJ", "EFGHIJ"},
      {"a shorter one reaches into the header", "SP ZORVIN <AB", "IN <AB"},
      {"the header alone", "SP ZORVIN <", "RVIN <"},
      {"text after the address: its last word", "SP ZORVIN <ABC123 hello", "HELLO"},
      {"leading blanks go", "SP ZORVIN <ABC     X", "X"},
      {"a trailing blank stays", "SP ZORVIN <ABC12 ", "ABC12 "},
      {"only a to z are upper-cased",
       "SP ZORVIN <\xE4"
       "bc12\xF6",
       "\xE4"
       "BC12\xF6"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(zorvin::sender_of(row.header), row.sender);
  }
}

// A service that takes every request it is handed and keeps, as its answer,
// the line it finds next on the request channel.
zorvin::Outcome take_and_note_next_line(zorvin::RunContext& run) {
  zorvin::TextFiles& files = run.files;
  run.state.answer = files.at_end(zorvin::k_request_channel)
                         ? "(at its end)"
                         : files.read_line(zorvin::k_request_channel);
  return zorvin::Outcome::no_message_text;
}

constexpr zorvin::Service k_noting_services[] = {
    {"ZORVIN",
     "multi-send",
     "multisend",
     "SP ZORVIN <",
     {},
     take_and_note_next_line,
     nullptr,
     nullptr,
     nullptr},
    {"PAXTEL",
     "list request",
     "list",
     "SP PAXTEL <",
     {},
     take_and_note_next_line,
     nullptr,
     nullptr,
     nullptr},
};

TEST(IntakeTest, ARequestGoesToItsServiceWithItsSenderAndItsSecondLineNext) {
  struct Row {
    const char* name;
    std::string bytes;
    std::string service;
    std::string sender;
    std::string next_line;
  };
  const Row rows[] = {
      {"multi-send", "SP ZORVIN <ABC123\r\nTitle\r\nE\r\n", "ZORVIN", "ABC123", "Title"},
      {"list, in lower case", "sp paxtel <def456\r\nNotes\r\n", "PAXTEL", "DEF456", "Notes"},
      {"a line ended by CR alone", "SP ZORVIN <ABC123\rTitle", "ZORVIN", "ABC123", "Title"},
      {"the header is the whole file", "SP ZORVIN <ABC123", "ZORVIN", "ABC123", "(at its end)"},
      // NUL bytes are dropped as the line reader reads.
      {"NUL bytes before the header", std::string(2, '\0') + "SP ZORVIN <ABC123\r\nT\r\n", "ZORVIN",
       "ABC123", "T"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    MemoryHost host;
    host.put("D_SERV01.IN", row.bytes);
    StepRun step(host);
    zorvin::IntakeAnswer answer =
        zorvin::take_request(step.run, k_noting_services, "D_SERV01", step.batch);
    step.finish();
    EXPECT_EQ(answer.is, zorvin::IntakeAnswer::Is::taken);
    EXPECT_EQ(answer.outcome, zorvin::Outcome::no_message_text);
    const zorvin::RunState& state = step.run.state;
    ASSERT_NE(state.service, nullptr);
    EXPECT_EQ(state.service->name, row.service);
    EXPECT_EQ(state.request_name, "D_SERV01.IN");
    ASSERT_TRUE(state.request.has_value());
    EXPECT_EQ(state.request->name, "D_SERV01.IN");
    EXPECT_EQ(state.sender, row.sender);
    EXPECT_EQ(state.answer, row.next_line);
    EXPECT_EQ(host.bytes("DESTINO.2SA"), "O " + row.sender + "\r\n");
    // Only the commit removes a request.
    EXPECT_EQ(host.bytes("D_SERV01.IN"), row.bytes);
  }
}

TEST(IntakeTest, AFileThatIsNoRequestIsClosedAndLeftAsItIs) {
  struct Row {
    const char* name;
    std::string bytes;
    std::string because;
  };
  const Row rows[] = {
      {"empty", "", "empty"},
      {"a 0x1A first", "\x1ASP ZORVIN <ABC123\r\n", "no first line (it begins with a 0x1A byte)"},
      {"LF line ends", "SP ZORVIN <ABC123\nTitle\n", "its lines end in LF alone, not CR LF"},
      {"a header on line 2 only", "Hello\r\nSP ZORVIN <ABC123\r\n", "not a service header"},
      {"an empty first line", "\r\nSP ZORVIN <ABC123\r\n", "not a service header"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    MemoryHost host;
    host.put("D_SERV01.IN", row.bytes);
    StepRun step(host);
    zorvin::IntakeAnswer answer =
        zorvin::take_request(step.run, k_noting_services, "D_SERV01", step.batch);
    EXPECT_EQ(answer.is, zorvin::IntakeAnswer::Is::no_request);
    EXPECT_TRUE(step.holds_no_channel());
    EXPECT_EQ(step.run.state.skipped_because, row.because);
    EXPECT_FALSE(step.run.state.request.has_value());
    EXPECT_EQ(step.run.state.service, nullptr);
    EXPECT_EQ(step.run.state.answer, ""); // no service was handed it
    step.finish();
    EXPECT_EQ(host.names(), std::vector<std::string>{"D_SERV01.IN"});
    EXPECT_EQ(host.bytes("D_SERV01.IN"), row.bytes);
  }
}

// A batch that takes no request.
class FullBatch final : public zorvin::RequestBatch {
public:
  bool join(zorvin::RunContext&, const zorvin::FileInfo&) override { return false; }
  zorvin::Committed commit(zorvin::RunContext&, std::string&, zorvin::Location) override {
    return zorvin::Committed::yes;
  }
  zorvin::HostStatus undo(zorvin::RunContext&) override { return {}; }
  void clear_work_file(zorvin::RunContext&, std::string_view, zorvin::Location) override {}
  void tell_passed_over(zorvin::RunContext&) override {}
};

TEST(IntakeTest, ARequestTheBatchDoesNotTakeIsClosedAndNotHandedOn) {
  const std::string request = "SP ZORVIN <ABC123\r\nTitle\r\n";
  MemoryHost host;
  host.put("D_SERV01.IN", request);
  StepRun step(host);
  FullBatch full;
  zorvin::IntakeAnswer answer = zorvin::take_request(step.run, k_noting_services, "D_SERV01", full);
  EXPECT_EQ(answer.is, zorvin::IntakeAnswer::Is::not_taken);
  EXPECT_TRUE(step.holds_no_channel());
  EXPECT_FALSE(step.run.state.request.has_value());
  EXPECT_EQ(step.run.state.answer, "");
  step.finish();
  EXPECT_EQ(host.names(), std::vector<std::string>{"D_SERV01.IN"}); // no originator line
  EXPECT_EQ(host.bytes("D_SERV01.IN"), request);
}

// A service's rule for its lines, which keeps the bytes it has seen in its
// memo: the line that brings them past five is the last read.
zorvin::LineFate last_past_five_bytes(std::uint64_t, std::string_view line, std::uint64_t& memo) {
  memo += line.size();
  return memo > 5 ? zorvin::LineFate::last_read : zorvin::LineFate::read_on;
}

TEST(IntakeTest, RequestLinesAreNumberedFromTwoAndJudgedByTheServicesRule) {
  using zorvin::LineFate;
  using zorvin::ReadStatus;
  constexpr zorvin::Service counting = {"ZORVIN", "",      "",      "SP ZORVIN <",       {},
                                        nullptr,  nullptr, nullptr, last_past_five_bytes};
  zorvin::RequestLines lines(counting);
  EXPECT_EQ(lines.next(ReadStatus::ok, "abc"), LineFate::read_on);
  EXPECT_EQ(lines.number(), 2u);
  EXPECT_EQ(lines.next(ReadStatus::ok, "de"), LineFate::read_on);
  EXPECT_EQ(lines.next(ReadStatus::ok, "f"), LineFate::last_read); // the memo carried on
  EXPECT_EQ(lines.number(), 4u);

  // A line too long for the reader is too long whatever the rule; a service
  // without a rule reads every line.
  constexpr zorvin::Service every_line = {"ZORVIN", "",      "",      "SP ZORVIN <", {},
                                          nullptr,  nullptr, nullptr, nullptr};
  zorvin::RequestLines plain(every_line);
  EXPECT_EQ(plain.next(ReadStatus::ok, std::string(40'000, 'x')), LineFate::read_on);
  EXPECT_EQ(plain.next(ReadStatus::too_long, ""), LineFate::too_long);
  EXPECT_EQ(plain.number(), 3u);
}

} // namespace
