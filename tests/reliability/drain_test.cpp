// zorvin --drain against consecutive runs, on the real program: for every
// end-to-end case that runs the program plainly, a drain leaves what
// consecutive runs leave (MAIL.IN, every file, what was held, byte for byte)
// and says on standard output and standard error what they said: runs for
// as long as the request the listing names next is one not yet taken, and,
// when it names none, one more run that finds nothing. Then drains killed
// and stopped at any moment, and drained again: every request's blocks
// exactly once.
#include "queue_checks.h"
#include "real_runs.h"

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include <sys/stat.h>

namespace zorvin::reliability {
namespace {

namespace fs = std::filesystem;
using zorvin::testing::crlf;
using zorvin::testing::sample_multisend;

const fs::path k_cases = ZORVIN_E2E_CASES;

// The cases that run the program with nothing but what their directory holds.
std::vector<std::string> plain_cases() {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(k_cases)) {
    const fs::path dir = entry.path();
    if (!fs::exists(dir / "args") && !fs::exists(dir / "env") && !fs::exists(dir / "limit_fsize") &&
        fs::exists(dir / "before")) {
      names.push_back(dir.filename().string());
    }
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The case's directory as the end-to-end runner lays it out.
void lay_out(const std::string& name, const std::string& work) {
  const fs::path before = k_cases / name / "before";
  for (const auto& entry : fs::recursive_directory_iterator(before)) {
    const fs::path relative = fs::relative(entry.path(), before);
    if (relative.filename() == ".keep") {
      continue;
    }
    if (entry.is_directory()) {
      fs::create_directories(fs::path(work) / relative);
    } else {
      fs::copy_file(entry.path(), fs::path(work) / relative);
      set_mtime((fs::path(work) / relative).string(), 1'700'000'000);
    }
  }
  std::ifstream mtimes(k_cases / name / "mtimes");
  std::string file;
  std::int64_t seconds = 0;
  while (mtimes >> file >> seconds) {
    set_mtime((fs::path(work) / file).string(), seconds);
  }
}

// Every entry below the directory but the hidden ones: its bytes, or a mark
// for a directory.
std::map<std::string, std::string> tree(const std::string& directory) {
  std::map<std::string, std::string> entries;
  for (const auto& entry : fs::recursive_directory_iterator(directory)) {
    const std::string relative = fs::relative(entry.path(), directory).string();
    if (relative.front() == '.' || relative.find("/.") != std::string::npos) {
      continue;
    }
    entries[relative] = entry.is_directory() ? "(directory)" : read_file(entry.path()).value_or("");
  }
  return entries;
}

// The request the listing names as the next run's, or nothing.
std::optional<std::string> next_in_listing(const std::string& directory) {
  ProgramRun listing = run_program(directory, RunOptions{.arguments = {"--queue", "--json"}});
  const std::string key = "\"next\":\"";
  std::size_t at = listing.out.find(key);
  if (at == std::string::npos) {
    return std::nullopt;
  }
  at += key.size();
  return listing.out.substr(at, listing.out.find('"', at) - at);
}

// The working directory's path in failure lines, made alike.
std::string without_directory(std::string text, const std::string& directory) {
  for (std::size_t at = text.find(directory); at != std::string::npos;
       at = text.find(directory, at)) {
    text.replace(at, directory.size(), "DIR");
  }
  return text;
}

class DrainAgainstRuns : public ::testing::TestWithParam<std::string> {};

TEST_P(DrainAgainstRuns, LeavesWhatConsecutiveRunsLeave) {
  ScratchDir runs;
  ScratchDir drained;
  lay_out(GetParam(), runs.path());
  lay_out(GetParam(), drained.path());

  std::string out;
  std::string err;
  std::set<std::string> taken;
  for (int run = 0; run < 30; ++run) {
    std::optional<std::string> next = next_in_listing(runs.path());
    if (next && !taken.insert(*next).second) {
      break; // a run now would try a request again
    }
    ProgramRun one = run_program(runs.path(), RunOptions{.timeout_seconds = 60});
    out += one.out;
    err += one.err;
    if (!next) {
      break;
    }
  }
  ProgramRun drain =
      run_program(drained.path(), RunOptions{.timeout_seconds = 60, .arguments = {"--drain"}});
  EXPECT_FALSE(drain.timed_out);
  EXPECT_EQ(tree(drained.path()), tree(runs.path()));
  EXPECT_EQ(drain.out, out);
  EXPECT_EQ(without_directory(drain.err, drained.path()), without_directory(err, runs.path()));
}

INSTANTIATE_TEST_SUITE_P(Cases, DrainAgainstRuns, ::testing::ValuesIn(plain_cases()),
                         [](const ::testing::TestParamInfo<std::string>& param) {
                           return param.param;
                         });

// A spool of many requests, each from a sender of its own.
constexpr int k_requests = 60;
constexpr int k_recipients = 5;

std::string sender_of(int i) {
  return "S" + std::to_string(10000 + i);
}

void lay_out_many(const ScratchDir& dir) {
  for (int i = 0; i < k_requests; ++i) {
    std::string name =
        std::string(i % 2 == 0 ? "D" : "W") + "_SERV" + std::to_string(10 + i / 2) + ".IN";
    write_file(dir.file(name), sample_multisend(sender_of(i), k_recipients));
    set_mtime(dir.file(name), 1'700'000'000 + i);
  }
  write_file(dir.file("MAIL.IN"), crlf({"SP OLD001", "Before", "/EX"}));
}

// What is wrong with the queue: each request's blocks must be there once.
std::string queue_problem(const std::optional<std::string>& queue) {
  if (!queue) {
    return "no MAIL.IN";
  }
  std::string problem;
  for (int i = 0; i < k_requests; ++i) {
    const std::string address = "\r\nSP " + sender_of(i) + "\r\n";
    std::size_t copies = 0;
    for (std::size_t at = queue->find(address); at != std::string::npos;
         at = queue->find(address, at + 1)) {
      ++copies;
    }
    if (copies != 1) {
      problem += " " + sender_of(i) + "x" + std::to_string(copies);
    }
  }
  std::vector<std::size_t> ends = zorvin::testing::block_ends(*queue);
  if (ends.empty() || ends.back() != queue->size()) {
    problem += " (not whole blocks)";
  }
  if (ends.size() != 1 + static_cast<std::size_t>(k_requests) * (k_recipients + 1)) {
    problem += " (" + std::to_string(ends.size()) + " blocks)";
  }
  return problem;
}

TEST(DrainStoppedOrKilled, ThenDrainedAgainServesEveryRequestOnce) {
  // How long a whole drain takes here: the signals fall within it.
  ScratchDir clean;
  lay_out_many(clean);
  auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(run_program(clean.path(), RunOptions{.arguments = {"--drain"}}).status, 0);
  const auto whole = std::chrono::steady_clock::now() - start;
  ASSERT_EQ(queue_problem(read_file(clean.file("MAIL.IN"))), "");

  constexpr int k_trials = 16;
  for (int trial = 0; trial < k_trials; ++trial) {
    const int signal = trial % 3 == 0 ? SIGKILL : trial % 3 == 1 ? SIGTERM : SIGINT;
    const auto delay = whole * trial / k_trials;
    SCOPED_TRACE(
        std::string(signal == SIGKILL   ? "SIGKILL"
                    : signal == SIGTERM ? "SIGTERM"
                                        : "SIGINT") +
        " after " +
        std::to_string(std::chrono::duration_cast<std::chrono::microseconds>(delay).count()) +
        " us");
    ScratchDir dir;
    ScratchDir output;
    lay_out_many(dir);
    int pid = start_program(dir.path(), output.file("out"), output.file("err"), {}, {"--drain"});
    std::this_thread::sleep_for(delay);
    ::kill(pid, signal);
    int status = wait_program(pid);
    if (signal != SIGKILL) {
      // Ended after its batch, the stop told and what waits said; or ended by
      // the signal itself, before the program had begun.
      EXPECT_TRUE(status == 0 || status == 75 || status == 128 + signal)
          << status << read_file(output.file("err")).value_or("");
    }
    // At least once: a drain killed once it had removed its last request
    // leaves its record open, for the next to close.
    for (int again = 0; again == 0 || (again < 5 && !request_files_in(dir.path()).empty());
         ++again) {
      run_program(dir.path(), RunOptions{.arguments = {"--drain"}});
    }
    EXPECT_EQ(request_files_in(dir.path()), std::set<std::string>{});
    EXPECT_EQ(queue_problem(read_file(dir.file("MAIL.IN"))), "");
    EXPECT_FALSE(zorvin::testing::record_left_open(read_file(dir.file(".zorvin.journal"))));
  }
}

TEST(DrainVerbose, TellsASkippedFileOnceAndEndsWithItsSummary) {
  ScratchDir dir;
  lay_out("example_directory", dir.path());
  ProgramRun drain = run_program(dir.path(), RunOptions{.arguments = {"-v", "--drain"}});
  EXPECT_EQ(drain.status, 0) << drain.err;
  const std::string skipped = "zorvin: D_SERV04.IN skipped: not a service header\n";
  ASSERT_NE(drain.err.find(skipped), std::string::npos) << drain.err;
  EXPECT_EQ(drain.err.find(skipped), drain.err.rfind(skipped)) << drain.err;
  // The last line: how long it took, and what became of every file.
  char real[PATH_MAX];
  const std::string path = ::realpath(dir.path().c_str(), real) ? real : dir.path();
  const std::string last = drain.err.substr(drain.err.rfind('\n', drain.err.size() - 2) + 1);
  EXPECT_TRUE(last.starts_with("zorvin: drained " + path + " in ")) << last;
  EXPECT_TRUE(last.ends_with(" s: 3 served, 0 held, 0 waiting for a retry, 1 skipped\n")) << last;
}

// What a directory holds that no program of the spool made, and that the
// program must leave as it is: nothing, and files of someone else's.
// The output with the listing heading's moment ("at 2026-12-31 02:44:53
// UTC") left out.
std::string without_moment(const std::string& out) {
  static const std::regex k_moment(R"( at \d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} UTC)");
  return std::regex_replace(out, k_moment, " at");
}

TEST(NotASpool, ARunADrainAndTheListingLeaveItAsTheyFoundItAndSaySoWithVerbose) {
  for (bool empty : {true, false}) {
    SCOPED_TRACE(empty ? "an empty directory" : "a directory of someone else's files");
    ScratchDir dir;
    if (!empty) {
      write_file(dir.file("notes.txt"), "notes\n");
      write_file(dir.file("REPORT.DOC"), "report\r\n");
      ASSERT_EQ(::mkdir(dir.file("photos").c_str(), 0755), 0);
    }
    const std::map<std::string, EntryState> before = snapshot(dir.path());
    // Its own times change with any entry made or removed, even for a moment.
    const std::optional<EntryState> itself = entry_state(dir.path());
    char real[PATH_MAX];
    const std::string path = ::realpath(dir.path().c_str(), real) ? real : dir.path();
    const std::string said = "zorvin: " + path +
                             " holds nothing of a spool (no request, no MAIL.IN, no ZORVIN.TXT, "
                             "none of zorvin's own files): nothing to do\n";
    for (const std::vector<std::string>& arguments :
         std::vector<std::vector<std::string>>{{}, {"--drain"}, {"--queue"}}) {
      SCOPED_TRACE(arguments.empty() ? "a run" : arguments[0]);
      ProgramRun quiet = run_program(dir.path(), RunOptions{.arguments = arguments});
      EXPECT_EQ(quiet.status, 0);
      EXPECT_EQ(quiet.err, "");
      std::vector<std::string> verbose = {"-v"};
      verbose.insert(verbose.end(), arguments.begin(), arguments.end());
      ProgramRun told = run_program(dir.path(), RunOptions{.arguments = verbose});
      EXPECT_EQ(told.status, 0);
      // The listing's heading tells the moment it was made, which may be
      // the next second for the second listing.
      EXPECT_EQ(without_moment(told.out), without_moment(quiet.out));
      EXPECT_EQ(told.err, said);
      EXPECT_TRUE(snapshot(dir.path()) == before) << "the directory was touched";
      EXPECT_TRUE(entry_state(dir.path()) == itself) << "an entry was made or removed";
    }
  }
}

} // namespace
} // namespace zorvin::reliability
