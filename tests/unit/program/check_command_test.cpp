// --check: the listing as a monitoring plugin tells it, on the in-memory
// host: one line, and the status 0 OK, 1 WARNING, 2 CRITICAL.
#include "program/commands.h"

#include "memory_host.h"
#include "program/program.h"
#include "program_runs.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using zorvin::program_main;
using zorvin::testing::k_request;
using zorvin::testing::MemoryHost;

namespace {

// The in-memory clock starts here: a request this old arrived just now.
constexpr std::int64_t k_now = 1'800'000'000;

TEST(CheckCommandTest, OneStatusLineForEachStateOfTheSpool) {
  struct Row {
    const char* name;
    std::function<void(MemoryHost&)> lay_out;
    int status;
    std::string line;
  };
  const Row rows[] = {
      {"nothing waits", [](MemoryHost&) {}, 0,
       "ZORVIN OK - no request waits | waiting=0 oldest=0s;600;3600 held=0 skipped=0 queued=0 "
       "free=100;10:;1:"},
      {"requests that arrived lately",
       [](MemoryHost& host) {
         host.put("D_SERV01.IN", k_request, k_now - 130);
         host.put("D_SERV02.IN", k_request, k_now - 20);
         host.put("MAIL.IN", "SP A\r\n/EX\r\nSP B\r\n/EX\r\n");
       },
       0,
       "ZORVIN OK - 2 requests waiting, oldest 2m10s | waiting=2 oldest=130s;600;3600 held=0 "
       "skipped=0 queued=2 free=98;10:;1:"},
      {"a request waiting long",
       [](MemoryHost& host) { host.put("D_SERV01.IN", k_request, k_now - 725); }, 1,
       "ZORVIN WARNING - 1 request waiting, oldest 12m5s | waiting=1 oldest=725s;600;3600 "
       "held=0 skipped=0 queued=0 free=99;10:;1:"},
      {"a request waiting too long",
       [](MemoryHost& host) { host.put("D_SERV01.IN", k_request, k_now - 3600); }, 2,
       "ZORVIN CRITICAL - 1 request waiting, oldest 1h | waiting=1 oldest=3600s;600;3600 held=0 "
       "skipped=0 queued=0 free=99;10:;1:"},
      {"a held request and a file every run passes over",
       [](MemoryHost& host) {
         host.put_held("D_SERV01.IN.20270115T075500Z", k_request, k_now - 300);
         host.put("D_SERV02.IN", "Hello\r\n", k_now - 10);
       },
       1,
       "ZORVIN WARNING - 1 held in hold/; 1 file that every run passes over; no request waits | "
       "waiting=0 oldest=0s;600;3600 held=1 skipped=1 queued=0 free=99;10:;1:"},
      {"a request the next run will hold",
       [](MemoryHost& host) {
         host.put("D_SERV01.IN", k_request + std::string(32'767, 'x') + "\r\n", k_now - 5);
       },
       1,
       "ZORVIN WARNING - 1 to be held by the next run that meets it; 1 request waiting, oldest "
       "5s | waiting=1 oldest=5s;600;3600 held=0 skipped=0 queued=0 free=99;10:;1:"},
      {"MAIL.IN is no plain file: every run fails",
       [](MemoryHost& host) {
         host.put("D_SERV01.IN", k_request, k_now - 5);
         host.put_entry("MAIL.IN", zorvin::EntryKind::directory);
       },
       2,
       "ZORVIN CRITICAL - MAIL.IN is a directory: every request fails until it is removed; 1 "
       "request waiting, oldest 5s | waiting=1 oldest=5s;600;3600 held=0 skipped=0 queued=0 "
       "free=99;10:;1:"},
      {"ZORVIN.TXT missing while a list request waits",
       [](MemoryHost& host) {
         host.put("W_SERV01.IN", "SP PAXTEL <ABC123\r\nNotes\r\nText\r\n", k_now - 5);
       },
       2,
       "ZORVIN CRITICAL - ZORVIN.TXT is missing: list requests wait until it is mended; 1 "
       "request waiting, oldest 5s | waiting=1 oldest=5s;600;3600 held=0 skipped=0 queued=0 "
       "free=100;10:;1:"},
      {"ZORVIN.TXT missing, and no list request waits",
       [](MemoryHost& host) { host.put("D_SERV01.IN", k_request, k_now - 5); }, 0,
       "ZORVIN OK - 1 request waiting, oldest 5s | waiting=1 oldest=5s;600;3600 held=0 "
       "skipped=0 queued=0 free=99;10:;1:"},
      {"a warning note, and a request that arrived lately: the cause first",
       [](MemoryHost& host) {
         host.put("D_SERV01.IN", k_request, k_now - 5);
         host.put("MAIL.IN", "SP A\r\n/EX\r\nSP B\r\nHalf");
       },
       1,
       "ZORVIN WARNING - MAIL.IN ends in part of a block: the 10 bytes after its first 11, where "
       "its last whole block ends, are no whole block; under the run lock (flock .zorvin.lock), "
       "cut MAIL.IN back to 11 bytes or end that block: until then --collect hands nothing over; "
       "1 request waiting, oldest 5s | waiting=1 oldest=5s;600;3600 held=0 skipped=0 queued=1 "
       "free=99;10:;1:"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    MemoryHost host;
    row.lay_out(host);
    EXPECT_EQ(program_main(host, std::vector<std::string>{"--check"}), row.status);
    EXPECT_EQ(host.console(), row.line + "\n");
    EXPECT_EQ(host.errors(), "");
    EXPECT_EQ(host.mail_log(), std::vector<std::string>{});
  }
}

TEST(CheckCommandTest, TheThresholdsAreTheOperators) {
  MemoryHost host;
  host.put("D_SERV01.IN", k_request, k_now - 725);
  EXPECT_EQ(
      program_main(host, std::vector<std::string>{"--check", "--warning=15m", "--critical", "2h"}),
      0);
  EXPECT_EQ(host.console(), "ZORVIN OK - 1 request waiting, oldest 12m5s | waiting=1 "
                            "oldest=725s;900;7200 held=0 skipped=0 queued=0 free=99;10:;1:\n");
  MemoryHost missing;
  EXPECT_EQ(program_main(missing, std::vector<std::string>{"-C", "/missing/spool", "--check"}), 2);
  EXPECT_EQ(missing.console(), "ZORVIN CRITICAL - cannot work in /missing/spool: No such file or "
                               "directory\n");
}

// No name free for --submit is CRITICAL, few is WARNING: fewer than
// --free-names (10), the cause before the counts either way.
TEST(CheckCommandTest, FreeRequestNamesAreCountedAgainstTheirThresholds) {
  struct Row {
    int taken;
    std::vector<std::string> options;
    int status;
    std::string line;
  };
  const Row rows[] = {
      {90,
       {},
       0,
       "ZORVIN OK - 90 requests waiting, oldest 5s | waiting=90 oldest=5s;600;3600 held=0 "
       "skipped=0 queued=0 free=10;10:;1:"},
      {91,
       {},
       1,
       "ZORVIN WARNING - only 9 request names are free for --submit; 91 requests waiting, oldest "
       "5s | waiting=91 oldest=5s;600;3600 held=0 skipped=0 queued=0 free=9;10:;1:"},
      {91,
       {"--free-names=9"},
       0,
       "ZORVIN OK - 91 requests waiting, oldest 5s | waiting=91 oldest=5s;600;3600 held=0 "
       "skipped=0 queued=0 free=9;9:;1:"},
      {99,
       {"--free-names=0"},
       0,
       "ZORVIN OK - 99 requests waiting, oldest 5s | waiting=99 oldest=5s;600;3600 held=0 "
       "skipped=0 queued=0 free=1;0:;1:"},
      {100,
       {"--free-names=0"},
       2,
       "ZORVIN CRITICAL - no request name is free: --submit refuses every request until one is; "
       "100 requests waiting, oldest 5s | waiting=100 oldest=5s;600;3600 held=0 skipped=0 "
       "queued=0 free=0;0:;1:"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.taken);
    MemoryHost host;
    std::vector<std::string> names;
    for (int n = 1; n <= row.taken; ++n) {
      std::string digits = std::to_string(n % 100);
      host.put("D_SERV" + std::string(digits.size() == 1 ? "0" : "") + digits + ".IN", k_request,
               k_now - 5);
    }
    std::vector<std::string> arguments = {"--check"};
    arguments.insert(arguments.end(), row.options.begin(), row.options.end());
    EXPECT_EQ(program_main(host, arguments), row.status);
    EXPECT_EQ(host.console(), row.line + "\n");
  }
}

} // namespace
