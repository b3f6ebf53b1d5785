// Files every run passes over are told to the mail log once, when a run
// first meets them, and again only when they change.
#include "run/skipped_files.h"

#include "memory_host.h"
#include "program/services.h"
#include "program_runs.h"
#include "run/run_driver.h"
#include "serve/drain.h"
#include "spool/seen_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using zorvin::testing::HostOp;
using zorvin::testing::k_request;
using zorvin::testing::MemoryHost;
using Lines = std::vector<std::string>;

namespace {

// The notices of one run.
Lines notices_of(MemoryHost& host) {
  std::size_t before = host.mail_log().size();
  EXPECT_EQ(zorvin::run_main(host, zorvin::offered_services()), 0) << host.errors();
  Lines notices;
  for (std::size_t i = before; i < host.mail_log().size(); ++i) {
    if (host.mail_log()[i].starts_with("notice: ")) {
      notices.push_back(host.mail_log()[i].substr(8));
    }
  }
  return notices;
}

// The notices of one drain.
Lines drained_notices_of(MemoryHost& host) {
  std::size_t before = host.mail_log().size();
  EXPECT_EQ(zorvin::drain_main(host, zorvin::offered_services(), zorvin::DrainSettings{}), 0)
      << host.errors();
  Lines notices;
  for (std::size_t i = before; i < host.mail_log().size(); ++i) {
    if (host.mail_log()[i].starts_with("notice: ")) {
      notices.push_back(host.mail_log()[i].substr(8));
    }
  }
  std::sort(notices.begin(), notices.end());
  return notices;
}

std::string told(const std::string& name, const std::string& why) {
  return name + " is passed over by every run until it is mended or removed: " + why;
}

TEST(SkippedFilesTest, EachFileEveryRunPassesOverIsToldOnce) {
  MemoryHost host;
  host.put("D_SERV01.IN", "SP ZORVIN <ABC123\nLF only\n", 100);
  host.put("D_SERV02.IN", "", 110);
  host.put("X_SERV03.IN", k_request, 120);
  host.put("D_SERV100.IN", k_request, 130);
  host.put("d_serv05.in", k_request, 140);
  host.put("D_SERV05.IN", "Hello\r\n", 150);
  host.put_entry("W_SERV06.IN", zorvin::EntryKind::symlink);
  host.put("D_SERV\x1b.IN", k_request, 160);
  const Lines first = {
      told("D_SERV01.IN", "its lines end in LF alone, not CR LF"),
      told("D_SERV02.IN", "empty"),
      told("D_SERV05.IN", "not a service header"),
      told("W_SERV06.IN", "is a symbolic link, not a plain file"),
      told("X_SERV03.IN", "only names beginning with D or W are requests"),
      told("d_serv05.in", "hidden by D_SERV05.IN, which runs read in its place"),
      told("D_SERV100.IN", "not an 8.3 name: the directory listing never names it"),
      told("D_SERV\\x1b.IN", "not an 8.3 name: the directory listing never names it"),
  };
  Lines notices = notices_of(host);
  std::sort(notices.begin(), notices.end());
  Lines sorted = first;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(notices, sorted);
  // The next run tells none of them again: the mail log stays quiet.
  EXPECT_EQ(notices_of(host), Lines{});
  EXPECT_EQ(host.errors(), "");

  // A file mended but still no request is a new one; one removed is
  // forgotten, so the memory does not grow.
  std::string memory = host.bytes(".zorvin.seen");
  host.put("D_SERV02.IN", "still no request\r\n", 170);
  EXPECT_EQ(notices_of(host), Lines{told("D_SERV02.IN", "not a service header")});
  EXPECT_EQ(zorvin::parse_seen(host.bytes(".zorvin.seen")).size(), 8u);
  EXPECT_NE(host.bytes(".zorvin.seen"), memory);
}

TEST(SkippedFilesTest, TheMemoryIsForgivingAndBoundsWhatOneRunTells) {
  MemoryHost host;
  for (int i = 10; i < 35; ++i) {
    host.put("D_SERV" + std::to_string(i) + ".IN", "Hello\r\n", 100 + i);
  }
  host.put(".zorvin.seen", "zorvin seen 1\nnot a mark\n");
  Lines notices = notices_of(host);
  ASSERT_EQ(notices.size(), 21u);
  EXPECT_EQ(notices.back(), "and 5 more files that every run passes over (zorvin --queue lists "
                            "them)");
  EXPECT_EQ(notices_of(host), Lines{});

  // A run that stops at a request keeps what it did not get to; a memory it
  // cannot write is said, and told again next time.
  host.put("D_SERV01.IN", k_request, 50);
  host.add_fault({0, HostOp::open, ".zorvin.seen", EACCES, 0});
  EXPECT_EQ(notices_of(host), Lines{});
  EXPECT_EQ(zorvin::parse_seen(host.bytes(".zorvin.seen")).size(), 25u);
  MemoryHost failing;
  failing.put("D_SERV04.IN", "Hello\r\n", 100);
  failing.add_fault({0, HostOp::open, ".zorvin.seen", EACCES, 0});
  EXPECT_EQ(zorvin::run_main(failing, zorvin::offered_services()), 0);
  EXPECT_EQ(failing.mail_log(),
            (Lines{"notice: " + told("D_SERV04.IN", "not a service header"),
                   "warning: cannot keep the memory of the files told (.zorvin.seen: Permission "
                   "denied): the next run tells them again"}));
}

// A drain is consecutive runs: it tells what they would tell, once, however
// many of its runs pass a file over, and remembers it for the runs and
// drains after it.
TEST(SkippedFilesTest, ADrainTellsWhatRunsWouldTellOnce) {
  MemoryHost host;
  host.put("D_SERV01.IN", "SP ZORVIN <ABC123\nLF only\n", 100);
  host.put("D_SERV02.IN", k_request, 105);
  host.put("D_SERV03.IN", "Hello\r\n", 110);
  host.put("W_SERV04.IN", k_request, 115);
  host.put("X_SERV05.IN", k_request, 120);
  host.put("D_SERV100.IN", k_request, 130);
  host.put_entry("W_SERV06.IN", zorvin::EntryKind::symlink);
  Lines expected = {
      told("D_SERV01.IN", "its lines end in LF alone, not CR LF"),
      told("D_SERV03.IN", "not a service header"),
      told("D_SERV100.IN", "not an 8.3 name: the directory listing never names it"),
      told("W_SERV06.IN", "is a symbolic link, not a plain file"),
      told("X_SERV05.IN", "only names beginning with D or W are requests"),
  };
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(drained_notices_of(host), expected);
  EXPECT_FALSE(host.exists("D_SERV02.IN"));
  EXPECT_FALSE(host.exists("W_SERV04.IN"));
  EXPECT_EQ(zorvin::parse_seen(host.bytes(".zorvin.seen")).size(), 5u);
  // Neither a run nor a drain after it tells them again.
  EXPECT_EQ(notices_of(host), Lines{});
  EXPECT_EQ(drained_notices_of(host), Lines{});
  host.put("D_SERV07.IN", "", 140);
  EXPECT_EQ(drained_notices_of(host), Lines{told("D_SERV07.IN", "empty")});
  EXPECT_EQ(notices_of(host), Lines{});
  EXPECT_EQ(zorvin::parse_seen(host.bytes(".zorvin.seen")).size(), 6u);
}

// A watch drains again at every arrival and, every so often, tries every
// file again: each file is still told once.
TEST(SkippedFilesTest, AWatchTellsEachFileOnceAcrossItsDrains) {
  MemoryHost host;
  host.put("D_SERV01.IN", "Hello\r\n", 100);
  host.put("X_SERV02.IN", k_request, 110);
  zorvin::Drain drain(host, zorvin::offered_services(), zorvin::DrainSettings{});
  auto notices_of_drain = [&] {
    std::size_t before = host.mail_log().size();
    drain.serve();
    Lines notices;
    for (std::size_t i = before; i < host.mail_log().size(); ++i) {
      if (host.mail_log()[i].starts_with("notice: ")) {
        notices.push_back(host.mail_log()[i].substr(8));
      }
    }
    return notices;
  };
  EXPECT_EQ(notices_of_drain().size(), 2u);
  host.put("D_SERV03.IN", k_request, 120);
  host.put("D_SERV04.IN", "", 130);
  EXPECT_EQ(notices_of_drain(), Lines{told("D_SERV04.IN", "empty")});
  drain.forget_tried();
  EXPECT_EQ(notices_of_drain(), Lines{});
  EXPECT_EQ(zorvin::parse_seen(host.bytes(".zorvin.seen")).size(), 3u);
  // Removed, and forgotten once the watch tries every file again.
  ASSERT_EQ(host.remove_file(zorvin::k_here, "D_SERV04.IN").error, 0);
  drain.forget_tried();
  EXPECT_EQ(notices_of_drain(), Lines{});
  EXPECT_EQ(zorvin::parse_seen(host.bytes(".zorvin.seen")).size(), 2u);
  EXPECT_EQ(notices_of(host), Lines{});
}

} // namespace
