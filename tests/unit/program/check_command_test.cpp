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
       "ZORVIN OK - no request waits | waiting=0 oldest=0s;600;3600 held=0 skipped=0 queued=0"},
      {"requests that arrived lately",
       [](MemoryHost& host) {
         host.put("D_SERV01.IN", k_request, k_now - 130);
         host.put("D_SERV02.IN", k_request, k_now - 20);
         host.put("MAIL.IN", "SP A\r\n/EX\r\nSP B\r\n/EX\r\n");
       },
       0,
       "ZORVIN OK - 2 requests waiting, oldest 2m10s | waiting=2 oldest=130s;600;3600 held=0 "
       "skipped=0 queued=2"},
      {"a request waiting long",
       [](MemoryHost& host) { host.put("D_SERV01.IN", k_request, k_now - 725); }, 1,
       "ZORVIN WARNING - 1 request waiting, oldest 12m5s | waiting=1 oldest=725s;600;3600 "
       "held=0 skipped=0 queued=0"},
      {"a request waiting too long",
       [](MemoryHost& host) { host.put("D_SERV01.IN", k_request, k_now - 3600); }, 2,
       "ZORVIN CRITICAL - 1 request waiting, oldest 1h | waiting=1 oldest=3600s;600;3600 held=0 "
       "skipped=0 queued=0"},
      {"a held request and a file every run passes over",
       [](MemoryHost& host) {
         host.put_held("D_SERV01.IN.20270115T075500Z", k_request, k_now - 300);
         host.put("D_SERV02.IN", "Hello\r\n", k_now - 10);
       },
       1,
       "ZORVIN WARNING - no request waits; 1 held in hold/; 1 file that every run passes over | "
       "waiting=0 oldest=0s;600;3600 held=1 skipped=1 queued=0"},
      {"a request the next run will hold",
       [](MemoryHost& host) {
         host.put("D_SERV01.IN", k_request + std::string(32'767, 'x') + "\r\n", k_now - 5);
       },
       1,
       "ZORVIN WARNING - 1 request waiting, oldest 5s; 1 to be held by the next run that meets "
       "it | waiting=1 oldest=5s;600;3600 held=0 skipped=0 queued=0"},
      {"MAIL.IN is no plain file: every run fails",
       [](MemoryHost& host) {
         host.put("D_SERV01.IN", k_request, k_now - 5);
         host.put_entry("MAIL.IN", zorvin::EntryKind::directory);
       },
       2,
       "ZORVIN CRITICAL - MAIL.IN is a directory: every request fails until it is removed; 1 "
       "request waiting, oldest 5s | waiting=1 oldest=5s;600;3600 held=0 skipped=0 queued=0"},
      {"ZORVIN.TXT missing while a list request waits",
       [](MemoryHost& host) {
         host.put("W_SERV01.IN", "SP PAXTEL <ABC123\r\nNotes\r\nText\r\n", k_now - 5);
       },
       2,
       "ZORVIN CRITICAL - ZORVIN.TXT is missing: list requests wait until it is mended; 1 "
       "request waiting, oldest 5s | waiting=1 oldest=5s;600;3600 held=0 skipped=0 queued=0"},
      {"ZORVIN.TXT missing, and no list request waits",
       [](MemoryHost& host) { host.put("D_SERV01.IN", k_request, k_now - 5); }, 0,
       "ZORVIN OK - 1 request waiting, oldest 5s | waiting=1 oldest=5s;600;3600 held=0 "
       "skipped=0 queued=0"},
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
                            "oldest=725s;900;7200 held=0 skipped=0 queued=0\n");
  MemoryHost missing;
  EXPECT_EQ(program_main(missing, std::vector<std::string>{"-C", "/missing/spool", "--check"}), 2);
  EXPECT_EQ(missing.console(), "ZORVIN CRITICAL - cannot work in /missing/spool: No such file or "
                               "directory\n");
}

} // namespace
