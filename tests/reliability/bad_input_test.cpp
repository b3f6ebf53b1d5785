// Bad input must give a clear outcome and lose nothing else: over-long lines,
// NUL and 0x1A bytes, LF-only and CR-only files, binary garbage, request names
// a DOS name cannot hold, and a list file with a very long member. Each case
// runs on the in-memory host beside a second pending request and an earlier
// queue block that must both survive.
#include "memory_host.h"
#include "program/services.h"
#include "queue_checks.h"
#include "run/run_driver.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <sstream>

namespace zorvin::reliability {

using namespace zorvin::testing;
namespace {

using zorvin::testing::MemoryHost;

const std::string k_old_queue = crlf({"SP OLD001", "An earlier message", "/EX"});
const std::string k_later_request =
    crlf({"SP ZORVIN <PQR678", "Later", "E", "A DEF456", "-----", "Still waiting"});
const std::string k_list_file = crlf({"E,Staff list", "DEF456", "GHI789 Smith"});
constexpr std::size_t k_longest_line = 32'766;

std::string request(std::string_view text_line) {
  return crlf({"SP ZORVIN <ABC123", "Budget meeting", "E", "A DEF456", "C JKL012", "-----",
               "First line", text_line, "Regards"});
}

std::string with_line_ends(std::string text, std::string_view line_end) {
  std::string result;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find("\r\n", at);
    result += text.substr(at, end - at);
    result += line_end;
    at = end + 2;
  }
  return result;
}

std::string garbage(unsigned seed, std::size_t size) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) {
    c = static_cast<char>(random() & 0xFF);
  }
  return bytes;
}

struct Outcome {
  int status = -1;
  std::map<std::string, std::string> files;
  std::string console;
  std::string errors;
  std::map<std::string, std::string> held; // hold/NAME and its bytes
};

// One run with these files besides the later request, the earlier queue
// block and the list file. The first request is older than the later one.
Outcome run_with(const std::map<std::string, std::string>& files) {
  MemoryHost host;
  host.put("W_SERV02.IN", k_later_request, 1'700'000'100);
  host.put("MAIL.IN", k_old_queue);
  host.put("ZORVIN.TXT", k_list_file);
  for (const auto& [name, bytes] : files) {
    host.put(name, bytes, 1'700'000'000);
  }
  Outcome outcome;
  outcome.status = run_main(host, offered_services());
  for (const std::string& name : host.names()) {
    outcome.files[name] = host.bytes(name);
  }
  for (const std::string& name : host.held()) {
    outcome.held[name] = host.held_bytes(name.substr(name.find('/') + 1));
  }
  outcome.console = host.console();
  outcome.errors = host.errors();
  EXPECT_EQ(host.open_handles(), 0u);
  EXPECT_EQ(status_problem(outcome.status, outcome.console, outcome.errors), "")
      << outcome.console << outcome.errors;
  const std::string& queue = outcome.files["MAIL.IN"];
  EXPECT_EQ(queue.substr(0, k_old_queue.size()), k_old_queue) << "the earlier block is lost";
  EXPECT_EQ(block_ends(queue).empty() ? 0 : block_ends(queue).back(), queue.size())
      << "MAIL.IN ends in a cut block";
  return outcome;
}

std::string queued(const Outcome& outcome) {
  return outcome.files.at("MAIL.IN").substr(k_old_queue.size());
}

// ---- Requests that read as another request ------------------------------------

struct SameAs {
  std::string name;
  std::string bytes;      // the request as it arrives
  std::string equivalent; // a request that must give the same blocks
};

[[maybe_unused]] void PrintTo(const SameAs& input, std::ostream* out) {
  *out << input.name;
}

std::vector<SameAs> same_as_cases() {
  std::string clean = request("The meeting moves to room 4.");
  std::string with_nuls = clean;
  // In the text, the title and the header (from the back, so that each
  // position is one of the clean request).
  for (std::size_t at :
       {clean.find("First"), clean.find("meeting"), clean.find("ZORVIN"), std::size_t{0}}) {
    with_nuls.insert(at, std::string(3, '\0'));
  }
  std::string cut = crlf({"SP ZORVIN <ABC123", "Budget meeting", "E", "A DEF456", "-----", "Kept"});
  return {
      {"nul_bytes_are_dropped", with_nuls, clean},
      {"ctrl_z_ends_the_file", cut + "Lost\x1A" + "SP ZORVIN <XYZ999\r\nmore\r\n", cut + "Lost"},
      {"cr_only_line_ends", with_line_ends(clean, "\r"), clean},
      // Garbage that is not a request is passed over: the later request is served.
      {"binary_garbage_is_skipped", "\x01" + garbage(1, 4096), ""},
  };
}

class SameAsAnother : public ::testing::TestWithParam<SameAs> {};

TEST_P(SameAsAnother, QueuesWhatTheEquivalentRequestQueues) {
  const SameAs& input = GetParam();
  Outcome outcome = run_with({{"D_SERV01.IN", input.bytes}});
  Outcome expected =
      input.equivalent.empty() ? run_with({}) : run_with({{"D_SERV01.IN", input.equivalent}});
  EXPECT_EQ(outcome.status, 0) << outcome.errors;
  EXPECT_EQ(outcome.status, expected.status);
  EXPECT_TRUE(queued(outcome) == queued(expected)) << queued(outcome);
  EXPECT_FALSE(queued(outcome).empty());
  if (input.equivalent.empty()) {
    EXPECT_EQ(outcome.files["D_SERV01.IN"], input.bytes) << "a skipped file was changed";
  } else {
    EXPECT_EQ(outcome.files.count("D_SERV01.IN"), 0u);
    EXPECT_EQ(outcome.files["W_SERV02.IN"], k_later_request);
  }
}

INSTANTIATE_TEST_SUITE_P(BadInput, SameAsAnother, ::testing::ValuesIn(same_as_cases()),
                         [](const ::testing::TestParamInfo<SameAs>& param) {
                           return param.param.name;
                         });

// ---- Requests with an outcome of their own --------------------------------------

enum class Request { kept, deleted, held };

struct OwnOutcome {
  std::string name;
  std::map<std::string, std::string> files;
  int status;
  Request request;
  // The lines of standard error, each given by how it begins.
  std::vector<std::string> errors;
  // Whether the later request is handled by this run (its blocks queued).
  bool later_handled = false;
};

[[maybe_unused]] void PrintTo(const OwnOutcome& input, std::ostream* out) {
  *out << input.name;
}

std::vector<OwnOutcome> own_outcome_cases() {
  std::string too_long(k_longest_line + 1, 'x');
  return {
      // A line the reader can never deliver (5): the request can never be
      // sent, so it is set aside and no longer stands in front of the others.
      {"line_of_32767_bytes_in_the_text",
       {{"D_SERV01.IN", request(too_long)}},
       1,
       Request::held,
       {"zorvin: Illegal function call (5): D_SERV01.IN (in /spool)\n",
        "zorvin: D_SERV01.IN is held as hold/D_SERV01.IN."}},
      {"line_of_32767_bytes_as_the_first_line",
       {{"D_SERV01.IN", "SP ZORVIN <" + too_long + "\r\nTitle\r\n"}},
       1,
       Request::held,
       {"zorvin: Illegal function call (5): D_SERV01.IN (in /spool)\n",
        "zorvin: D_SERV01.IN is held as hold/D_SERV01.IN."}},
      // Written with LF line ends alone: its first line would be the whole
      // file, so it is no request at all; it stays for the operator to see,
      // and the run goes on to the next request.
      {"lf_only_line_ends",
       {{"D_SERV01.IN", with_line_ends(request("Text"), "\n")}},
       0,
       Request::kept,
       {},
       true},
      {"ctrl_z_after_the_header",
       {{"D_SERV01.IN", "SP ZORVIN <ABC123\r\n\x1A" + request("Never read")}},
       0,
       Request::deleted,
       {}},
      // A member line is read whole, and measured before anything is queued:
      // one of 32,767 bytes is the list's fault, so the request waits.
      {"list_member_of_32767_bytes",
       {{"W_SERV01.IN", crlf({"SP PAXTEL <ABC123", "Notes", "Text"})},
        {"ZORVIN.TXT", crlf({"E", too_long, "DEF456"})}},
       1,
       Request::kept,
       {"zorvin: Illegal function call (5): ZORVIN.TXT (in /spool)\n",
        "zorvin: W_SERV01.IN waits until ZORVIN.TXT is mended\n"}},
  };
}

class OwnOutcomes : public ::testing::TestWithParam<OwnOutcome> {};

TEST_P(OwnOutcomes, EndInTheirOwnWayWithNothingElseLost) {
  const OwnOutcome& input = GetParam();
  Outcome outcome = run_with(input.files);
  EXPECT_EQ(outcome.status, input.status);
  std::istringstream lines(outcome.errors);
  std::string line;
  std::size_t count = 0;
  while (std::getline(lines, line)) {
    ASSERT_LT(count, input.errors.size()) << outcome.errors;
    EXPECT_EQ((line + "\n").rfind(input.errors[count], 0), 0u) << line;
    ++count;
  }
  EXPECT_EQ(count, input.errors.size()) << outcome.errors;
  const std::string& request_name = input.files.begin()->first;
  switch (input.request) {
  case Request::kept:
    EXPECT_EQ(outcome.files[request_name], input.files.at(request_name));
    break;
  case Request::deleted:
    EXPECT_EQ(outcome.files.count(request_name), 0u);
    break;
  case Request::held:
    EXPECT_EQ(outcome.files.count(request_name), 0u);
    ASSERT_EQ(outcome.held.size(), 1u);
    EXPECT_EQ(outcome.held.begin()->second, input.files.at(request_name));
    break;
  }
  if (input.later_handled) {
    EXPECT_EQ(outcome.files.count("W_SERV02.IN"), 0u);
    EXPECT_NE(queued(outcome), "");
  } else {
    EXPECT_EQ(queued(outcome), "");
    EXPECT_EQ(outcome.files["W_SERV02.IN"], k_later_request);
  }
  if (input.status != 0) {
    for (const char* work_file : {"DESTINO.2SA", "MENSAJE.2SA", "ANEXO.2SA"}) {
      EXPECT_EQ(outcome.files.count(work_file), 0u) << work_file;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(BadInput, OwnOutcomes, ::testing::ValuesIn(own_outcome_cases()),
                         [](const ::testing::TestParamInfo<OwnOutcome>& param) {
                           return param.param.name;
                         });

// A request that begins with a header and goes on as garbage: whatever it
// queues, the run ends in a named state (checked by run_with).
TEST(BadInput, GarbageAfterAHeaderEndsInANamedState) {
  for (unsigned seed = 1; seed <= 50; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::string bytes = crlf({"SP ZORVIN <ABC123"}) + garbage(seed, 2000);
    Outcome outcome = run_with({{"D_SERV01.IN", bytes}});
    EXPECT_NE(outcome.status, 255) << outcome.console << outcome.errors;
  }
}

// Host names that are no valid DOS names are invisible: never listed, never
// opened, never removed; the valid request next to them is served.
TEST(BadInput, RequestNamesADosNameCannotHoldAreNeverSeen) {
  std::map<std::string, std::string> files;
  for (std::string name : {"D_SERV+1.IN", "D_SERV 1.IN", "D_SERV;1.IN", "D_SE\"V1.IN",
                           "D_SERV\x01"
                           "1.IN",
                           "D_SERV1..IN", "D_SERV=1.IN", "D_SERV[1.IN"}) {
    files[name] = request("Text");
  }
  Outcome outcome = run_with(files);
  EXPECT_EQ(outcome.status, 0) << outcome.errors;
  for (const auto& [name, bytes] : files) {
    EXPECT_EQ(outcome.files[name], bytes) << name;
  }
  EXPECT_EQ(outcome.files.count("W_SERV02.IN"), 0u) << "the valid request was not served";
  EXPECT_NE(queued(outcome).find("Still waiting"), std::string::npos);
}

TEST(BadInput, TheLongestLineIsDeliveredWhole) {
  std::string line(k_longest_line, 'x');
  Outcome outcome = run_with({{"D_SERV01.IN", request(line)}});
  EXPECT_EQ(outcome.status, 0) << outcome.errors;
  std::string queue = queued(outcome);
  EXPECT_EQ(block_ends(queue).size(), 3u); // the sender and two recipients
  EXPECT_NE(queue.find("\r\n" + line + "\r\n"), std::string::npos);
}

TEST(BadInput, AListMemberOf10000BytesGetsItsBlockAndTheReportGoesOut) {
  std::string member = "m" + std::string(9'999, 'x');
  std::string upper_member = "M" + std::string(9'999, 'X');
  Outcome outcome = run_with({{"W_SERV01.IN", crlf({"SP PAXTEL <ABC123", "Notes", "Text"})},
                              {"ZORVIN.TXT", crlf({"E", member, "DEF456"})}});
  EXPECT_EQ(outcome.status, 0) << outcome.errors;
  std::string queue = queued(outcome);
  EXPECT_EQ(queue.substr(0, upper_member.size() + 5), "SP " + upper_member + "\r\n");
  EXPECT_NE(queue.find("\r\nSP DEF456\r\n"), std::string::npos);
  EXPECT_NE(queue.find("\r\nSP ABC123\r\nPAXTEL server - OK!\r\n"), std::string::npos);
  EXPECT_NE(queue.find("2 copies"), std::string::npos);
  EXPECT_EQ(block_ends(queue).size(), 3u);
  EXPECT_EQ(outcome.files.count("W_SERV01.IN"), 0u);
  EXPECT_EQ(outcome.files["W_SERV02.IN"], k_later_request);
}

} // namespace
} // namespace zorvin::reliability
