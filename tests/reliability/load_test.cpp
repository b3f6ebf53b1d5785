// A queue of pending requests of every kind, drained by running the real
// program again and again, one run after the other and several runs started
// together: every request is handled once, in arrival order, MAIL.IN holds
// exactly the blocks that each request gives when handled alone, and the files
// that are not requests stay. The expected blocks come from running each
// request alone on the in-memory host.
//
// ZORVIN_LOAD_REQUESTS sets the number of requests of the drain test (default
// 1000).
#include "memory_host.h"
#include "program/services.h"
#include "queue_checks.h"
#include "real_runs.h"
#include "run/run_driver.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zorvin::reliability {

using namespace zorvin::testing;
namespace {

constexpr std::int64_t k_first_mtime = 1'700'000'000;

const std::string k_list_file =
    crlf({"E,Staff list", "DEF456", "GHI789 Smith", "JKL012@example.org"});

enum class Kind { request, skipped };

struct Pending {
  std::string name;
  std::string bytes;
  Kind kind;
};

std::string two_chars(std::size_t index) {
  constexpr std::string_view k_digits = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  return {k_digits[index / k_digits.size() % k_digits.size()], k_digits[index % k_digits.size()]};
}

std::string lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return text;
}

// The index-th pending file: the kinds take turns.
Pending pending_file(std::size_t index) {
  std::string id = two_chars(index);
  std::string sender = "S" + std::to_string(10000 + index);
  std::string header = "SP ZORVIN <" + sender;
  switch (index % 10) {
  case 0:
    return {"D_SERV" + id + ".IN",
            crlf({header, "Title " + id, "E", "A DEF456", "c GHI789@example.org", "H MNO345",
                  "-----", "Text of request " + id}),
            Kind::request};
  case 1:
    return {"W_SERV" + id + ".IN",
            crlf({"SP PAXTEL <" + sender, "List title " + id, "First line", "Second line"}),
            Kind::request};
  case 2:
    return {"D_SERV" + id + ".IN", crlf({header, "Lunch", "English", "A DEF456", "-----", "?"}),
            Kind::request};
  case 3:
    return {"D_SERV" + id + ".IN", crlf({"Hello, is this where requests go?", header}),
            Kind::skipped};
  case 4:
    return {lower("D_SERV" + id + ".IN"),
            crlf({lower(header), "Lower-case name", "f", "i JKL012", "-----", "Bonjour"}),
            Kind::request};
  case 5:
    return {"W_SERV" + id + ".IN", crlf({header}), Kind::request}; // no message text
  case 6:
    return {"X_SERV" + id + ".IN", crlf({header, "Never opened", "E"}), Kind::skipped};
  case 7:
    return {"D_SERV" + id + ".IN", "", Kind::skipped};
  case 8:
    return {lower("W_SERV" + id + ".IN"), crlf({"sp paxtel <" + sender, "Lower list", "Text"}),
            Kind::request};
  default:
    return {"W_SERV" + id + ".IN",
            crlf({header, "Unknown language", "Q", "A DEF456", "C PQR678", "-----", "Text"}),
            Kind::request};
  }
}

std::vector<Pending> pending_files(std::size_t count) {
  std::vector<Pending> files;
  for (std::size_t i = 0; i < count; ++i) {
    files.push_back(pending_file(i));
  }
  return files;
}

// What handling this request alone appends to an empty queue.
std::string queued_alone(const Pending& request) {
  zorvin::testing::MemoryHost host;
  host.put(request.name, request.bytes);
  host.put("ZORVIN.TXT", k_list_file);
  int status = run_main(host, offered_services());
  EXPECT_EQ(status, 0) << request.name << ": " << host.errors();
  EXPECT_FALSE(host.exists(request.name)) << request.name << " is not handled alone";
  return host.bytes("MAIL.IN");
}

std::string expected_queue(const std::vector<Pending>& files) {
  std::string queue;
  for (const Pending& file : files) {
    if (file.kind == Kind::request) {
      queue += queued_alone(file);
    }
  }
  return queue;
}

void fill(const ScratchDir& dir, const std::vector<Pending>& files) {
  write_file(dir.file("ZORVIN.TXT"), k_list_file);
  for (std::size_t i = 0; i < files.size(); ++i) {
    write_file(dir.file(files[i].name), files[i].bytes);
    set_mtime(dir.file(files[i].name), k_first_mtime + static_cast<std::int64_t>(i) * 10);
  }
}

// After the queue is drained: MAIL.IN as expected, the skipped files as they
// were, and nothing else left behind.
void check_drained(const ScratchDir& dir, const std::vector<Pending>& files,
                   const std::string& expected) {
  std::optional<std::string> queue = read_file(dir.file("MAIL.IN"));
  ASSERT_TRUE(queue);
  EXPECT_EQ(block_ends(*queue).size(), block_ends(expected).size());
  EXPECT_TRUE(*queue == expected) << "MAIL.IN differs from the expected blocks";
  std::set<std::string> left = {"MAIL.IN", "ZORVIN.TXT"};
  for (const Pending& file : files) {
    if (file.kind == Kind::skipped) {
      left.insert(file.name);
      EXPECT_EQ(read_file(dir.file(file.name)), file.bytes) << file.name;
    }
  }
  EXPECT_EQ(names_in(dir.path()), left);
}

std::size_t load_requests() {
  const char* count = std::getenv("ZORVIN_LOAD_REQUESTS");
  return count != nullptr ? std::strtoul(count, nullptr, 10) : 1000;
}

TEST(Load, RepeatedRunsDrainTheQueueInArrivalOrder) {
  std::vector<Pending> files = pending_files(load_requests());
  std::string expected = expected_queue(files);
  ScratchDir dir;
  fill(dir, files);

  std::vector<std::string> arrival;
  for (const Pending& file : files) {
    if (file.kind == Kind::request) {
      arrival.push_back(file.name);
    }
  }
  std::size_t next = 0;
  for (std::size_t run_number = 1; run_number <= arrival.size() + 1; ++run_number) {
    std::set<std::string> before = request_files_in(dir.path());
    ProgramRun run = run_program(dir.path());
    ASSERT_EQ(run.status, 0) << "run " << run_number << ": " << run.err;
    ASSERT_EQ(run.out.find_first_not_of(" \n"), std::string::npos) << run.out;
    std::set<std::string> after = request_files_in(dir.path());
    std::vector<std::string> handled;
    for (const std::string& name : before) {
      if (after.count(name) == 0) {
        handled.push_back(name);
      }
    }
    if (handled.empty()) {
      break;
    }
    ASSERT_LT(next, arrival.size()) << "run " << run_number << " handled " << handled[0];
    ASSERT_EQ(handled, std::vector<std::string>{arrival[next]}) << "run " << run_number;
    ++next;
  }
  EXPECT_EQ(next, arrival.size()) << "requests left unhandled";
  check_drained(dir, files, expected);
}

// Runs started together take turns: each holds the lock on the working
// directory from its start to its end, so the result is that of runs made one
// after the other.
class Together : public ::testing::TestWithParam<int> {};

TEST_P(Together, RunsStartedTogetherHandleEachRequestOnce) {
  const int processes = GetParam();
  std::vector<Pending> files = pending_files(60);
  std::string expected = expected_queue(files);
  ScratchDir dir;
  fill(dir, files);
  ScratchDir output;

  std::size_t waves = 0;
  for (;;) {
    std::set<std::string> before = request_files_in(dir.path());
    std::vector<int> pids;
    for (int i = 0; i < processes; ++i) {
      std::string name = output.file("run" + std::to_string(i));
      pids.push_back(start_program(dir.path(), name + ".out", name + ".err"));
    }
    for (std::size_t i = 0; i < pids.size(); ++i) {
      std::string name = output.file("run" + std::to_string(i));
      EXPECT_EQ(wait_program(pids[i]), 0) << read_file(name + ".err").value_or("");
    }
    ++waves;
    ASSERT_LT(waves, files.size()) << "the queue does not drain";
    if (request_files_in(dir.path()) == before) {
      break;
    }
  }
  check_drained(dir, files, expected);
}

INSTANTIATE_TEST_SUITE_P(Processes, Together, ::testing::Values(2, 4, 8));

// Drains and watches started together on one queue, while another program
// makes and removes a file the request pattern matches: each holds the lock
// for a batch at a time and looks at the spool only under it, so none takes
// another's request, meets another's work files or takes a file that went
// for a failure: every request once, in arrival order, and not a word on
// standard error.
TEST(Together, DrainsAndWatchesStartedTogetherServeEachRequestOnceAndSayNothing) {
  std::vector<Pending> files = pending_files(400);
  std::string expected = expected_queue(files);
  ScratchDir dir;
  fill(dir, files);
  ScratchDir output;
  std::atomic<bool> done{false};
  std::thread stray([&] {
    while (!done) {
      write_file(dir.file("X_SERV77.IN"), "not for a run");
      std::remove(dir.file("X_SERV77.IN").c_str());
    }
  });
  std::vector<int> watches;
  for (int i = 0; i < 2; ++i) {
    std::string name = output.file("watch" + std::to_string(i));
    watches.push_back(start_program(dir.path(), name + ".out", name + ".err", {}, {"--watch"}));
  }
  std::vector<int> drains;
  for (int i = 0; i < 3; ++i) {
    std::string name = output.file("drain" + std::to_string(i));
    drains.push_back(start_program(dir.path(), name + ".out", name + ".err", {}, {"--drain"}));
  }
  for (std::size_t i = 0; i < drains.size(); ++i) {
    std::string name = output.file("drain" + std::to_string(i));
    EXPECT_EQ(wait_program_for(drains[i], std::chrono::seconds(120)), 0)
        << read_errors(name + ".err");
    EXPECT_EQ(read_errors(name + ".err"), "");
  }
  done = true;
  stray.join();
  for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
       std::chrono::steady_clock::now() < deadline;) {
    std::set<std::string> left = request_files_in(dir.path());
    std::size_t skipped = 0;
    for (const Pending& file : files) {
      skipped += file.kind == Kind::skipped ? 1 : 0;
    }
    if (left.size() == skipped) {
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  for (std::size_t i = 0; i < watches.size(); ++i) {
    std::string name = output.file("watch" + std::to_string(i));
    ::kill(watches[i], SIGTERM);
    EXPECT_EQ(wait_program_for(watches[i], std::chrono::seconds(20)), 0)
        << read_errors(name + ".err");
    EXPECT_EQ(read_errors(name + ".err"), "");
  }
  run_program(dir.path()); // clears the work files of the last delivery
  check_drained(dir, files, expected);
}

// Whether /proc/locks shows the process blocked on a lock ("->" before the
// lock's kind, then its process id).
bool waits_for_a_lock(int pid) {
  std::ifstream locks("/proc/locks");
  std::string line;
  while (std::getline(locks, line)) {
    std::istringstream fields(line);
    std::string number, arrow, kind, advisory, access, holder;
    if (fields >> number >> arrow >> kind >> advisory >> access >> holder && arrow == "->" &&
        holder == std::to_string(pid)) {
      return true;
    }
  }
  return false;
}

TEST(Together, ARunWaitsWhileAnotherHoldsTheDirectory) {
  ScratchDir dir;
  std::vector<Pending> files = {pending_file(0)};
  fill(dir, files);
  if (!std::ifstream("/proc/locks")) {
    GTEST_SKIP() << "no /proc/locks to see a waiting process in";
  }
  int lock = ::open(dir.file(".zorvin.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(::flock(lock, LOCK_EX), 0);

  ScratchDir output;
  int pid = start_program(dir.path(), output.file("out"), output.file("err"));
  // The kernel lists a process that waits for a lock: the run must show up
  // there, and not end, while the lock is held.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  int status = 0;
  bool waiting = false;
  while (!waiting && ::waitpid(pid, &status, WNOHANG) == 0 &&
         std::chrono::steady_clock::now() < deadline) {
    waiting = waits_for_a_lock(pid);
    if (!waiting) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  EXPECT_TRUE(waiting) << "the run did not wait for the lock";
  EXPECT_EQ(::waitpid(pid, &status, WNOHANG), 0) << "the run ended while the lock was held";
  EXPECT_TRUE(read_file(dir.file(files[0].name))) << "the request was handled meanwhile";

  ::flock(lock, LOCK_UN);
  ::close(lock);
  EXPECT_EQ(wait_program(pid), 0) << read_file(output.file("err")).value_or("");
  EXPECT_FALSE(read_file(dir.file(files[0].name)));
  run_program(dir.path()); // clears the work files of the delivery
  check_drained(dir, files, expected_queue(files));
}

} // namespace
} // namespace zorvin::reliability
