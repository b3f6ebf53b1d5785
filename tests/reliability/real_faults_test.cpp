// Faults the real file system produces without special rights, met by the
// real program in a scratch directory: a file-size limit part way through the
// fan-out, the list distribution and the report, directories where the run's
// files should be, a missing list file, a read-only working directory and an
// unreadable request, a spool shared with the mail system's user. Each run
// must end as the run driver's outcome table says, with only whole blocks
// in MAIL.IN.
#include "queue_checks.h"
#include "real_runs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include <sys/stat.h>

namespace zorvin::reliability {

using namespace zorvin::testing;
namespace {

const std::string k_old_queue = crlf({"SP OLD001", "An earlier message", "/EX"});
const std::array<std::string, 3> k_work_files = {"DESTINO.2SA", "MENSAJE.2SA", "ANEXO.2SA"};

std::string text_lines(int count) {
  std::vector<std::string> lines;
  for (int i = 0; i < count; ++i) {
    lines.push_back("Line " + std::to_string(i) + " of a message long enough to fill the queue.");
  }
  return crlf(lines);
}

// A multi-send request for this many addressees, with a long text.
std::string multisend_request(int recipients) {
  std::vector<std::string> lines = {"SP ZORVIN <ABC123", "Quarterly figures", "E"};
  for (int i = 0; i < recipients; ++i) {
    lines.push_back("A R" + std::to_string(10000 + i));
  }
  lines.push_back("-----");
  return crlf(lines) + text_lines(30);
}

std::string list_request() {
  return crlf({"SP PAXTEL <ABC123", "Meeting notes"}) + text_lines(30);
}

std::string list_file(int members) {
  std::vector<std::string> lines = {"E,Staff list"};
  for (int i = 0; i < members; ++i) {
    lines.push_back("M" + std::to_string(10000 + i));
  }
  return crlf(lines);
}

struct RealFault {
  std::string name;
  std::vector<std::pair<std::string, std::string>> files;
  std::vector<std::string> directories;
  // RLIMIT_FSIZE: this many bytes more than MAIL.IN holds at the start.
  std::optional<std::uint64_t> limit_over_queue;
  std::set<int> statuses;
  // The first line of standard error.
  std::string first_error;
};

[[maybe_unused]] void PrintTo(const RealFault& fault, std::ostream* out) {
  *out << fault.name;
}

const std::string k_request = "D_SERV01.IN";

// Every fault below ends the run before its commit: MAIL.IN must be as it
// was, byte for byte, and the request must wait.
std::vector<RealFault> real_faults() {
  auto with_queue = [](std::vector<std::pair<std::string, std::string>> files) {
    files.emplace_back("MAIL.IN", k_old_queue);
    return files;
  };
  return {
      // The fan-out holds the destination file when the disk fills: the
      // clean-up cannot clear it, hence the fatal error report.
      {"fan_out_disk_full",
       with_queue({{k_request, multisend_request(150)}}),
       {},
       20'000,
       {255},
       "zorvin: Disk full (61): MAIL.IN: File too large"},
      // Likewise the list distribution, which holds the composed message.
      {"list_distribution_disk_full",
       with_queue({{k_request, list_request()}, {"ZORVIN.TXT", list_file(300)}}),
       {},
       20'000,
       {255},
       "zorvin: Disk full (61): MAIL.IN: File too large"},
      // A small fan-out reaches the disk when its channels are closed; the
      // outcome depends on whether a work file is still held then.
      {"small_fan_out_disk_full",
       with_queue({{k_request, multisend_request(6)}}),
       {},
       4'000,
       {1, 255},
       "zorvin: Disk full (61): MAIL.IN: File too large"},
      // The report comes after the distribution has closed every channel: the
      // clean-up completes, and the member blocks go with the report.
      {"list_report_disk_full",
       with_queue({{k_request, crlf({"SP PAXTEL <ABC123", "Notes", "Short"})},
                   {"ZORVIN.TXT", list_file(3)}}),
       {},
       330,
       {1},
       "zorvin: Disk full (61): MAIL.IN: File too large"},
      {"missing_list_file",
       with_queue({{k_request, list_request()}}),
       {},
       std::nullopt,
       {1},
       "zorvin: File not found (53): ZORVIN.TXT"},
      // Start-up cannot clear a work file that is a directory, nor can the
      // clean-up: every run stops there until the directory is removed.
      {"destination_file_is_a_directory",
       with_queue({{k_request, multisend_request(2)}}),
       {"DESTINO.2SA"},
       std::nullopt,
       {255},
       "zorvin: Path/File access error (75): DESTINO.2SA: is a directory"},
      {"message_file_is_a_directory",
       with_queue({{k_request, multisend_request(2)}}),
       {"MENSAJE.2SA"},
       std::nullopt,
       {255},
       "zorvin: Path/File access error (75): MENSAJE.2SA: is a directory"},
      {"composed_message_is_a_directory",
       with_queue({{k_request, multisend_request(2)}}),
       {"ANEXO.2SA"},
       std::nullopt,
       {255},
       "zorvin: Path/File access error (75): ANEXO.2SA: is a directory"},
      // The fan-out cannot open the queue.
      {"queue_is_a_directory",
       {{k_request, multisend_request(2)}},
       {"MAIL.IN"},
       std::nullopt,
       {255},
       "zorvin: Path/File access error (75): MAIL.IN: is a directory"},
      // Nothing is written into the directory; the listing cannot be read.
      {"listing_is_a_directory",
       with_queue({{k_request, multisend_request(2)}}),
       {"CX2SA.DIR"},
       std::nullopt,
       {1},
       "zorvin: Path/File access error (75): CX2SA.DIR: is a directory"},
      {"candidate_list_is_a_directory",
       with_queue({{k_request, multisend_request(2)}}),
       {"CX2SA.DDR"},
       std::nullopt,
       {1},
       "zorvin: Path/File access error (75): CX2SA.DDR: is a directory"},
  };
}

void fill(const ScratchDir& dir, const RealFault& fault) {
  for (const auto& [name, bytes] : fault.files) {
    write_file(dir.file(name), bytes);
  }
  for (const std::string& name : fault.directories) {
    ASSERT_EQ(::mkdir(dir.file(name).c_str(), 0755), 0) << name;
  }
}

std::string original(const RealFault& fault, std::string_view name) {
  for (const auto& [file, bytes] : fault.files) {
    if (file == name) {
      return bytes;
    }
  }
  return {};
}

class RealFaults : public ::testing::TestWithParam<RealFault> {};

TEST_P(RealFaults, EndAsTheOutcomeTableSays) {
  const RealFault& fault = GetParam();
  ScratchDir dir;
  fill(dir, fault);
  std::string old_queue = original(fault, "MAIL.IN");

  RunOptions options;
  if (fault.limit_over_queue) {
    options.file_size_limit = old_queue.size() + *fault.limit_over_queue;
  }
  ProgramRun run = run_program(dir.path(), options);

  EXPECT_TRUE(fault.statuses.count(run.status)) << "status " << run.status << "\n" << run.err;
  EXPECT_EQ(status_problem(run.status, run.out, run.err), "") << run.out << run.err;
  EXPECT_EQ(run.err.substr(0, run.err.find('\n')), fault.first_error + in_directory(dir.path()));
  if (std::count(fault.directories.begin(), fault.directories.end(), "MAIL.IN") == 0) {
    EXPECT_EQ(read_file(dir.file("MAIL.IN")), original(fault, "MAIL.IN"));
  }
  EXPECT_EQ(read_file(dir.file(k_request)), original(fault, k_request));
  EXPECT_FALSE(record_left_open(read_file(dir.file(".zorvin.journal"))));
  if (run.status == 1) {
    for (const std::string& work_file : k_work_files) {
      EXPECT_FALSE(read_file(dir.file(work_file))) << work_file << " is left after the clean-up";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Faults, RealFaults, ::testing::ValuesIn(real_faults()),
                         [](const ::testing::TestParamInfo<RealFault>& param) {
                           return param.param.name;
                         });

// Permissions hold for the program only when it does not run as root: as
// root, the program is run as the user nobody, and the test is skipped when
// that user can still get in.
class Permissions : public ::testing::Test {
protected:
  void SetUp() override {
    write_file(m_dir.file(k_request), multisend_request(2));
    write_file(m_dir.file("W_SERV02.IN"), multisend_request(3));
    set_mtime(m_dir.file(k_request), 1'700'000'000);
    set_mtime(m_dir.file("W_SERV02.IN"), 1'700'000'100);
    write_file(m_dir.file("MAIL.IN"), k_old_queue);
    hand_to_program_user(m_dir.path());
  }

  // Runs the program and checks what every failed run leaves: nothing queued,
  // both requests untouched.
  ProgramRun run_and_check_nothing_lost() {
    ProgramRun run = run_program(m_dir.path(), RunOptions{std::nullopt, Credentials::unprivileged});
    EXPECT_EQ(status_problem(run.status, run.out, run.err), "") << run.out << run.err;
    ::chmod(m_dir.path().c_str(), 0755);
    ::chmod(m_dir.file(k_request).c_str(), 0644);
    EXPECT_EQ(read_file(m_dir.file("MAIL.IN")), k_old_queue);
    EXPECT_EQ(read_file(m_dir.file(k_request)), multisend_request(2));
    EXPECT_EQ(read_file(m_dir.file("W_SERV02.IN")), multisend_request(3));
    return run;
  }

  ScratchDir m_dir;
};

TEST_F(Permissions, AReadOnlyWorkingDirectoryStopsTheRunAtItsFirstFile) {
  ASSERT_EQ(::chmod(m_dir.path().c_str(), 0555), 0);
  if (program_user_can(m_dir.path(), true, Credentials::unprivileged)) {
    GTEST_SKIP() << "the program's user can still write to a directory of mode 0555 "
                    "(root that could not change to the user nobody)";
  }
  ProgramRun run = run_and_check_nothing_lost();
  // Start-up cannot clear the work files, and neither can the clean-up.
  EXPECT_EQ(run.status, 255);
  EXPECT_EQ(run.err.substr(0, run.err.find('\n')),
            "zorvin: Path/File access error (75): DESTINO.2SA: Permission denied" +
                in_directory(m_dir.path()));
}

TEST_F(Permissions, AnUnreadableRequestEndsTheRunThroughTheCleanUp) {
  ASSERT_EQ(::chmod(m_dir.file(k_request).c_str(), 0), 0);
  if (program_user_can(m_dir.file(k_request), false, Credentials::unprivileged)) {
    GTEST_SKIP() << "the program's user can still read a file of mode 0 "
                    "(root that could not change to the user nobody)";
  }
  ProgramRun run = run_and_check_nothing_lost();
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "zorvin: Path/File access error (75): D_SERV01.IN: Permission denied" +
                         in_directory(m_dir.path()) + "\n");
  for (const std::string& work_file : k_work_files) {
    EXPECT_FALSE(read_file(m_dir.file(work_file))) << work_file;
  }
}

TEST_F(Permissions, AQueueTheProgramMayNotWriteLeavesEveryRequestWaiting) {
  ASSERT_EQ(::chmod(m_dir.file("MAIL.IN").c_str(), 0444), 0);
  if (program_user_can(m_dir.file("MAIL.IN"), true, Credentials::unprivileged)) {
    GTEST_SKIP() << "the program's user can still write to a file of mode 0444 "
                    "(root that could not change to the user nobody)";
  }
  ProgramRun run = run_and_check_nothing_lost();
  // The fan-out holds DESTINO.2SA when it opens MAIL.IN, so the clean-up
  // cannot run; nothing is lost all the same.
  EXPECT_EQ(run.status, 255);
  EXPECT_EQ(run.err.substr(0, run.err.find('\n')),
            "zorvin: Path/File access error (75): MAIL.IN: Permission denied" +
                in_directory(m_dir.path()));
  EXPECT_FALSE(record_left_open(read_file(m_dir.file(".zorvin.journal"))));
}

// A spool the program's user may enter but not read (mode 0311, another
// user's) is the same to every command whether -C names it or the program
// starts in it: -C DIR is cd DIR, and only a directory that cannot be
// entered is status 66.
TEST(EnteredButUnreadable, IsTheSameWithMinusCAsWhenStartedThere) {
  ScratchDir dir;
  write_file(dir.file(k_request), multisend_request(2));
  ASSERT_EQ(::chmod(dir.path().c_str(), 0311), 0);
  if (program_user_can(dir.path(), false, Credentials::unprivileged)) {
    ::chmod(dir.path().c_str(), 0755);
    GTEST_SKIP() << "the program's user can still read a directory of mode 0311 "
                    "(root that could not change to the user nobody)";
  }
  const struct {
    std::vector<std::string> arguments;
    int status;
  } commands[] = {
      {{}, 1},                        // the run: failure 75 before anything is touched
      {{"--queue"}, 1},               // it cannot list
      {{"--check"}, 2},               // CRITICAL
      {{"--drain"}, 78},              // the spool needs the operator
      {{"--hold", "D_SERV01.IN"}, 1}, // nothing can be held in it
  };
  for (const auto& command : commands) {
    std::vector<std::string> named = {"-C", dir.path()};
    named.insert(named.end(), command.arguments.begin(), command.arguments.end());
    ProgramRun started_there =
        run_program(dir.path(), RunOptions{.credentials = Credentials::unprivileged,
                                           .arguments = command.arguments});
    ProgramRun with_c =
        run_program("/", RunOptions{.credentials = Credentials::unprivileged, .arguments = named});
    const std::string shown = command.arguments.empty() ? "a run" : command.arguments.front();
    EXPECT_EQ(started_there.status, command.status) << shown << ": " << started_there.err;
    EXPECT_EQ(with_c.status, started_there.status) << shown << ": " << with_c.err;
    EXPECT_EQ(with_c.err, started_there.err) << shown;
    EXPECT_EQ(with_c.out, started_there.out) << shown;
  }
  ::chmod(dir.path().c_str(), 0755);
  EXPECT_EQ(read_file(dir.file(k_request)), multisend_request(2));
  EXPECT_EQ(names_in(dir.path()), std::set<std::string>{k_request});
}

// A spool shared with the mail system, whose requests stay its user's: a
// run may read and remove them but not set their times. A request that
// fails for a cause outside it still goes behind the others, by the spool's
// own record of its place, and is served once the cause is mended; nothing
// is held.
TEST(SharedSpool, ARequestOfAnotherUserThatFailedGoesBehindAndIsServedOnceMended) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root, to run the program as a user other than the requests' owner";
  }
  ScratchDir dir;
  write_file(dir.file("W_SERV01.IN"), list_request());
  write_file(dir.file("D_SERV02.IN"), multisend_request(2));
  set_mtime(dir.file("W_SERV01.IN"), 1'700'000'000);
  set_mtime(dir.file("D_SERV02.IN"), 1'700'000'100);
  hand_to_program_user(dir.path());
  for (const char* request : {"W_SERV01.IN", "D_SERV02.IN"}) {
    ASSERT_EQ(::chown(dir.file(request).c_str(), 0, 0), 0); // the mail system's
  }
  const RunOptions as_the_spool_user{std::nullopt, Credentials::unprivileged};
  ProgramRun failed = run_program(dir.path(), as_the_spool_user);
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(failed.err, "zorvin: File not found (53): ZORVIN.TXT" + in_directory(dir.path()) +
                            "\nzorvin: W_SERV01.IN waits until ZORVIN.TXT is mended\n");
  EXPECT_FALSE(entry_state(dir.file("hold"))) << "a request that failed for its list was held";
  // Behind the other, though its time is still its own.
  ProgramRun next = run_program(dir.path(), as_the_spool_user);
  EXPECT_EQ(next.status, 0) << next.err;
  EXPECT_FALSE(read_file(dir.file("D_SERV02.IN"))) << "the other request waited behind it";
  EXPECT_TRUE(read_file(dir.file("W_SERV01.IN")));
  write_file(dir.file("ZORVIN.TXT"), list_file(3));
  hand_to_program_user(dir.file("ZORVIN.TXT"));
  ProgramRun mended = run_program(dir.path(), as_the_spool_user);
  EXPECT_EQ(mended.status, 0) << mended.err;
  EXPECT_FALSE(read_file(dir.file("W_SERV01.IN")));
  std::string queue = read_file(dir.file("MAIL.IN")).value_or("");
  EXPECT_LT(queue.find("SP R10000\r\n"), queue.find("SP M10000\r\n")) << queue;
}

} // namespace
} // namespace zorvin::reliability
