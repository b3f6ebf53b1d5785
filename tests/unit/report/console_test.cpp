// The program's lines: the failure line with its name shown safe, the
// lines reported to standard error and the mail log, and where a line of
// the mail log goes with and without verbose and the log's socket.
#include "report/console.h"

#include "memory_host.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <string>
#include <vector>

using zorvin::LogLevel;
using zorvin::testing::MemoryHost;

namespace {

using Lines = std::vector<std::string>;

TEST(ConsoleTest, TheFailureLineNamesTheFileSafeTheReasonAndTheDirectory) {
  MemoryHost host;
  zorvin::RunFailure failure{zorvin::k_disk_full, zorvin::Location{}, "MAIL\x1b.IN", ENOSPC};
  EXPECT_EQ(zorvin::failure_line(host, "cannot clean up: ", failure),
            "zorvin: cannot clean up: Disk full (61): MAIL\\x1b.IN: No space left on device (in "
            "/spool)\n");
  EXPECT_EQ(zorvin::stop_line(SIGTERM, " while waiting for another run"),
            "zorvin: stopped by SIGTERM while waiting for another run\n");
  EXPECT_EQ(zorvin::stop_line(40), "zorvin: stopped by signal 40\n");
}

TEST(ConsoleTest, AReportGoesToStandardErrorAndEachLineToTheMailLog) {
  MemoryHost host;
  zorvin::report(host, zorvin::console_line("first") + zorvin::console_line("second"),
                 LogLevel::error);
  EXPECT_EQ(host.errors(), "zorvin: first\nzorvin: second\n");
  EXPECT_EQ(host.mail_log(), (Lines{"error: first", "warning: second"}));
}

TEST(ConsoleTest, ALogLineGoesWhereVerboseAndTheLogsSocketSay) {
  struct Row {
    LogLevel level;
    bool verbose;
    bool socket;
    const char* errors;
    Lines logged;
  };
  const Row rows[] = {
      {LogLevel::info, false, true, "", {"info: done"}},
      {LogLevel::info, true, true, "zorvin: done\n", {"info: done"}},
      {LogLevel::notice, false, false, "zorvin: notice: done\n", {}},
      {LogLevel::notice, true, false, "zorvin: done\n", {}},
      {LogLevel::debug, false, true, "", {}},
      {LogLevel::debug, true, true, "zorvin: done\n", {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(static_cast<int>(row.level)) + (row.verbose ? " verbose" : "") +
                 (row.socket ? "" : " without a socket"));
    MemoryHost host;
    host.set_log_socket(row.socket);
    zorvin::log_line(host, row.level, "done", row.verbose);
    EXPECT_EQ(host.errors(), row.errors);
    EXPECT_EQ(host.mail_log(), row.logged);
  }
}

} // namespace
