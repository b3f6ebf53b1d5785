// The spool's record of the requests' ids: its text, what a damaged one
// costs, and one request followed through the program from its drop-off to
// its hand-over on the in-memory host.
#include "spool/request_ids.h"

#include "base/record_text.h"
#include "faults.h"
#include "id_lines.h"
#include "listing_schema.h"
#include "memory_host.h"
#include "program_runs.h"
#include "spool/names.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <string>
#include <vector>

using zorvin::testing::fault_on;
using zorvin::testing::HostOp;
using zorvin::testing::k_request;
using zorvin::testing::MemoryHost;
using zorvin::testing::run;
using zorvin::testing::without_ids;
using Lines = std::vector<std::string>;

namespace {

// What --submit printed last: the request's name and its id.
std::string id_printed(const MemoryHost& host) {
  const std::string& console = host.console();
  std::size_t end = console.rfind('\n');
  std::size_t begin = console.rfind('\n', end - 1);
  std::string line = console.substr(begin == std::string::npos ? 0 : begin + 1);
  return line.substr(line.find(' ') + 1, 10);
}

// The mail log's lines that carry the id.
Lines lines_of(const MemoryHost& host, const std::string& id) {
  Lines lines;
  for (const std::string& line : host.mail_log()) {
    if (line.find("[id " + id + "]") != std::string::npos ||
        line.find(" " + id) != std::string::npos) {
      lines.push_back(line);
    }
  }
  return lines;
}

int submit(MemoryHost& host, const std::string& request) {
  host.set_standard_input(request);
  return run(host, {"--submit"});
}

int drain(MemoryHost& host) {
  return run(host, {"--drain"});
}

} // namespace

TEST(RequestIdsTest, TheRecordReadsBackAsWrittenAndADamagedOneIsNone) {
  zorvin::IdRecord record;
  record.last = 123'456;
  record.requests.push_back(
      {1, 2, 3, 4'000'000'001, zorvin::id_text(123'455), 5, 2, false, "D_SERV01.IN"});
  record.requests.push_back(
      {1, 7, 9, 8, zorvin::id_text(123'456), 6, 0, true, "D_SERV02.IN.20270101T000000Z"});
  record.queued = {zorvin::id_text(100), zorvin::id_text(101)};
  const std::string text = zorvin::id_record_text(record);
  std::optional<zorvin::IdRecord> read = zorvin::parse_id_record(text);
  ASSERT_TRUE(read);
  EXPECT_EQ(zorvin::id_record_text(*read), text);
  EXPECT_EQ(read->requests[1].name, "D_SERV02.IN.20270101T000000Z");
  EXPECT_TRUE(read->requests[1].held);
  EXPECT_EQ(read->requests[0].failures, 2u);
  // Cut short anywhere, a byte changed, another record's magic: none.
  for (std::size_t size = 0; size < text.size(); size += 7) {
    EXPECT_FALSE(zorvin::parse_id_record(text.substr(0, size))) << size;
  }
  std::string changed = text;
  changed[text.find("request") + 9] ^= 1;
  EXPECT_FALSE(zorvin::parse_id_record(changed));
  EXPECT_FALSE(zorvin::parse_id_record(zorvin::framed_record("zorvin seen 1", "last 1\n")));
  EXPECT_FALSE(zorvin::parse_id_record(zorvin::framed_record("zorvin ids 1", "last x\n")));
  EXPECT_FALSE(zorvin::parse_id_record(
      zorvin::framed_record("zorvin ids 1", "last 1\nqueued 0i00000000\n")));
}

// A file is the first entry of its inode, size and modification time, even
// where a stale entry shares its inode; an entry made or changed in this
// use is found at once; an id served twice is queued once.
TEST(RequestIdsTest, EachFileFindsItsOwnEntryAndIsQueuedOnce) {
  MemoryHost host;
  zorvin::IdRecord record;
  record.last = 300;
  record.requests.push_back({1, 5, 10, 1, zorvin::id_text(100), 1, 0, false, "D_SERV01.IN"});
  record.requests.push_back({1, 5, 20, 2, zorvin::id_text(200), 2, 0, false, "D_SERV01.IN"});
  record.requests.push_back({1, 5, 20, 2, zorvin::id_text(250), 2, 0, false, "D_SERV01.IN"});
  record.queued = {zorvin::id_text(100)};
  host.put(std::string(zorvin::k_ids_file), zorvin::id_record_text(record));
  zorvin::RequestIds ids(host);
  auto file = [](std::uint64_t inode, std::uint64_t size, std::int64_t mtime_ns) {
    zorvin::FileInfo info;
    info.name = "D_SERV01.IN";
    info.inode = inode;
    info.size = size;
    info.mtime_ns = mtime_ns;
    return info;
  };
  EXPECT_EQ(ids.tail_of(file(5, 20, 2)), " [id " + zorvin::id_text(200) + "]");
  EXPECT_EQ(ids.tail_of(file(5, 10, 1)), " [id " + zorvin::id_text(100) + "]");
  EXPECT_EQ(ids.tail_of(file(5, 30, 2)), "");
  ids.served(file(5, 20, 2));
  ids.served(file(5, 20, 2));
  ids.served(file(5, 10, 1));
  zorvin::DosDirectory view(host, {});
  const std::string made = ids.take(file(9, 7, 3), view).id;
  EXPECT_EQ(ids.tail_of(file(9, 7, 3)), " [id " + made + "]");
  ids.set_aside(file(9, 7, 3), file(9, 8, 4), true);
  EXPECT_EQ(ids.tail_of(file(9, 8, 4)), " [id " + made + "]");
  EXPECT_EQ(ids.tail_of(file(9, 7, 3)), "");
  EXPECT_EQ(ids.hand_over(), (Lines{zorvin::id_text(100), zorvin::id_text(200)}));
  ids.served(file(5, 20, 2));
  EXPECT_EQ(ids.hand_over(), Lines{zorvin::id_text(200)});
}

TEST(RequestIdsTest, AnIdIsTenCharactersThatSortAsTheyWereIssued) {
  EXPECT_EQ(zorvin::id_text(0), "0000000000");
  EXPECT_EQ(zorvin::id_text(31), "000000000z");
  EXPECT_EQ(zorvin::id_text(32), "0000000010");
  Lines ids;
  for (std::uint64_t n : {1ull, 31ull, 32ull, 1'000'000ull, 94'000'000'000'000ull}) {
    ids.push_back(zorvin::id_text(n));
    EXPECT_EQ(ids.back().size(), 10u);
    EXPECT_EQ(ids.back().find_first_of("ilou"), std::string::npos);
  }
  EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
}

// Under the mail system's watcher every drop-off gets D_SERV01.IN, for the
// one before is served at once: each has an id of its own, which follows it
// through a run, a drain, a hold and release, and the hand-over.
TEST(RequestIdsFollowedTest, OneRequestIsFollowedWhateverNameItComesUnder) {
  MemoryHost host;
  ASSERT_EQ(submit(host, k_request), 0) << host.errors();
  const std::string first = id_printed(host);
  EXPECT_EQ(lines_of(host, first),
            Lines{"info: D_SERV01.IN dropped off from standard input [id " + first + "]"});
  ASSERT_EQ(run(host, {}), 0);
  ASSERT_FALSE(host.exists("D_SERV01.IN"));

  // The same name again, served by a drain.
  ASSERT_EQ(submit(host, k_request), 0);
  const std::string second = id_printed(host);
  EXPECT_GT(second, first);
  ASSERT_EQ(drain(host), 0);

  // Held and released by the operator, then served.
  ASSERT_EQ(submit(host, k_request), 0);
  const std::string third = id_printed(host);
  EXPECT_GT(third, second);
  ASSERT_EQ(run(host, {"--hold", "D_SERV01.IN"}), 0) << host.errors();
  // The listing shows it held under its id, in JSON as its schema says.
  std::size_t shown = host.console().size();
  ASSERT_EQ(run(host, {"--queue", "--json"}), 0);
  const std::string listing = host.console().substr(shown);
  EXPECT_EQ(zorvin::testing::listing_schema_problems(listing), Lines{});
  EXPECT_NE(listing.find("\"held\":[{\"name\":\"D_SERV01.IN."), std::string::npos) << listing;
  EXPECT_NE(listing.find("\"id\":\"" + third + "\",\"request\":\"D_SERV01.IN\""), std::string::npos)
      << listing;
  ASSERT_EQ(run(host, {"--release", "D_SERV01.IN"}), 0) << host.errors();
  shown = host.console().size();
  ASSERT_EQ(run(host, {"--queue"}), 0);
  EXPECT_NE(host.console().find("> D_SERV01.IN  " + third + "  ", shown), std::string::npos)
      << host.console().substr(shown);
  ASSERT_EQ(run(host, {}), 0);

  // A request dropped in by other means gets its id from the run that
  // takes it.
  host.put("D_SERV01.IN", k_request, 1'790'000'000);
  ASSERT_EQ(run(host, {}), 0);

  ASSERT_EQ(run(host, {"--collect", "/out/mail"}), 0) << host.errors();
  const Lines log = host.mail_log();
  std::string fourth;
  for (const std::string& line : log) {
    if (line.find("1 block") == std::string::npos && line.find("2 blocks") != std::string::npos &&
        line.find(first) == std::string::npos && line.find(second) == std::string::npos &&
        line.find(third) == std::string::npos) {
      fourth = line.substr(line.size() - 11, 10);
    }
  }
  EXPECT_EQ(
      without_ids(lines_of(host, first)),
      (Lines{"info: D_SERV01.IN dropped off from standard input [id]",
             "info: D_SERV01.IN: multi-send from ABC123: 2 blocks, 534 bytes queued [id]",
             "info: collected 8 blocks, 2136 bytes, to /out/mail (MAIL.IN moved there), of the "
             "requests " +
                 first + " " + second + " " + third + " " + fourth}));
  EXPECT_EQ(without_ids(lines_of(host, second)),
            (Lines{"info: D_SERV01.IN dropped off from standard input [id]",
                   "info: D_SERV01.IN: multi-send from ABC123: 2 blocks, 534 bytes queued [id]",
                   log.back()}));
  const Lines third_lines = without_ids(lines_of(host, third));
  ASSERT_EQ(third_lines.size(), 5u);
  EXPECT_EQ(third_lines[1].rfind("info: D_SERV01.IN is held as hold/D_SERV01.IN.", 0), 0u);
  EXPECT_NE(third_lines[1].find(": set aside by the operator [id]"), std::string::npos);
  EXPECT_NE(third_lines[2].find(" is released as D_SERV01.IN by the operator [id]"),
            std::string::npos);
  EXPECT_EQ(third_lines[3],
            "info: D_SERV01.IN: multi-send from ABC123: 2 blocks, 534 bytes queued [id]");
  ASSERT_EQ(fourth.size(), 10u);
  EXPECT_GT(fourth, third);
  // Every request served and handed over: the record keeps none of them.
  const zorvin::IdRecord left = zorvin::read_id_record(host);
  EXPECT_TRUE(left.requests.empty());
  EXPECT_TRUE(left.queued.empty());
  EXPECT_EQ(zorvin::id_text(left.last), fourth);
}

// A hand-over of many requests' blocks says how many, and the first and
// last id, rather than every one.
TEST(RequestIdsFollowedTest, AHandOverOfManyCountsThemByTheirRange) {
  MemoryHost host;
  for (int n = 10; n < 22; ++n) {
    host.put("D_SERV" + std::to_string(n) + ".IN", k_request, 1'790'000'000 + n);
  }
  ASSERT_EQ(drain(host), 0) << host.errors();
  const zorvin::IdRecord served = zorvin::read_id_record(host);
  ASSERT_EQ(served.queued.size(), 12u);
  EXPECT_TRUE(std::is_sorted(served.queued.begin(), served.queued.end()));
  ASSERT_EQ(run(host, {"--collect", "/out/mail"}), 0) << host.errors();
  const std::string& line = host.mail_log().back();
  EXPECT_EQ(line.substr(line.find(", of ")),
            ", of 12 requests, " + served.queued.front() + " to " + served.queued.back());
  EXPECT_TRUE(zorvin::read_id_record(host).queued.empty());
}

// A run stopped with the request sends it behind the others, its time set
// to now: it keeps its id and its arrival, and a stop is no failure.
TEST(RequestIdsFollowedTest, ARequestSentBehindByAStopKeepsItsId) {
  bool stopped = false;
  for (std::uint64_t at = 1; at < 200 && !stopped; ++at) {
    MemoryHost host;
    ASSERT_EQ(submit(host, k_request), 0);
    const std::string given = id_printed(host);
    const zorvin::IdRecord before = zorvin::read_id_record(host);
    ASSERT_EQ(before.requests.size(), 1u);
    host.stop_at(host.operation_count() + at, SIGTERM);
    if (run(host, {}) != 1 || !host.exists("D_SERV01.IN") ||
        host.mtime_s("D_SERV01.IN") == before.requests[0].mtime_ns / 1'000'000'000) {
      continue;
    }
    stopped = true;
    SCOPED_TRACE(at);
    // The record knows the file as it stands now, under the id it had.
    const zorvin::IdRecord after = zorvin::read_id_record(host);
    zorvin::HostResult<zorvin::FileInfo> now = host.entry_info(zorvin::k_here, "D_SERV01.IN");
    ASSERT_TRUE(now.ok());
    const zorvin::RequestRecord* known = zorvin::find_request(after, now.value);
    ASSERT_NE(known, nullptr);
    EXPECT_EQ(known->id, given);
    EXPECT_EQ(known->arrived_ns, before.requests[0].arrived_ns);
    EXPECT_EQ(known->failures, 0u);
  }
  EXPECT_TRUE(stopped);
}

// The file system back under another device number, as after a reboot or
// at every btrfs mount: the request is the file it was, under its id.
TEST(RequestIdsFollowedTest, ARequestKeepsItsIdUnderANewDeviceNumber) {
  MemoryHost host;
  host.set_device_numbers(MemoryHost::DeviceNumbers::new_at_every_restart);
  ASSERT_EQ(submit(host, k_request), 0) << host.errors();
  const std::string given = id_printed(host);
  host.restart();
  ASSERT_EQ(run(host, {}), 0) << host.errors();
  const std::vector<std::string> lines = host.mail_log();
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines.back().find("[id " + given + "]"), std::string::npos) << lines.back();
}

// A record lost, damaged or that cannot be read costs ids and arrival times
// alone: the request is served as ever, under a new id never issued before.
TEST(RequestIdsFollowedTest, ADamagedOrUnreadableRecordCostsTheIdsAlone) {
  for (const char* damage : {"cut", "unreadable", "a symbolic link"}) {
    SCOPED_TRACE(damage);
    MemoryHost host;
    ASSERT_EQ(submit(host, k_request), 0);
    const std::string given = id_printed(host);
    const std::string record = host.bytes(".zorvin.ids");
    if (std::string(damage) == "cut") {
      host.put(".zorvin.ids", record.substr(0, record.size() - 5));
    } else if (std::string(damage) == "unreadable") {
      host.add_fault(fault_on(HostOp::read, ".zorvin.ids", EIO));
    } else {
      host.put_entry(".zorvin.ids", zorvin::EntryKind::symlink);
    }
    EXPECT_EQ(run(host, {}), 0) << host.errors();
    EXPECT_EQ(host.errors(), "");
    EXPECT_FALSE(host.exists("D_SERV01.IN"));
    ASSERT_EQ(host.mail_log().size(), 2u);
    const std::string& served = host.mail_log().back();
    EXPECT_EQ(without_ids(served),
              "info: D_SERV01.IN: multi-send from ABC123: 2 blocks, 534 bytes queued [id]");
    EXPECT_EQ(served.find(given), std::string::npos);
    EXPECT_GT(served.substr(served.size() - 11, 10), given);
  }
}

// Requests from long ago on a full disk: every run fails with each, which
// sends it behind the others by its modification time; --check still ages
// them since they arrived, and a request a run failed with is WARNING.
TEST(RequestIdsFollowedTest, CheckAgesFailedRequestsSinceTheyArrived) {
  MemoryHost host;
  host.set_clock(1'800'000'000);
  for (int n = 1; n <= 50; ++n) {
    host.put("D_SERV" + std::string(n < 10 ? "0" : "") + std::to_string(n) + ".IN", k_request,
             1'700'000'000 + n);
  }
  const std::string old_line = "ZORVIN CRITICAL - 50 requests waiting, oldest 1157d9h";
  ASSERT_EQ(run(host, {"--check"}), 2);
  EXPECT_EQ(host.console().rfind(old_line, 0), 0u) << host.console();
  // A full disk, which each run meets writing its first work file.
  host.add_fault(fault_on(HostOp::write, "DESTINO.2SA", ENOSPC));
  for (int n = 1; n <= 50; ++n) {
    ASSERT_EQ(run(host, {}), 1) << host.errors();
  }
  for (int n = 1; n <= 50; ++n) {
    EXPECT_GE(host.mtime_s("D_SERV" + std::string(n < 10 ? "0" : "") + std::to_string(n) + ".IN"),
              1'800'000'000); // behind the others, each
  }
  std::size_t before = host.console().size();
  EXPECT_EQ(run(host, {"--check"}), 2);
  const std::string after = host.console().substr(before);
  EXPECT_EQ(after.rfind("ZORVIN CRITICAL - 50 requests waiting, oldest 1157d", 0), 0u) << after;
  EXPECT_NE(after.find("; 50 requests that runs failed with"), std::string::npos) << after;

  // Fresh ones that failed once are WARNING, young as they are.
  MemoryHost fresh;
  fresh.put("D_SERV01.IN", k_request, 1'800'000'000);
  fresh.add_fault(fault_on(HostOp::write, "DESTINO.2SA", ENOSPC));
  EXPECT_EQ(run(fresh, {}), 1);
  before = fresh.console().size();
  EXPECT_EQ(run(fresh, {"--check"}), 1);
  EXPECT_EQ(fresh.console().substr(before).rfind(
                "ZORVIN WARNING - 1 request that a run failed with; 1 request waiting, oldest ", 0),
            0u)
      << fresh.console().substr(before);
}
