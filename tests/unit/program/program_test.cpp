#include "id_lines.h"
#include "program/program.h"

#include "memory_host.h"
#include "program/options.h"
#include "program_runs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <map>
#include <string>
#include <vector>

using zorvin::testing::k_old_queue;
using zorvin::testing::k_request;
using zorvin::testing::MemoryHost;
using zorvin::testing::run;
using zorvin::testing::without_ids;

namespace {

TEST(ProgramTest, HelpAndVersionPrintAndTouchNothing) {
  for (const char* option : {"--help", "-h", "--version", "-V"}) {
    SCOPED_TRACE(option);
    MemoryHost host;
    host.put("D_SERV01.IN", k_request);
    EXPECT_EQ(run(host, {option}), 0);
    std::string expected =
        option[1] == 'h' || option[2] == 'h' ? zorvin::help_text() : zorvin::version_text();
    EXPECT_EQ(host.console(), expected);
    EXPECT_EQ(host.errors(), "");
    EXPECT_EQ(host.operation_count(), 0u);
  }
}

TEST(ProgramTest, AMistakeOnTheCommandLineIsExit64AndTouchesNothing) {
  MemoryHost host;
  host.put("D_SERV01.IN", k_request);
  EXPECT_EQ(run(host, {"--frobnicate"}), 64);
  EXPECT_EQ(host.errors(), "zorvin: unknown option '--frobnicate'\n" +
                               std::string(zorvin::usage_text()) +
                               "Try 'zorvin --help' for more information.\n");
  EXPECT_EQ(host.console(), "");
  EXPECT_EQ(host.operation_count(), 0u);
  // Asked for a check, a monitoring system gets its UNKNOWN.
  MemoryHost check;
  EXPECT_EQ(run(check, {"--check", "--warning=soon"}), 3);
  EXPECT_EQ(check.console(), "ZORVIN UNKNOWN - option '--warning' needs an age such as 600, 10m "
                             "or 1h, not 'soon'\n");
  EXPECT_EQ(check.operation_count(), 0u);
}

TEST(ProgramTest, TheDirectoryOptionWorksInTheDirectoryOrSaysWhyNot) {
  MemoryHost host;
  EXPECT_EQ(run(host, {"-C", "/var/spool/zorvin"}), 0);
  EXPECT_EQ(host.entered_directory(), "/var/spool/zorvin");
  MemoryHost missing;
  EXPECT_EQ(run(missing, {"--directory=/missing/spool"}), 66);
  EXPECT_EQ(missing.errors(), "zorvin: cannot work in /missing/spool: No such file or directory\n");
  EXPECT_EQ(missing.operation_count(), 0u);
}

TEST(ProgramTest, RootIsRefusedInADirectoryRootDoesNotOwn) {
  for (std::vector<std::string> arguments :
       {std::vector<std::string>{}, std::vector<std::string>{"--collect", "/out/mail"},
        std::vector<std::string>{"--hold", "D_SERV01.IN"},
        std::vector<std::string>{"--release", "D_SERV01.IN"},
        std::vector<std::string>{"--submit"}}) {
    MemoryHost host;
    host.set_users(0, 1000);
    host.set_user_name(1000, "zorvin");
    host.put("D_SERV01.IN", k_request);
    host.put("MAIL.IN", k_old_queue);
    EXPECT_EQ(run(host, arguments), 77);
    // The owner by name, as sudo takes it.
    EXPECT_EQ(host.errors(), "zorvin: refusing to work as root in /spool, which belongs to user "
                             "zorvin (1000): what root makes there, later runs as that user could "
                             "not touch; run zorvin as that user (for example with sudo -u "
                             "zorvin)\n");
    // Nothing is touched: only the user database is asked.
    EXPECT_EQ(host.log(), std::vector<std::string>{"user 1000"});
  }
  // A user the system has no name for, by number.
  MemoryHost nameless;
  nameless.set_users(0, 65534);
  EXPECT_EQ(run(nameless, {}), 77);
  EXPECT_NE(nameless.errors().find("belongs to user 65534: "), std::string::npos)
      << nameless.errors();
  EXPECT_NE(nameless.errors().find("sudo -u '#65534')"), std::string::npos) << nameless.errors();
  // Reading is harmless: root may list the queue and check it.
  MemoryHost listing;
  listing.set_users(0, 1000);
  EXPECT_EQ(run(listing, {"--queue"}), 0);
  EXPECT_EQ(run(listing, {"--check"}), 0);
  // In a directory of its own, root runs as anyone does.
  MemoryHost own;
  own.set_users(0, 0);
  own.put("D_SERV01.IN", k_request);
  EXPECT_EQ(run(own, {}), 0);
  EXPECT_FALSE(own.exists("D_SERV01.IN"));
}

TEST(ProgramTest, EachHandledRequestFailureAndSkippedFileGoesToTheMailLog) {
  MemoryHost host;
  host.put("D_SERV01.IN", "Hello\r\n", 100);
  host.put("D_SERV02.IN", k_request, 200);
  EXPECT_EQ(run(host, {}), 0);
  EXPECT_EQ(without_ids(host.mail_log()),
            (std::vector<std::string>{
                "info: D_SERV02.IN: multi-send from ABC123: 2 blocks, 534 bytes "
                "queued [id]",
                "notice: D_SERV01.IN is passed over by every run until it is "
                "mended or removed: not a service header",
            }));
  EXPECT_EQ(host.errors(), "");
  // Each run that skips the file says so with -v, on standard error alone.
  MemoryHost verbose;
  verbose.put("D_SERV01.IN", "Hello\r\n", 100);
  verbose.put("D_SERV02.IN", k_request, 200);
  verbose.put(".zorvin.seen", host.bytes(".zorvin.seen")); // told by an earlier run
  EXPECT_EQ(run(verbose, {"-v"}), 0);
  EXPECT_EQ(without_ids(verbose.mail_log()), (std::vector<std::string>{
                                                 "info: D_SERV02.IN: multi-send from ABC123: 2 "
                                                 "blocks, 534 bytes queued [id]",
                                             }));
  EXPECT_EQ(without_ids(verbose.errors()),
            "zorvin: D_SERV01.IN skipped: not a service header\n"
            "zorvin: D_SERV02.IN: multi-send from ABC123: 2 blocks, 534 bytes "
            "queued [id]\n");

  // Without a mail log, its lines go to standard error, with their level.
  MemoryHost no_log;
  no_log.set_log_socket(false);
  no_log.put("D_SERV02.IN", k_request, 200);
  EXPECT_EQ(run(no_log, {}), 0);
  EXPECT_EQ(without_ids(no_log.errors()),
            "zorvin: info: D_SERV02.IN: multi-send from ABC123: 2 blocks, 534 "
            "bytes queued [id]\n");

  // The log names the file as it stands in the directory.
  MemoryHost lower;
  lower.put("d_serv05.in", k_request, 200);
  EXPECT_EQ(run(lower, {}), 0);
  EXPECT_EQ(without_ids(lower.mail_log()),
            std::vector<std::string>{"info: d_serv05.in: multi-send from "
                                     "ABC123: 2 blocks, 534 bytes queued [id]"});

  MemoryHost failing;
  failing.put("W_SERV03.IN", "SP PAXTEL <ABC123\r\nNotes\r\nText\r\n");
  EXPECT_EQ(run(failing, {"-v"}), 1);
  // The log's lines name the request's id; standard error's do not.
  EXPECT_EQ(without_ids(failing.mail_log()),
            (std::vector<std::string>{
                "error: File not found (53): ZORVIN.TXT (in /spool) [id]",
                "warning: W_SERV03.IN waits until ZORVIN.TXT is mended [id]",
            }));
  // With -v the same lines go to standard error too, once.
  EXPECT_EQ(failing.errors(), "zorvin: File not found (53): ZORVIN.TXT (in /spool)\n"
                              "zorvin: W_SERV03.IN waits until ZORVIN.TXT is mended\n");

  MemoryHost empty;
  EXPECT_EQ(run(empty, {}), 0);
  EXPECT_EQ(empty.mail_log(), std::vector<std::string>{}); // nothing to do, nothing said
}

// A stop signal while --queue or --check reads the spool (here, while the
// listing looks at ZORVIN.TXT) ends the command as a failure ends it, and
// says so: standard error for --queue, the UNKNOWN line for --check.
TEST(ProgramTest, AStopWhileTheQueueIsListedEndsTheCommandAsAFailureDoes) {
  auto lay_out = [](MemoryHost& host) {
    host.put("W_SERV01.IN", "SP PAXTEL <ABC123\r\nNotes\r\nText\r\n");
    host.put("ZORVIN.TXT", "E,Staff\r\nDEF456\r\n");
  };
  struct Row {
    std::vector<std::string> arguments;
    int status;
    std::string console;
    std::string errors;
  };
  const Row rows[] = {
      {{"--queue"}, 1, "", "zorvin: stopped by SIGTERM\n"},
      {{"--queue", "--json"}, 1, "", "zorvin: stopped by SIGTERM\n"},
      {{"--check"}, 3, "ZORVIN UNKNOWN - stopped by SIGTERM\n", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.arguments.back());
    MemoryHost dry;
    lay_out(dry);
    run(dry, row.arguments);
    const std::vector<std::string>& log = dry.log();
    auto open = std::find(log.begin(), log.end(), "open ZORVIN.TXT");
    ASSERT_NE(open, log.end());
    MemoryHost host;
    lay_out(host);
    host.stop_at(static_cast<std::uint64_t>(open - log.begin()) + 1, SIGTERM);
    EXPECT_EQ(run(host, row.arguments), row.status);
    EXPECT_EQ(host.console(), row.console);
    EXPECT_EQ(host.errors(), row.errors);
    EXPECT_EQ(host.open_handles(), 0u);
  }
}

// ---- The hand-over ------------------------------------------------------------

} // namespace
