// --submit against input that never ends or never comes: the real program,
// with standard input from /dev/zero or from a pipe the test keeps open, and
// stopped by the signals a caller sends.
#include "real_runs.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zorvin::reliability {
namespace {

using namespace std::chrono_literals;

// A FIFO in the scratch directory's parent (so that the spool holds only
// what the program leaves), open for writing by the test.
class SlowInput {
public:
  explicit SlowInput(const ScratchDir& dir) : m_path(dir.path() + ".in") {
    ::unlink(m_path.c_str());
    if (::mkfifo(m_path.c_str(), 0600) == 0) {
      m_fd = ::open(m_path.c_str(), O_RDWR | O_CLOEXEC);
    }
  }
  ~SlowInput() {
    if (m_fd >= 0) {
      ::close(m_fd);
    }
    ::unlink(m_path.c_str());
  }
  SlowInput(const SlowInput&) = delete;
  SlowInput& operator=(const SlowInput&) = delete;

  const std::string& path() const { return m_path; }
  bool ready() const { return m_fd >= 0; }
  void write(const std::string& bytes) const {
    EXPECT_EQ(::write(m_fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }

private:
  std::string m_path;
  int m_fd = -1;
};

// The entries of a directory, hidden ones too, and their sizes.
std::map<std::string, std::uintmax_t> entries_and_sizes(const ScratchDir& dir) {
  std::map<std::string, std::uintmax_t> entries;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path(), error)) {
    entries[entry.path().filename().string()] = entry.is_regular_file() ? entry.file_size() : 0;
  }
  return entries;
}
const std::map<std::string, std::uintmax_t> k_nothing;

// The program, --submit in dir, reading in_file; killed if it outlives the
// test.
class SubmitRun {
public:
  SubmitRun(const ScratchDir& dir, const std::string& in_file)
      : m_out(dir.path() + ".out"), m_err(dir.path() + ".err"),
        m_pid(start_program(dir.path(), m_out, m_err, {}, {"--submit"}, in_file)) {}
  ~SubmitRun() {
    if (!m_status) {
      ::kill(m_pid, SIGKILL);
      wait_program(m_pid);
    }
    ::unlink(m_out.c_str());
    ::unlink(m_err.c_str());
  }
  SubmitRun(const SubmitRun&) = delete;
  SubmitRun& operator=(const SubmitRun&) = delete;

  bool running() const { return !has_ended(m_pid); }
  void send(int signal) const { ::kill(m_pid, signal); }
  // Its exit status, or nothing when it has not ended within timeout.
  std::optional<int> status_within(std::chrono::milliseconds timeout) {
    m_status = wait_program_for(m_pid, timeout);
    return m_status;
  }
  std::string errors() const { return read_errors(m_err); }

private:
  std::string m_out;
  std::string m_err;
  int m_pid;
  std::optional<int> m_status;
};

class StoppedSubmit : public ::testing::TestWithParam<int> {};

// Waiting on a slow standard input, with a request begun, --submit ends at a
// stop signal at once: the hidden file it was writing is removed, nothing is
// placed, and the status says "try again later".
TEST_P(StoppedSubmit, EndsAtOnceAndPlacesNothing) {
  const int signal = GetParam();
  ScratchDir dir;
  SlowInput input(dir);
  ASSERT_TRUE(input.ready());
  SubmitRun submit(dir, input.path());
  const std::string begun = "SP ZORVIN <ABC123\r\nBudget\r\nE\r\nA DEF456\r\n-----\r\n";
  input.write(begun);
  std::this_thread::sleep_for(300ms);
  ASSERT_TRUE(submit.running()) << submit.errors();
  // What came so far is in the hidden file, which the stop must remove.
  std::map<std::string, std::uintmax_t> written = entries_and_sizes(dir);
  ASSERT_EQ(written.size(), 1u);
  EXPECT_TRUE(written.begin()->first.starts_with(".zorvin.submit."));
  EXPECT_EQ(written.begin()->second, begun.size());
  submit.send(signal);
  std::optional<int> status = submit.status_within(2s);
  ASSERT_TRUE(status) << "still waiting on its standard input 2 s after the stop";
  EXPECT_EQ(*status, 75);
  EXPECT_EQ(submit.errors(), "zorvin: standard input: stopped by " +
                                 std::string(signal == SIGTERM  ? "SIGTERM"
                                             : signal == SIGINT ? "SIGINT"
                                                                : "SIGHUP") +
                                 ": nothing was placed\n");
  EXPECT_EQ(entries_and_sizes(dir), k_nothing);
}

INSTANTIATE_TEST_SUITE_P(Signals, StoppedSubmit, ::testing::Values(SIGTERM, SIGINT, SIGHUP),
                         [](const ::testing::TestParamInfo<int>& param) {
                           return param.param == SIGTERM  ? std::string("SIGTERM")
                                  : param.param == SIGINT ? std::string("SIGINT")
                                                          : std::string("SIGHUP");
                         });

// Bytes that are no request yet, and no refusal yet (NUL bytes, which a run
// drops), for ever: nothing reaches the spool, and a stop ends it.
TEST(Submit, EndlessNulBytesWriteNothingAndAStopEndsIt) {
  ScratchDir dir;
  SubmitRun submit(dir, "/dev/zero");
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(entries_and_sizes(dir), k_nothing);
  submit.send(SIGTERM);
  std::optional<int> status = submit.status_within(2s);
  ASSERT_TRUE(status) << "not stopped 2 s after SIGTERM";
  EXPECT_EQ(*status, 75);
  EXPECT_EQ(entries_and_sizes(dir), k_nothing);
}

// Input that cannot be a request is refused when its first bytes show it,
// without waiting for the rest: the pipe is never closed.
TEST(Submit, RefusesWithoutWaitingForTheEndOfWhatCannotBeARequest) {
  ScratchDir dir;
  SlowInput input(dir);
  ASSERT_TRUE(input.ready());
  SubmitRun submit(dir, input.path());
  input.write("Hello, this is no request");
  std::optional<int> status = submit.status_within(2s);
  ASSERT_TRUE(status) << "still reading 2 s after the first bytes";
  EXPECT_EQ(*status, 65);
  EXPECT_EQ(entries_and_sizes(dir), k_nothing);
}

} // namespace
} // namespace zorvin::reliability
