// --submit: the safe drop-off, on the in-memory host.
#include "program/commands.h"

#include "id_lines.h"
#include "listing_schema.h"
#include "memory_host.h"
#include "program/program.h"
#include "program_runs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <string>
#include <vector>

using zorvin::testing::HostOp;
using zorvin::testing::Json;
using zorvin::testing::JsonReader;
using zorvin::testing::k_request;
using zorvin::testing::MemoryHost;
using zorvin::testing::run;
using Names = std::vector<std::string>;

namespace {

// The files of the spool, but for the lock file and the record of the
// requests' ids, which stay once the putting into place made them.
Names spool_files(const MemoryHost& host) {
  Names names = host.names();
  std::erase_if(names, [](const std::string& name) {
    return name == ".zorvin.lock" || name == ".zorvin.ids";
  });
  return names;
}

// What --submit prints: the request's name and its id.
bool is_placed_line(const std::string& console, const std::string& name) {
  return console.size() == name.size() + 12 && console.rfind(name + " ", 0) == 0 &&
         console.back() == '\n' &&
         zorvin::testing::without_ids(" [id " + console.substr(name.size() + 1, 10) + "]") ==
             " [id]";
}

TEST(SubmitCommandTest, PutsACheckedRequestIntoPlaceUnderAFreeName) {
  MemoryHost host;
  host.put("D_SERV01.IN", "waiting\r\n", 100);
  host.put("d_serv02.in", "waiting\r\n", 100);
  host.set_standard_input(k_request + "\x1a" + "after the end mark");
  EXPECT_EQ(run(host, {"--submit"}), 0) << host.errors();
  EXPECT_TRUE(is_placed_line(host.console(), "D_SERV03.IN")) << host.console();
  EXPECT_EQ(host.bytes("D_SERV03.IN"), k_request + "\x1a" + "after the end mark");
  EXPECT_EQ(host.names(),
            (Names{".zorvin.ids", ".zorvin.lock", "D_SERV01.IN", "D_SERV03.IN", "d_serv02.in"}));
  EXPECT_EQ(host.errors(), "");
  // Written under a hidden name and flushed without the lock; under it,
  // renamed and its id recorded (not flushed); the directory flushed.
  std::string steps;
  for (const std::string& entry : host.log()) {
    for (const char* step : {"lock", "write", "sync", "rename", "sync_directory"}) {
      if (entry.rfind(std::string(step) + " ", 0) == 0) {
        steps += (steps.empty() ? "" : ", ") + entry.substr(0, entry.find(' '));
      }
    }
  }
  EXPECT_EQ(steps, "write, sync, lock, rename, write, sync_directory");
  EXPECT_EQ(host.open_handles(), 0u);

  // A file named, and the run then serves it.
  MemoryHost from_file;
  from_file.put_outside("/in/request.txt", k_request);
  EXPECT_EQ(run(from_file, {"--submit", "/in/request.txt"}), 0) << from_file.errors();
  EXPECT_TRUE(is_placed_line(from_file.console(), "D_SERV01.IN")) << from_file.console();
  EXPECT_EQ(run(from_file, {}), 0);
  EXPECT_FALSE(from_file.exists("D_SERV01.IN"));
}

TEST(SubmitCommandTest, RefusesWhatNoRunWouldTakeAndLeavesNothing) {
  struct Row {
    const char* name;
    std::string bytes;
    std::string said;
  };
  const Row rows[] = {
      {"LF line ends", "SP ZORVIN <ABC123\nBudget\n",
       "zorvin: standard input: not a request a run would take: line 1 ends in LF alone: a run "
       "takes a request only when its first line ends in CR LF (or CR)\n"},
      {"no service header", "Hello\r\nSP ZORVIN <ABC123\r\n",
       "zorvin: standard input: not a request a run would take: its first line is not a service "
       "header (\"SP ZORVIN <\" or \"SP PAXTEL <\" and the sender)\n"},
      {"empty", "",
       "zorvin: standard input: not a request a run would take: it holds no line, so no service "
       "header\n"},
      {"0x1A first", "\x1a" + k_request,
       "zorvin: standard input: not a request a run would take: it begins with a 0x1A byte, so "
       "it holds no line and no service header\n"},
      {"a line too long", "SP PAXTEL <ABC123\r\nTitle\r\n" + std::string(32'767, 'x') + "\r\n",
       "zorvin: standard input: not a request a run would take: line 3 is 32,767 bytes or "
       "longer, which no run can send\n"},
      {"a line too long for the message",
       "SP PAXTEL <ABC123\r\nTitle\r\n" + std::string(32'766, 'x') + "\r\n",
       "zorvin: standard input: not a request a run would take: line 3 makes a line of 32,767 "
       "bytes or more in the message, which no run can send\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    MemoryHost host;
    host.set_standard_input(row.bytes);
    EXPECT_EQ(run(host, {"--submit"}), 65);
    EXPECT_EQ(host.errors(), row.said);
    EXPECT_EQ(host.console(), "");
    EXPECT_EQ(host.names(), Names{});
    EXPECT_EQ(host.open_handles(), 0u);
  }
  // CR line ends alone are line ends a run takes.
  MemoryHost cr;
  cr.set_standard_input("SP PAXTEL <ABC123\rTitle\rText\r");
  EXPECT_EQ(run(cr, {"--submit"}), 0) << cr.errors();
}

// What the queue listing's JSON says a run does with the one file it lists.
std::string listed_verdict(MemoryHost& host) {
  std::size_t before = host.console().size();
  EXPECT_EQ(run(host, {"--queue", "--json"}), 0);
  std::string error;
  std::optional<Json> listing = JsonReader(host.console().substr(before)).read(error);
  if (!listing || listing->find("files") == nullptr || (*listing)["files"].items.size() != 1) {
    ADD_FAILURE() << error << host.console();
    return {};
  }
  return (*listing)["files"].items[0]["verdict"].text;
}

// What a run did with D_SERV01.IN: took it (served, answered or removed
// without message text), passed it over, or held it.
std::string what_the_run_did(MemoryHost& host, const std::string& bytes) {
  run(host, {});
  if (!host.held().empty()) {
    return "hold";
  }
  if (host.exists("D_SERV01.IN")) {
    return host.bytes("D_SERV01.IN") == bytes ? "skipped" : "changed";
  }
  return "request";
}

// --submit takes what a run takes and refuses what a run leaves or holds,
// and the queue listing says which beforehand: the three agree on requests
// at the edges of what a run takes.
TEST(SubmitCommandTest, TakesWhatARunTakesAndNothingElse) {
  const std::string x32765(32'765, 'x');
  const std::string x32766(32'766, 'x');
  const std::string x32767(32'767, 'x');
  const std::string tail = "E\r\nA DEF456\r\n-----\r\nHi\r\n";
  struct Row {
    const char* name;
    std::string bytes;
    const char* verdict; // request (taken), skipped or hold
  };
  const Row rows[] = {
      {"CR LF throughout", k_request, "request"},
      {"a LF-only line after line 1",
       "SP ZORVIN <ABC123\r\nSubj\r\n<Z\nA DEF456\r\n-----\r\nHi\r\n", "request"},
      {"a LF-only title line", "SP ZORVIN <ABC123\r\nSubj\n" + tail, "request"},
      {"LF-only text lines", "SP ZORVIN <ABC123\r\nSubj\r\n" + tail + "and\nmore\n", "request"},
      {"a CR right after a LF", "SP ZORVIN <ABC123\r\nSubj\n\rE\r\n" + tail, "request"},
      {"a LF in the first line", "SP ZORVIN <ABC123\nSubj\r\n" + tail, "skipped"},
      {"LF line ends throughout", "SP ZORVIN <ABC123\nSubj\nE\nA DEF456\n", "skipped"},
      {"CR line ends alone", "SP PAXTEL <ABC123\rTitle\rText\r", "request"},
      {"0x1A first", "\x1aSP ZORVIN <ABC123\r\nSubj\r\n" + tail, "skipped"},
      {"0x1A after the header", "SP ZORVIN <ABC123\r\n\x1a" + x32767, "request"},
      {"a line too long after 0x1A", k_request + "\x1a" + x32767 + "\r\n", "request"},
      {"NUL bytes in the header", std::string("S\0P ZORVIN <ABC123\r\nSubj\r\n", 23) + tail,
       "request"},
      {"NUL bytes alone", std::string(100, '\0'), "skipped"},
      {"empty", "", "skipped"},
      {"a header in lower case", "sp zorvin <abc123\r\nSubj\r\n" + tail, "request"},
      {"a header on line 2 only", "Hello\r\n" + k_request, "skipped"},
      {"a header cut short", "SP ZORVIN\r\nSubj\r\n" + tail, "skipped"},
      {"a text line of 32,766 bytes", k_request + x32766 + "\r\n", "request"},
      {"a text line of 32,767 bytes", k_request + x32767 + "\r\n", "hold"},
      {"32,766 bytes and NULs", k_request + std::string(1000, '\0') + x32766 + "\r\n", "request"},
      {"32,766 bytes and a LF", k_request + x32766 + "\n\r\n", "hold"},
      {"a first line of 32,767 bytes", "SP ZORVIN <" + x32767.substr(11) + "\r\n", "hold"},
      {"a bad language line, then a line of 32,767 bytes",
       "SP ZORVIN <ABC123\r\nSubj\r\nEN\r\n" + x32767 + "\r\n", "request"},
      {"a list title of 32,766 bytes", "SP PAXTEL <ABC123\r\n" + x32766 + "\r\nText\r\n",
       "request"},
      // The list message puts a blank before its first text line.
      {"a list's first text line of 32,765 bytes",
       "SP PAXTEL <ABC123\r\nTitle\r\n" + x32765 + "\r\n", "request"},
      {"a list's first text line of 32,766 bytes",
       "SP PAXTEL <ABC123\r\nTitle\r\n" + x32766 + "\r\n", "hold"},
      {"a list's first text line of 32,766 bytes after /EX",
       "SP PAXTEL <ABC123\r\nTitle\r\n/EX\r\n" + x32766 + "\r\n", "hold"},
      {"a list's second text line of 32,766 bytes",
       "SP PAXTEL <ABC123\r\nTitle\r\nText\r\n" + x32766 + "\r\n", "request"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const bool taken = std::string(row.verdict) == "request";
    MemoryHost submitted;
    submitted.set_standard_input(row.bytes);
    EXPECT_EQ(run(submitted, {"--submit"}), taken ? 0 : 65) << submitted.errors();
    EXPECT_EQ(spool_files(submitted), taken ? Names{"D_SERV01.IN"} : Names{});
    MemoryHost waiting;
    waiting.put("ZORVIN.TXT", "E\r\nDEF456\r\n");
    waiting.put("D_SERV01.IN", row.bytes);
    EXPECT_EQ(listed_verdict(waiting), row.verdict);
    EXPECT_EQ(what_the_run_did(waiting, row.bytes), row.verdict) << waiting.errors();
  }
}

// How many times --submit read its standard input, and whether it wrote
// anything at all into the spool.
std::size_t input_reads(const MemoryHost& host) {
  std::size_t reads = 0;
  for (const std::string& entry : host.log()) {
    reads += entry == "read (standard input)" ? 1 : 0;
  }
  return reads;
}

bool wrote_anything(const MemoryHost& host) {
  for (const std::string& entry : host.log()) {
    if (entry.rfind("write ", 0) == 0 || entry.rfind("open .zorvin.submit.", 0) == 0) {
      return true;
    }
  }
  return false;
}

// Input that can no longer be a request is refused as soon as its bytes
// show it, whatever follows, and no byte of it reaches the spool.
TEST(SubmitCommandTest, RefusesAsSoonAsTheBytesAllowAndWritesNothing) {
  const std::string more(4 << 20, 'y');
  struct Row {
    const char* name;
    std::string bytes;
    std::size_t reads; // of 64 KiB each, at most
  };
  const Row rows[] = {
      {"no service header, and no line end", "Hello " + more, 1},
      {"NUL bytes, then no service header", std::string(100'000, '\0') + "X" + more, 2},
      {"a LF in the first line", "SP ZORVIN <ABC\n" + more, 1},
      {"a line too long", k_request + std::string(40'000, 'x') + "\r\n" + more, 1},
      {"a line too long for the message",
       "SP PAXTEL <ABC123\r\nTitle\r\n" + std::string(32'766, 'x') + "\r\n" + more, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    MemoryHost host;
    host.set_standard_input(row.bytes);
    EXPECT_EQ(run(host, {"--submit"}), 65);
    EXPECT_LE(input_reads(host), row.reads);
    EXPECT_FALSE(wrote_anything(host));
    EXPECT_EQ(host.names(), Names{});
    EXPECT_EQ(host.open_handles(), 0u);
  }
}

// NUL bytes, which a run drops, never make a request and never reach the
// disk until the first line can be a request; before a request, they are
// kept with it byte for byte.
TEST(SubmitCommandTest, NulBytesAloneNeverReachTheSpoolAndBeforeARequestAreKept) {
  MemoryHost zeros;
  zeros.set_standard_input(std::string(8 << 20, '\0'));
  EXPECT_EQ(run(zeros, {"--submit"}), 65);
  EXPECT_EQ(zeros.errors(), "zorvin: standard input: not a request a run would take: its first "
                            "line is not a service header (\"SP ZORVIN <\" or \"SP PAXTEL <\" "
                            "and the sender)\n");
  EXPECT_FALSE(wrote_anything(zeros));
  MemoryHost before;
  const std::string request = std::string(200'000, '\0') + "S" + std::string(70'000, '\0') +
                              "P ZORVIN <" + std::string(3, '\0') + k_request.substr(11);
  before.set_standard_input(request);
  EXPECT_EQ(run(before, {"--submit"}), 0) << before.errors();
  EXPECT_EQ(before.bytes("D_SERV01.IN"), request);
}

// A stop signal ends --submit at once, wherever it comes before the request
// is in place: the hidden file is removed and nothing is placed. From the
// rename on, the request is in place and stays.
TEST(SubmitCommandTest, AStopBeforeTheRequestIsInPlacePlacesNothing) {
  std::string request = k_request;
  for (int line = 0; line < 300; ++line) {
    request += std::string(1'000, 'x') + "\r\n"; // read in several pieces
  }
  bool stopped = false;
  bool placed = false;
  for (std::uint64_t at = 1; !placed; ++at) {
    SCOPED_TRACE(at);
    MemoryHost host;
    host.set_standard_input(request);
    host.stop_at(at, at % 2 == 0 ? SIGTERM : SIGINT);
    int status = run(host, {"--submit"});
    placed = host.exists("D_SERV01.IN");
    if (placed) {
      EXPECT_EQ(status, 0) << host.errors();
      EXPECT_EQ(host.bytes("D_SERV01.IN"), request);
      EXPECT_EQ(spool_files(host), Names{"D_SERV01.IN"});
      continue;
    }
    stopped = true;
    EXPECT_EQ(status, 75);
    EXPECT_EQ(host.errors(), std::string("zorvin: standard input: stopped by ") +
                                 (at % 2 == 0 ? "SIGTERM" : "SIGINT") + ": nothing was placed\n");
    EXPECT_EQ(host.console(), "");
    EXPECT_EQ(spool_files(host), Names{});
    EXPECT_EQ(host.open_handles(), 0u);
  }
  EXPECT_TRUE(stopped);
}

TEST(SubmitCommandTest, NeverReplacesAWaitingRequest) {
  // Every name taken: a temporary failure, and nothing left behind.
  MemoryHost full;
  for (int n = 0; n < 100; ++n) {
    full.put("D_SERV" + std::string(n < 10 ? "0" : "") + std::to_string(n) + ".IN", "x");
  }
  full.set_standard_input(k_request);
  EXPECT_EQ(run(full, {"--submit"}), 75);
  EXPECT_EQ(full.errors(), "zorvin: standard input: no request name is free (D_SERV01.IN to "
                           "D_SERV00.IN are all taken): try again later\n");
  EXPECT_EQ(spool_files(full).size(), 100u);
  // Another drop-off takes the name first, just before the rename: the
  // next free one.
  MemoryHost alone;
  alone.set_standard_input(k_request);
  EXPECT_EQ(run(alone, {"--submit"}), 0);
  auto rename = std::find_if(alone.log().begin(), alone.log().end(), [](const std::string& entry) {
    return entry.rfind("rename ", 0) == 0;
  });
  ASSERT_NE(rename, alone.log().end());
  MemoryHost raced;
  raced.set_standard_input(k_request);
  raced.at_operation(static_cast<std::uint64_t>(rename - alone.log().begin()) + 1,
                     [](MemoryHost& host) { host.put("D_SERV01.IN", "the other's\r\n"); });
  EXPECT_EQ(run(raced, {"--submit"}), 0) << raced.errors();
  EXPECT_EQ(raced.bytes("D_SERV01.IN"), "the other's\r\n");
  EXPECT_TRUE(is_placed_line(raced.console(), "D_SERV02.IN")) << raced.console();
  // A file that cannot be read, and a write that fails.
  MemoryHost missing;
  EXPECT_EQ(run(missing, {"--submit", "/in/none.txt"}), 66);
  EXPECT_EQ(missing.errors(), "zorvin: cannot read /in/none.txt: No such file or directory\n");
  MemoryHost disk_full;
  disk_full.set_standard_input(k_request);
  disk_full.add_fault({0, HostOp::write, {}, ENOSPC, 0});
  EXPECT_EQ(run(disk_full, {"--submit"}), 1);
  EXPECT_EQ(disk_full.names(), Names{});
  EXPECT_EQ(disk_full.open_handles(), 0u);
}

} // namespace
