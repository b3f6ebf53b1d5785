// The queue listing beside runs: whatever becomes of its output, it never
// keeps a run or a hand-over waiting.
#include "queue_checks.h"
#include "real_runs.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace zorvin::reliability {
namespace {

using zorvin::testing::crlf;

TEST(QueueListing, AStalledReaderBlocksNoRun) {
  ScratchDir dir;
  ScratchDir output;
  // Enough waiting requests that the listing outgrows a small pipe.
  for (int i = 0; i < 90; ++i) {
    std::string name =
        std::string(i < 45 ? "D" : "W") + "_SERV" + std::to_string(10 + i % 45) + ".IN";
    write_file(dir.file(name), crlf({"SP ZORVIN <ABC123", "A title long enough to fill the line",
                                     "E", "A DEF456", "-----", "Text"}));
    set_mtime(dir.file(name), 1'700'000'000 + i);
  }
  write_file(dir.file(".zorvin.lock"), ""); // as every run before leaves it
  // A reader that never reads: the listing stalls once the pipe is full.
  const std::string pipe = output.file("listing");
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  int reader = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  ::fcntl(reader, F_SETPIPE_SZ, 4096);
  int listing = start_program(dir.path(), pipe, output.file("err"), {}, {"--queue"});
  int waiting = 0;
  for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
       waiting < 4096 && !has_ended(listing) && std::chrono::steady_clock::now() < deadline;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ::ioctl(reader, FIONREAD, &waiting);
  }
  ASSERT_GE(waiting, 4096) << "the listing never filled the pipe";
  ASSERT_FALSE(has_ended(listing));

  ProgramRun run = run_program(dir.path(), RunOptions{.timeout_seconds = 5});
  EXPECT_FALSE(run.timed_out) << "the run waited for the stalled listing";
  EXPECT_EQ(run.status, 0) << run.err;

  ::kill(listing, SIGKILL);
  wait_program(listing);
  ::close(reader);
}

} // namespace
} // namespace zorvin::reliability
