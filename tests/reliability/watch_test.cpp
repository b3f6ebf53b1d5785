// zorvin --watch on the real program: requests served as they arrive, in
// bursts and during a batch; a file that is no request costs nothing while
// the watch waits; a request written in place slowly is served once, whole,
// and one still open for writing waits for its close (or for its writer to
// fall silent); a mended list file serves the list request that waited for
// it at once; -v tells the watch's own lines and a skipped file once; a
// spool removed ends the watch; a watch killed at any moment, then a drain,
// sends every request once.
#include "log_fallback.h"
#include "queue_checks.h"
#include "real_runs.h"

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace zorvin::reliability {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using zorvin::testing::crlf;

std::string request_from(int i) {
  return crlf({"SP ZORVIN <S" + std::to_string(10000 + i), "Arrival " + std::to_string(i), "E",
               "A R1", "C R2", "-----", "Text of request " + std::to_string(i) + "."});
}

std::string name_of(int i) {
  return std::string(i % 2 == 0 ? "D" : "W") + "_SERV" + std::to_string(10 + i / 2) + ".IN";
}

// Drops a request as the mail system does: written under another name, then
// moved into place.
void drop(const ScratchDir& dir, int i) {
  const std::string temporary = dir.file(".incoming" + std::to_string(i));
  write_file(temporary, request_from(i));
  ASSERT_EQ(std::rename(temporary.c_str(), dir.file(name_of(i)).c_str()), 0);
}

// Waits until no request file is left, or the deadline.
bool drained_within(const ScratchDir& dir, std::chrono::milliseconds limit) {
  for (auto deadline = Clock::now() + limit; Clock::now() < deadline;) {
    if (request_files_in(dir.path()).empty()) {
      return true;
    }
    std::this_thread::sleep_for(2ms);
  }
  return request_files_in(dir.path()).empty();
}

// Waits until the file is gone, or the deadline.
bool gone_within(const ScratchDir& dir, const std::string& name, std::chrono::milliseconds limit) {
  for (auto deadline = Clock::now() + limit; Clock::now() < deadline;) {
    if (!read_file(dir.file(name))) {
      return true;
    }
    std::this_thread::sleep_for(2ms);
  }
  return !read_file(dir.file(name));
}

// How often each request's sender copy stands in MAIL.IN.
std::string copies_problem(const ScratchDir& dir, int requests) {
  std::string queue = read_file(dir.file("MAIL.IN")).value_or("");
  std::string problem;
  for (int i = 0; i < requests; ++i) {
    const std::string address = "SP S" + std::to_string(10000 + i) + "\r\n";
    std::size_t copies = 0;
    for (std::size_t at = queue.find(address); at != std::string::npos;
         at = queue.find(address, at + 1)) {
      ++copies;
    }
    if (copies != 1) {
      problem += " " + std::to_string(i) + "x" + std::to_string(copies);
    }
  }
  return problem;
}

// The CPU time a process has used, user and system together.
std::chrono::milliseconds cpu_time(int pid) {
  std::string text = read_file("/proc/" + std::to_string(pid) + "/stat").value_or(")  ");
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  long ticks = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14 || i == 15) {
      ticks += std::stol(field);
    }
  }
  return std::chrono::milliseconds(ticks * 1000 / ::sysconf(_SC_CLK_TCK));
}

struct Watch {
  explicit Watch(const ScratchDir& dir, std::vector<std::string> arguments = {"--watch"})
      : pid(start_program(dir.path(), output.file("out"), output.file("err"), {}, arguments)) {}
  int stop(int signal = SIGTERM) {
    ::kill(pid, signal);
    return wait_program_for(pid, 10s).value_or(-1);
  }
  // Without the mail log's lines where there is no mail log to take them.
  std::string err() const {
    return zorvin::testing::without_log_fallback(read_file(output.file("err")).value_or(""));
  }
  // Waits until standard error holds text, or the deadline.
  bool said_within(const std::string& text, std::chrono::milliseconds limit) const {
    for (auto deadline = Clock::now() + limit; Clock::now() < deadline;) {
      if (read_file(output.file("err")).value_or("").find(text) != std::string::npos) {
        return true;
      }
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }
  // Waits until the watch is past its first look at the spool, so that a
  // file written from now on is one whose writing it hears of: a request
  // dropped and served, then a moment for the pass that served it to end.
  void wait_until_up(const ScratchDir& dir) const {
    drop(dir, k_sentinel);
    ASSERT_TRUE(gone_within(dir, name_of(k_sentinel), 10s)) << "the watch never came up";
    std::this_thread::sleep_for(100ms);
  }
  static constexpr int k_sentinel = 98;
  ScratchDir output;
  int pid;
};

TEST(Watch, ServesRequestsAsTheyArriveInBurstsAndDuringABatch) {
  ScratchDir dir;
  constexpr int k_waiting = 20;
  constexpr int k_burst = 60;
  for (int i = 0; i < k_waiting; ++i) {
    drop(dir, i); // waiting when the watch starts: drained first
  }
  Watch watch(dir);
  // A burst, the first of it while the drain of those waiting goes on.
  for (int i = k_waiting; i < k_waiting + k_burst; ++i) {
    drop(dir, i);
  }
  EXPECT_TRUE(drained_within(dir, 20s)) << "left: " << request_files_in(dir.path()).size();
  // One more, a while later, alone.
  std::this_thread::sleep_for(100ms);
  drop(dir, k_waiting + k_burst);
  EXPECT_TRUE(drained_within(dir, 5s));
  EXPECT_EQ(copies_problem(dir, k_waiting + k_burst + 1), "");
  EXPECT_EQ(watch.stop(SIGTERM), 0) << watch.err();
  EXPECT_EQ(watch.err(), "");
}

TEST(Watch, AFileThatIsNoRequestCostsNothingWhileItWaits) {
  ScratchDir dir;
  Watch watch(dir);
  watch.wait_until_up(dir);
  // Named like a request, but none: examined once, then left alone.
  write_file(dir.file(".t"), "Hello, is this where requests go?\r\n");
  std::rename(dir.file(".t").c_str(), dir.file("D_SERV99.IN").c_str());
  write_file(dir.file("NOTES.TXT"), "notes\n");
  std::this_thread::sleep_for(200ms);
  const auto before = cpu_time(watch.pid);
  std::this_thread::sleep_for(1s);
  const auto idle = cpu_time(watch.pid) - before;
  EXPECT_LE(idle.count(), 30) << "the watch spun while nothing came";
  EXPECT_TRUE(read_file(dir.file("D_SERV99.IN")));
  EXPECT_EQ(watch.stop(SIGINT), 0);
}

TEST(Watch, ARequestWrittenInPlaceSlowlyIsServedOnceWhole) {
  ScratchDir dir;
  Watch watch(dir);
  watch.wait_until_up(dir);
  const std::string whole = request_from(7);
  int fd = ::open(dir.file(name_of(7)).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
  ASSERT_GE(fd, 0);
  for (std::size_t at = 0; at < whole.size(); at += 9) {
    std::string_view piece = std::string_view(whole).substr(at, 9);
    ASSERT_EQ(::write(fd, piece.data(), piece.size()), static_cast<ssize_t>(piece.size()));
    std::this_thread::sleep_for(20ms);
  }
  ::close(fd);
  EXPECT_TRUE(drained_within(dir, 5s));
  EXPECT_EQ(copies_problem(dir, 0), "");
  std::string queue = read_file(dir.file("MAIL.IN")).value_or("");
  EXPECT_NE(queue.find("Text of request 7."), std::string::npos) << queue;
  EXPECT_EQ(queue.find("SP S10007\r\n"), queue.rfind("SP S10007\r\n")) << "served twice";
  EXPECT_EQ(watch.stop(), 0);
}

// A request written in place, as a careless mail system writes it: its
// first half, then a pause in which another request arrives and wakes the
// watch.
class InPlace {
public:
  InPlace(const ScratchDir& dir, int i) : m_whole(request_from(i)) {
    m_fd = ::open(dir.file(name_of(i)).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    write(m_whole.substr(0, m_whole.size() / 2));
  }
  ~InPlace() { close(); }
  void write_rest() { write(m_whole.substr(m_whole.size() / 2)); }
  void close() {
    if (m_fd >= 0) {
      ::close(m_fd);
      m_fd = -1;
    }
  }
  bool open() const { return m_fd >= 0; }

private:
  void write(std::string_view bytes) {
    ASSERT_EQ(::write(m_fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  std::string m_whole;
  int m_fd = -1;
};

TEST(Watch, ARequestStillOpenForWritingWaitsForItsClose) {
  ScratchDir dir;
  Watch watch(dir);
  watch.wait_until_up(dir);
  InPlace half(dir, 7);
  ASSERT_TRUE(half.open());
  std::this_thread::sleep_for(50ms);
  drop(dir, 8); // wakes the watch, which drains
  ASSERT_TRUE(gone_within(dir, name_of(8), 5s)) << "the other request was not served";
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(read_file(dir.file(name_of(7)))) << "the half-written request was taken";
  EXPECT_EQ(read_file(dir.file("MAIL.IN")).value_or("").find("S10007"), std::string::npos);
  half.write_rest();
  half.close();
  EXPECT_TRUE(drained_within(dir, 5s));
  std::string queue = read_file(dir.file("MAIL.IN")).value_or("");
  EXPECT_NE(queue.find("Text of request 7."), std::string::npos) << queue;
  EXPECT_EQ(copies_problem(dir, 0), "");
  EXPECT_EQ(queue.find("SP S10007\r\n"), queue.rfind("SP S10007\r\n")) << "served twice";
  EXPECT_EQ(watch.stop(), 0);
  EXPECT_EQ(watch.err(), "");
}

TEST(Watch, ARequestWhoseWriterNeverClosesItIsServedOnceTheWriterFallsSilent) {
  ScratchDir dir;
  Watch watch(dir);
  watch.wait_until_up(dir);
  InPlace held_open(dir, 7);
  held_open.write_rest(); // whole, and never closed
  std::this_thread::sleep_for(50ms);
  drop(dir, 8);
  std::this_thread::sleep_for(2s);
  EXPECT_TRUE(read_file(dir.file(name_of(7)))) << "taken while its writer might write on";
  const auto silent = Clock::now();
  EXPECT_TRUE(drained_within(dir, 15s)) << "never served";
  EXPECT_GE(Clock::now() - silent, 6s) << "served before ten seconds of silence";
  EXPECT_NE(read_file(dir.file("MAIL.IN")).value_or("").find("Text of request 7."),
            std::string::npos);
  EXPECT_EQ(watch.stop(), 0);
}

TEST(Watch, AMendedListFileServesTheListRequestThatWaitedForItAtOnce) {
  for (bool moved_in : {true, false}) {
    SCOPED_TRACE(moved_in ? "ZORVIN.TXT moved in" : "ZORVIN.TXT written in place");
    ScratchDir dir;
    write_file(dir.file("W_SERV01.IN"),
               crlf({"SP PAXTEL <ABC123", "Meeting notes", "First line", "Second line"}));
    Watch watch(dir);
    ASSERT_TRUE(watch.said_within("waits until ZORVIN.TXT is mended", 5s)) << watch.err();
    std::this_thread::sleep_for(100ms);
    const std::string list = crlf({"E", "DEF456", "GHI789"});
    if (moved_in) {
      write_file(dir.file(".list"), list);
      ASSERT_EQ(std::rename(dir.file(".list").c_str(), dir.file("ZORVIN.TXT").c_str()), 0);
    } else {
      write_file(dir.file("ZORVIN.TXT"), list);
    }
    EXPECT_TRUE(drained_within(dir, 5s)) << "served only at the next rescan";
    EXPECT_NE(read_file(dir.file("MAIL.IN")).value_or("").find("SP GHI789\r\n"), std::string::npos);
    EXPECT_EQ(watch.stop(), 0);
  }
}

TEST(Watch, WithVerboseItsOwnLinesReachStandardErrorAndASkippedFileIsToldOnce) {
  ScratchDir dir;
  Watch watch(dir, {"-v", "--watch"});
  ASSERT_TRUE(watch.said_within("zorvin: watching ", 5s)) << watch.err();
  // Copied in, as cp does it: created, written and closed in place.
  write_file(dir.file("D_SERV04.IN"), "Hello, is this where requests go?\r\n");
  std::this_thread::sleep_for(300ms);
  for (int i = 0; i < 3; ++i) {
    drop(dir, i);
    EXPECT_TRUE(gone_within(dir, name_of(i), 5s));
  }
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(watch.stop(), 0);
  char real[PATH_MAX];
  const std::string path = ::realpath(dir.path().c_str(), real) ? real : dir.path();
  const std::string err = read_file(watch.output.file("err")).value_or("");
  EXPECT_NE(err.find("zorvin: watching " + path + " for requests\n"), std::string::npos) << err;
  EXPECT_NE(err.find("zorvin: stopped watching " + path + " (SIGTERM)\n"), std::string::npos)
      << err;
  const std::string skipped = "D_SERV04.IN skipped: not a service header\n";
  ASSERT_NE(err.find(skipped), std::string::npos) << err;
  EXPECT_EQ(err.find(skipped), err.rfind(skipped)) << err;
}

TEST(Watch, ASpoolRemovedEndsTheWatchWithAFailureExit) {
  ScratchDir parent;
  const std::string spool = parent.file("spool");
  ASSERT_EQ(::mkdir(spool.c_str(), 0755), 0);
  ScratchDir output;
  int pid = start_program(spool, output.file("out"), output.file("err"), {}, {"--watch"});
  std::this_thread::sleep_for(200ms);
  // What a run leaves goes with it.
  for (const std::string& name : names_in(spool)) {
    std::remove((spool + "/" + name).c_str());
  }
  std::remove((spool + "/.zorvin.lock").c_str());
  std::remove((spool + "/.zorvin.journal").c_str());
  ASSERT_EQ(::rmdir(spool.c_str()), 0);
  std::optional<int> status = wait_program_for(pid, 5s);
  ASSERT_TRUE(status) << "the watch went on without its spool";
  EXPECT_EQ(*status, 78);
  std::string err = read_file(output.file("err")).value_or("");
  EXPECT_NE(err.find("the spool is no longer there to watch"), std::string::npos) << err;
}

TEST(Watch, KilledAtAnyMomentThenDrainedSendsEveryRequestOnce) {
  constexpr int k_requests = 40;
  for (int trial = 0; trial < 8; ++trial) {
    SCOPED_TRACE(trial);
    ScratchDir dir;
    Watch watch(dir);
    for (int i = 0; i < k_requests; ++i) {
      drop(dir, i);
      if (i == trial * 5) {
        ::kill(watch.pid, trial % 2 == 0 ? SIGKILL : SIGTERM);
      }
    }
    wait_program_for(watch.pid, 10s);
    run_program(dir.path(), RunOptions{.arguments = {"--drain"}});
    EXPECT_EQ(request_files_in(dir.path()), std::set<std::string>{});
    EXPECT_EQ(copies_problem(dir, k_requests), "");
    EXPECT_FALSE(zorvin::testing::record_left_open(read_file(dir.file(".zorvin.journal"))));
  }
}

} // namespace
} // namespace zorvin::reliability
