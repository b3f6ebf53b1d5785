// The run driver on the in-memory host: runs on their own (run_main), what
// they leave, say and return, and the steps they are made of, composed as a
// drain's run composes them.
#include "program/services.h"
#include "run/run_driver.h"

#include "fatal_report.h"
#include "faults.h"
#include "memory_host.h"
#include "queue_checks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

using zorvin::offered_services;
using zorvin::run_main;
using zorvin::testing::fault_on;
using zorvin::testing::HostOp;
using zorvin::testing::MemoryHost;
using zorvin::testing::unfired_faults;

namespace {

using Names = std::vector<std::string>;

// A multi-send request from ABC123 to DEF456 in English.
constexpr char k_request[] = "SP ZORVIN <ABC123\r\n"
                             "Budget\r\n"
                             "E\r\n"
                             "A DEF456\r\n"
                             "-----\r\n"
                             "Room 4.\r\n";

constexpr char k_work_files[][12] = {"ANEXO.2SA", "DESTINO.2SA", "MENSAJE.2SA"};

bool has_work_files(const MemoryHost& host) {
  return std::any_of(std::begin(k_work_files), std::end(k_work_files),
                     [&host](const char* name) { return host.exists(name); });
}

// True when console is the fatal error report for the failure text and
// nothing else, at any location.
bool is_fatal_report(std::string_view console, const std::string& text) {
  std::optional<zorvin::testing::FatalReport> report = zorvin::testing::find_fatal_report(console);
  return report && report->begins == 0 && report->text == text && !report->waited_for_key;
}

// The files a run leaves, but for its journal, its lock file and the record
// of the requests' ids, which stay once made (the journal's record closed
// unless the run was cut short).
Names files_left(const MemoryHost& host) {
  Names names = host.names();
  for (const char* stays : {".zorvin.journal", ".zorvin.lock", ".zorvin.ids"}) {
    names.erase(std::remove(names.begin(), names.end(), stays), names.end());
  }
  return names;
}

// A record of the journal a run left open.
bool journal_open(const MemoryHost& host) {
  return zorvin::testing::record_left_open(
      host.exists(".zorvin.journal") ? std::optional(host.bytes(".zorvin.journal")) : std::nullopt);
}

bool opened(const MemoryHost& host, const std::string& name) {
  const std::vector<std::string>& log = host.log();
  return std::find(log.begin(), log.end(), "open " + name) != log.end();
}

TEST(RunDriverTest, NothingToDoLeavesNothingBehind) {
  MemoryHost host;
  host.put("MAIL.IN", "OLD\r\n");
  for (const char* name : k_work_files) {
    host.put(name, "stale work file\r\n");
  }
  EXPECT_EQ(run_main(host, offered_services()), 0);
  EXPECT_EQ(files_left(host), Names{"MAIL.IN"});
  EXPECT_EQ(host.bytes("MAIL.IN"), "OLD\r\n");
  EXPECT_EQ(host.console(), "");
  EXPECT_EQ(host.errors(), "");
  EXPECT_EQ(host.open_handles(), 0u);
}

TEST(RunDriverTest, ServesTheOldestRequestAfterSkippingNonRequests) {
  MemoryHost host;
  host.put("D_SERV00.IN", "", 100);                          // empty: skipped
  host.put("d_serv01.in", "HELLO\r\nSP ZORVIN <X\r\n", 200); // no header on line 1
  host.put("X_SERV02.IN", k_request, 250);                   // not D or W: never opened
  host.put("W_SERV03.IN", k_request, 300);
  host.put("D_SERV04.IN", k_request, 400); // left for the next run
  EXPECT_EQ(run_main(host, offered_services()), 0);
  EXPECT_EQ(host.errors(), "");
  EXPECT_EQ(host.console(), "");
  EXPECT_FALSE(opened(host, "X_SERV02.IN"));
  EXPECT_FALSE(opened(host, "D_SERV04.IN"));
  const std::string mail = host.bytes("MAIL.IN");
  EXPECT_EQ(mail.substr(0, 11), "SP ABC123\r\n");
  EXPECT_NE(mail.find("\r\n/EX\r\nSP DEF456\r\n"), std::string::npos);
  EXPECT_EQ(mail.substr(mail.size() - 5), "/EX\r\n");
  // The request and the candidate list are gone; the work files stay, and
  // the memory of the files passed over.
  EXPECT_EQ(files_left(host),
            (Names{".zorvin.seen", "ANEXO.2SA", "DESTINO.2SA", "D_SERV00.IN", "D_SERV04.IN",
                   "MAIL.IN", "MENSAJE.2SA", "X_SERV02.IN", "d_serv01.in"}));
  EXPECT_EQ(host.bytes("d_serv01.in"), "HELLO\r\nSP ZORVIN <X\r\n");
  EXPECT_EQ(host.open_handles(), 0u);
}

TEST(RunDriverTest, AcceptedRequestWithoutMessageTextLeavesOnlyTheCandidateList) {
  MemoryHost host;
  // Line 2 is a recipient, so there is no title, and there is no separator.
  host.put("D_SERV01.IN", "SP ZORVIN <ABC123\r\nA DEF456\r\nE\r\nA GHI789\r\n");
  EXPECT_EQ(run_main(host, offered_services()), 0);
  EXPECT_EQ(files_left(host), Names{"CX2SA.DDR"});
  EXPECT_EQ(host.console(), "");
  EXPECT_EQ(host.errors(), "");
}

TEST(RunDriverTest, ServicesThatEndTheRunThemselvesEndItNormally) {
  struct Row {
    const char* name;
    std::string request;
    Names left;
    std::string queue_start;
  };
  const Row rows[] = {
      {"bad language line: the work files stay as filled so far",
       "SP ZORVIN <ABC123\r\nBudget\r\nEN\r\nA DEF456\r\n",
       {"DESTINO.2SA", "MAIL.IN", "MENSAJE.2SA", "ZORVIN.TXT"},
       "SP ABC123\r\nPAXTEL server - RPRT\r\n"},
      {"list delivery: the work files are cleared too",
       "SP PAXTEL <ABC123\r\nTitle\r\nText\r\n",
       {"MAIL.IN", "ZORVIN.TXT"},
       "SP MEMBER1\r\nTitle\r\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    MemoryHost host;
    host.put("D_SERV01.IN", row.request);
    host.put("ZORVIN.TXT", "E\r\nMEMBER1\r\nMEMBER2\r\n");
    EXPECT_EQ(run_main(host, offered_services()), 0);
    EXPECT_EQ(host.errors(), "");
    EXPECT_EQ(files_left(host), row.left);
    const std::string mail = host.bytes("MAIL.IN");
    EXPECT_EQ(mail.substr(0, row.queue_start.size()), row.queue_start);
    EXPECT_GE(mail.size(), 5u);
    EXPECT_EQ(mail.substr(mail.size() - 5), "/EX\r\n");
    EXPECT_EQ(host.open_handles(), 0u);
  }
}

TEST(RunDriverTest, FailureEndsTheRunThroughTheCleanUpWithStatus1) {
  struct Row {
    const char* name;
    std::string request;
    std::vector<MemoryHost::Fault> faults;
    std::string stderr_line;
    Names left;
  };
  const Row rows[] = {
      {"list request without a list file",
       "SP PAXTEL <ABC123\r\nTitle\r\nText\r\n",
       {},
       "zorvin: File not found (53): ZORVIN.TXT (in /spool)\n"
       "zorvin: D_SERV01.IN waits until ZORVIN.TXT is mended\n",
       {"CX2SA.DDR", "D_SERV01.IN"}},
      {"the listing cannot be deleted",
       k_request,
       {fault_on(HostOp::remove, "CX2SA.DIR", EIO)},
       "zorvin: File not found (53): CX2SA.DIR: Input/output error (in /spool)\n",
       {"CX2SA.DDR", "CX2SA.DIR", "D_SERV01.IN"}},
      {"the request cannot be read",
       k_request,
       {fault_on(HostOp::read, "D_SERV01.IN", EIO)},
       "zorvin: Device I/O error (57): D_SERV01.IN: Input/output error (in /spool)\n",
       {"CX2SA.DDR", "D_SERV01.IN"}},
      {"the destination file cannot be written",
       k_request,
       {fault_on(HostOp::write, "DESTINO.2SA", ENOSPC)},
       "zorvin: Disk full (61): DESTINO.2SA: No space left on device (in /spool)\n",
       {"CX2SA.DDR", "D_SERV01.IN"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    MemoryHost host;
    host.put("D_SERV01.IN", row.request);
    for (const MemoryHost::Fault& fault : row.faults) {
      host.add_fault(fault);
    }
    EXPECT_EQ(run_main(host, offered_services()), 1);
    EXPECT_EQ(unfired_faults(host), "");
    EXPECT_EQ(host.errors(), row.stderr_line);
    EXPECT_EQ(host.console(), "");
    EXPECT_FALSE(has_work_files(host));
    EXPECT_EQ(files_left(host), row.left);
    EXPECT_EQ(host.open_handles(), 0u);
  }
}

TEST(RunDriverTest, FailureWhileTheCleanUpRunsGivesTheFatalReportAndStatus255) {
  struct Row {
    const char* name;
    MemoryHost::Fault fault;
    std::string report_text;
    std::string stderr_lines;
    Names left;
    std::string stale = {}; // a work file the last run left
  };
  const Row rows[] = {
      // Start-up clears the work files as the clean-up does: both fail.
      {"a work file cannot be opened",
       fault_on(HostOp::open, "ANEXO.2SA", EACCES),
       "Path/File access error",
       "zorvin: Path/File access error (75): ANEXO.2SA: Permission denied (in /spool)\n"
       "zorvin: cannot clean up: Path/File access error (75): ANEXO.2SA: Permission denied (in "
       "/spool)\n",
       {"ANEXO.2SA", "D_SERV01.IN", "MAIL.IN"},
       "ANEXO.2SA"},
      // One that is not there is not made to be removed at the start: the
      // composition makes it, and fails, and so does the clean-up.
      {"a work file cannot be made",
       fault_on(HostOp::open, "ANEXO.2SA", EACCES),
       "Path/File access error",
       "zorvin: Path/File access error (75): ANEXO.2SA: Permission denied (in /spool)\n"
       "zorvin: cannot clean up: Path/File access error (75): ANEXO.2SA: Permission denied (in "
       "/spool)\n",
       {"CX2SA.DDR", "DESTINO.2SA", "D_SERV01.IN", "MAIL.IN", "MENSAJE.2SA"}},
      // The fan-out reads the composed message on the channel the clean-up needs.
      {"the composed message cannot be read during the fan-out",
       fault_on(HostOp::read, "ANEXO.2SA", EIO),
       "File already open",
       "zorvin: Device I/O error (57): ANEXO.2SA: Input/output error (in /spool)\n"
       "zorvin: cannot clean up: File already open (55): ANEXO.2SA (in /spool)\n",
       {"ANEXO.2SA", "CX2SA.DDR", "DESTINO.2SA", "D_SERV01.IN", "MAIL.IN", "MENSAJE.2SA"}},
      // The fan-out holds the destination file for input while the clean-up
      // would empty it.
      {"the queue is refused",
       fault_on(HostOp::open, "MAIL.IN", EACCES),
       "File already open",
       "zorvin: Path/File access error (75): MAIL.IN: Permission denied (in /spool)\n"
       "zorvin: cannot clean up: File already open (55): DESTINO.2SA (in /spool)\n",
       {"CX2SA.DDR", "DESTINO.2SA", "D_SERV01.IN", "MAIL.IN", "MENSAJE.2SA"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    MemoryHost host;
    host.put("D_SERV01.IN", k_request);
    host.put("MAIL.IN", "OLD\r\n\x1A");
    if (!row.stale.empty()) {
      host.put(row.stale, "stale\r\n");
    }
    host.add_fault(row.fault);
    EXPECT_EQ(run_main(host, offered_services()), 255);
    EXPECT_EQ(unfired_faults(host), "");
    EXPECT_TRUE(is_fatal_report(host.console(), row.report_text)) << host.console();
    EXPECT_EQ(host.errors(), row.stderr_lines);
    EXPECT_EQ(files_left(host), row.left);
    EXPECT_EQ(host.bytes("MAIL.IN"), "OLD\r\n\x1A"); // no block reached it
    EXPECT_EQ(host.open_handles(), 0u);
  }
}

TEST(RunDriverTest, OnATerminalTheFatalReportWaitsForAKey) {
  MemoryHost host;
  host.set_interactive(true);
  host.put("D_SERV01.IN", k_request);
  host.add_fault(fault_on(HostOp::open, "ANEXO.2SA", EACCES));
  EXPECT_EQ(run_main(host, offered_services()), 255);
  std::optional<zorvin::testing::FatalReport> report =
      zorvin::testing::find_fatal_report(host.console());
  ASSERT_TRUE(report) << host.console();
  EXPECT_TRUE(report->waited_for_key);
  EXPECT_EQ(report->text, "Path/File access error");
  // The prompt stands on a line of its own after the report, and one key ends
  // the wait.
  EXPECT_EQ(host.console().substr(host.console().size() - 32), "Hit any key to return to system\n");
  EXPECT_EQ(host.keys_waited(), 1);
}

TEST(RunDriverTest, ListingCommandGoesToTheInterpreterNamedByComspec) {
  MemoryHost host;
  host.put("D_SERV01.IN", k_request);
  host.set_environment("COMSPEC", "C:\\COMMAND.COM");
  std::vector<std::string> arguments;
  host.on_program = [&arguments](MemoryHost& h, const std::string& program,
                                 const std::vector<std::string>& args) {
    EXPECT_EQ(program, "C:\\COMMAND.COM");
    arguments = args;
    h.put("CX2SA.DIR", "\r\nheader\r\nheader\r\nheader\r\n\r\nD_SERV01 IN\r\n  1 file(s)\r\n");
    return 0;
  };
  EXPECT_EQ(run_main(host, offered_services()), 0);
  EXPECT_EQ(arguments, (std::vector<std::string>{"/C", "DIR ?_serv??.IN>CX2SA.DIR"}));
  EXPECT_FALSE(host.exists("D_SERV01.IN"));
  EXPECT_TRUE(host.exists("MAIL.IN"));
}

TEST(RunDriverTest, InterpreterThatCannotStartEndsTheRunThroughTheCleanUp) {
  struct Row {
    const char* name;
    int error;
    std::string stderr_line;
  };
  const Row rows[] = {
      {"no memory", ENOMEM, "zorvin: Out of memory (7): /bin/command (in /spool)\n"},
      {"missing", ENOENT, "zorvin: Illegal function call (5): /bin/command (in /spool)\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    MemoryHost host;
    host.put("D_SERV01.IN", k_request);
    host.set_environment("COMSPEC", "/bin/command");
    host.add_fault(fault_on(HostOp::program, "", row.error));
    EXPECT_EQ(run_main(host, offered_services()), 1);
    EXPECT_EQ(unfired_faults(host), "");
    EXPECT_EQ(host.errors(), row.stderr_line);
    EXPECT_EQ(files_left(host), Names{"D_SERV01.IN"});
  }
}

TEST(RunDriverTest, InterpreterThatWritesNoListingEndsTheRunThroughTheCleanUp) {
  MemoryHost host;
  host.put("D_SERV01.IN", k_request);
  host.set_environment("COMSPEC", "/bin/command");
  host.on_program = [](MemoryHost&, const std::string&, const std::vector<std::string>&) {
    return 0;
  };
  EXPECT_EQ(run_main(host, offered_services()), 1);
  EXPECT_EQ(host.errors(), "zorvin: File not found (53): CX2SA.DIR (in /spool)\n");
  EXPECT_EQ(files_left(host), Names{"D_SERV01.IN"});
}

TEST(RunDriverTest, EachRunHandlesOneRequest) {
  MemoryHost host;
  host.put("D_SERV01.IN", k_request, 100);
  host.put("D_SERV02.IN", k_request, 200);
  EXPECT_EQ(run_main(host, offered_services()), 0);
  EXPECT_TRUE(host.exists("D_SERV02.IN"));
  const std::string first = host.bytes("MAIL.IN");
  EXPECT_EQ(run_main(host, offered_services()), 0);
  EXPECT_FALSE(host.exists("D_SERV02.IN"));
  EXPECT_EQ(host.bytes("MAIL.IN"), first + first);
  EXPECT_EQ(run_main(host, offered_services()), 0);
  EXPECT_EQ(host.bytes("MAIL.IN"), first + first);
  EXPECT_EQ(files_left(host), Names{"MAIL.IN"});
}

} // namespace

namespace {

// ---- All or nothing -----------------------------------------------------------

// The count of the first operation whose log entry begins with entry, in a
// clean run of the same files.
std::uint64_t operation_of(const std::function<void(MemoryHost&)>& lay_out,
                           const std::string& entry) {
  MemoryHost host;
  lay_out(host);
  run_main(host, offered_services());
  const std::vector<std::string>& log = host.log();
  for (std::size_t i = 0; i < log.size(); ++i) {
    if (log[i].rfind(entry, 0) == 0) {
      return i + 1;
    }
  }
  ADD_FAILURE() << "no operation " << entry;
  return 0;
}

const std::string k_old_queue = "SP OLD001\r\nOld\r\n/EX\r\n\x1A";

TEST(RunDriverTest, ARequestThatChangesWhileItIsReadIsLeftForALaterRun) {
  auto lay_out = [](MemoryHost& host) {
    host.put("D_SERV01.IN", k_request);
    host.put("MAIL.IN", k_old_queue);
  };
  // The mail system is still writing it: it grows after the intake read it.
  std::uint64_t journal = operation_of(lay_out, "write .zorvin.journal");
  MemoryHost host;
  lay_out(host);
  host.at_operation(journal, [](MemoryHost& h) { h.append("D_SERV01.IN", "More text.\r\n"); });
  EXPECT_EQ(run_main(host, offered_services()), 1);
  EXPECT_EQ(host.errors(), "zorvin: Permission denied (70): D_SERV01.IN (in /spool)\n"
                           "zorvin: D_SERV01.IN changed while the run read it, so it is still "
                           "being written: it is left for a later run\n");
  EXPECT_EQ(host.bytes("MAIL.IN"), k_old_queue);
  EXPECT_EQ(host.bytes("D_SERV01.IN"), std::string(k_request) + "More text.\r\n");
  EXPECT_FALSE(journal_open(host));
  EXPECT_EQ(host.open_handles(), 0u);
  // Written whole, it is served by the next run.
  EXPECT_EQ(run_main(host, offered_services()), 0);
  EXPECT_FALSE(host.exists("D_SERV01.IN"));
  EXPECT_NE(host.bytes("MAIL.IN").find("More text."), std::string::npos);
}

// The mail system renames a new request onto the name of the one being
// committed, at any moment of the run, and the run goes on or is killed
// right after: the new one is never deleted with the old, and each is served
// once.
TEST(RunDriverTest, ARequestRenamedOntoTheNameBeingCommittedIsANewRequest) {
  const std::string k_newer = "SP ZORVIN <NEW999\r\nNewer\r\nE\r\nA DEF456\r\n-----\r\nHi.\r\n";
  auto lay_out = [](MemoryHost& host) {
    host.put("D_SERV01.IN", k_request);
    host.put("MAIL.IN", k_old_queue);
  };
  MemoryHost clean;
  lay_out(clean);
  ASSERT_EQ(run_main(clean, offered_services()), 0);
  for (std::uint64_t at = 1; at <= clean.operation_count(); ++at) {
    for (bool killed : {false, true}) {
      SCOPED_TRACE(std::to_string(at) + (killed ? ", killed" : ""));
      MemoryHost host;
      lay_out(host);
      host.at_operation(at, [&](MemoryHost& h) { h.put("D_SERV01.IN", k_newer); });
      if (killed) {
        host.kill_after(at);
        try {
          run_main(host, offered_services());
        } catch (const zorvin::testing::Killed&) {
          // as planned, unless the run had ended by then
        }
        host.restart();
      }
      run_main(host, offered_services());
      ASSERT_GE(host.operation_count(), at);
      for (int again = 0; again < 3 && host.exists("D_SERV01.IN"); ++again) {
        run_main(host, offered_services());
      }
      const std::string queue = host.bytes("MAIL.IN");
      auto count = [&](std::string_view what) {
        std::size_t n = 0;
        for (std::size_t p = queue.find(what); p != std::string::npos;
             p = queue.find(what, p + 1)) {
          ++n;
        }
        return n;
      };
      EXPECT_FALSE(host.exists("D_SERV01.IN")) << host.errors();
      EXPECT_EQ(count("SP NEW999\r\n"), 1u) << host.errors(); // the new request, once
      EXPECT_LE(count("SP ABC123\r\n"), 1u);                  // the old one, at most once
    }
  }
}

// Killed after its blocks reached MAIL.IN, then the directory changed so that
// recovery cannot tell whether they are there: the request is held, never
// served a second time.
TEST(RunDriverTest, WhenRecoveryCannotTellItHoldsTheRequestRatherThanSendItTwice) {
  auto lay_out = [](MemoryHost& host) {
    host.put("D_SERV01.IN", k_request, 100);
    host.put("MAIL.IN", k_old_queue);
  };
  auto damage_check = [](MemoryHost& host) {
    std::string journal = host.bytes(".zorvin.journal");
    std::size_t check = journal.find("check ") + 6;
    journal[check] = journal[check] == '0' ? '1' : '0';
    host.put(".zorvin.journal", journal);
  };
  struct Row {
    const char* name;
    std::function<void(MemoryHost&)> change;
    const char* why;
  };
  const Row rows[] = {
      {"MAIL.IN replaced by a copy",
       [](MemoryHost& host) { host.put("MAIL.IN", host.bytes("MAIL.IN")); },
       "MAIL.IN is not the file it was writing"},
      {"MAIL.IN taken away", [](MemoryHost& host) { host.remove_file(zorvin::k_here, "MAIL.IN"); },
       "MAIL.IN is not the file it was writing"},
      {"a damaged journal while MAIL.IN grew", damage_check,
       "its journal is damaged and MAIL.IN has grown past the length it records"},
  };
  const std::uint64_t write = operation_of(lay_out, "write MAIL.IN");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    MemoryHost host;
    lay_out(host);
    host.kill_after(write);
    EXPECT_THROW(run_main(host, offered_services()), zorvin::testing::Killed);
    host.restart();
    row.change(host);
    const std::string queue = host.exists("MAIL.IN") ? host.bytes("MAIL.IN") : "(none)";
    EXPECT_EQ(run_main(host, offered_services()), 0);
    EXPECT_EQ(host.held(), Names{"hold/D_SERV01.IN.19700101T000140Z"});
    EXPECT_EQ(host.errors(),
              std::string("zorvin: an interrupted run may have queued D_SERV01.IN already (") +
                  row.why + "): it is held as hold/D_SERV01.IN.19700101T000140Z, not sent again\n");
    EXPECT_EQ(host.exists("MAIL.IN") ? host.bytes("MAIL.IN") : "(none)", queue);
  }
  // A damaged journal while MAIL.IN is as it records was cut short before
  // the run wrote anything: the request is served, once.
  const std::uint64_t journal = operation_of(lay_out, "sync .zorvin.journal");
  MemoryHost host;
  lay_out(host);
  host.kill_after(journal);
  EXPECT_THROW(run_main(host, offered_services()), zorvin::testing::Killed);
  host.restart();
  damage_check(host);
  EXPECT_EQ(run_main(host, offered_services()), 0);
  EXPECT_EQ(host.errors(), "");
  EXPECT_FALSE(host.exists("D_SERV01.IN"));
  EXPECT_EQ(host.held(), Names{});
}

TEST(RunDriverTest, AFailedRequestGoesBehindTheOthersAndAPoisonedOneIsHeld) {
  MemoryHost host;
  std::string poison = std::string(k_request) + std::string(32'767, 'x') + "\r\n";
  host.put("D_SERV01.IN", poison, 100);
  host.put("D_SERV02.IN", "SP PAXTEL <ABC123\r\nNotes\r\nText\r\n", 200); // no list file yet
  host.put("D_SERV03.IN", k_request, 300);
  // The oldest can never be sent: held, and the next run goes on.
  EXPECT_EQ(run_main(host, offered_services()), 1);
  EXPECT_FALSE(host.exists("D_SERV01.IN"));
  EXPECT_EQ(host.held(), Names{"hold/D_SERV01.IN.19700101T000140Z"});
  EXPECT_EQ(host.held_bytes("D_SERV01.IN.19700101T000140Z"), poison);
  // The list request waits for its list file, behind the others.
  EXPECT_EQ(run_main(host, offered_services()), 1);
  EXPECT_EQ(host.errors().substr(host.errors().rfind("zorvin: File")),
            "zorvin: File not found (53): ZORVIN.TXT (in /spool)\n"
            "zorvin: D_SERV02.IN waits until ZORVIN.TXT is mended\n");
  EXPECT_GT(*host.mtime_s("D_SERV02.IN"), *host.mtime_s("D_SERV03.IN"));
  EXPECT_EQ(host.bytes("MAIL.IN"), "");
  EXPECT_EQ(run_main(host, offered_services()), 0);
  EXPECT_FALSE(host.exists("D_SERV03.IN"));
  host.put("ZORVIN.TXT", "E\r\nMEMBER1\r\n");
  EXPECT_EQ(run_main(host, offered_services()), 0);
  EXPECT_FALSE(host.exists("D_SERV02.IN"));
}

// A request that can never be sent but cannot be held either goes behind the
// others, so that the requests behind it are served.
TEST(RunDriverTest, ARequestThatCannotBeHeldGoesBehindTheOthers) {
  struct Row {
    const char* name;
    std::function<void(MemoryHost&)> lay_out;
    const char* why;
  };
  const Row rows[] = {
      {"hold is a plain file", [](MemoryHost& host) { host.put("hold", "not a directory"); },
       "the hold directory is a plain file"},
      {"hold is not writable",
       [](MemoryHost& host) { host.add_fault(fault_on(HostOp::rename, "D_SERV01.IN", EACCES)); },
       "Permission denied"},
      {"every hold name is taken",
       [](MemoryHost& host) { host.add_fault(fault_on(HostOp::rename, "D_SERV01.IN", EEXIST)); },
       "every name it could be held under is taken"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    MemoryHost host;
    std::string poison = std::string(k_request) + std::string(32'767, 'x') + "\r\n";
    host.put("D_SERV01.IN", poison, 100);
    host.put("D_SERV02.IN", k_request, 200);
    row.lay_out(host);
    EXPECT_EQ(run_main(host, offered_services()), 1);
    EXPECT_EQ(host.errors().substr(host.errors().find('\n') + 1),
              std::string("zorvin: cannot hold D_SERV01.IN (") + row.why +
                  "): it goes behind the others\n");
    EXPECT_GT(*host.mtime_s("D_SERV01.IN"), *host.mtime_s("D_SERV02.IN"));
    EXPECT_EQ(run_main(host, offered_services()), 0);
    EXPECT_FALSE(host.exists("D_SERV02.IN")); // served: nothing blocks the queue
    EXPECT_EQ(host.bytes("D_SERV01.IN"), poison);
  }
}

TEST(RunDriverTest, AFanOutTheDiskCannotHoldWritesNothing) {
  MemoryHost host;
  host.put("D_SERV01.IN", k_request);
  host.put("MAIL.IN", k_old_queue);
  host.set_capacity(1'000'000); // the fan-out and the reserve need more
  EXPECT_EQ(run_main(host, offered_services()), 1);
  EXPECT_EQ(host.errors(),
            "zorvin: Disk full (61): MAIL.IN: No space left on device (in /spool)\n");
  EXPECT_EQ(host.bytes("MAIL.IN"), k_old_queue);
  EXPECT_TRUE(host.exists("D_SERV01.IN"));
  EXPECT_FALSE(has_work_files(host));
  for (const std::string& entry : host.log()) {
    EXPECT_NE(entry, "write MAIL.IN");
  }
}

TEST(RunDriverTest, AStopSignalEndsTheRunThroughTheCleanUpAndUndoesIt) {
  auto lay_out = [](MemoryHost& host) {
    host.put("D_SERV01.IN", k_request);
    host.put("MAIL.IN", k_old_queue);
  };
  std::uint64_t first_write = operation_of(lay_out, "write MAIL.IN");
  for (std::uint64_t at : {std::uint64_t{3}, first_write - 1, first_write}) {
    SCOPED_TRACE(at);
    MemoryHost host;
    lay_out(host);
    host.stop_at(at, SIGTERM);
    EXPECT_EQ(run_main(host, offered_services()), 1);
    EXPECT_EQ(host.errors(), "zorvin: stopped by SIGTERM\n");
    EXPECT_EQ(host.console(), "");
    EXPECT_EQ(host.bytes("MAIL.IN"), k_old_queue);
    EXPECT_EQ(host.bytes("D_SERV01.IN"), k_request);
    EXPECT_FALSE(has_work_files(host));
    EXPECT_FALSE(journal_open(host));
    EXPECT_EQ(host.open_handles(), 0u);
  }
}

TEST(RunDriverTest, AfterAKillTheNextRunPutsMailInBackAndHandlesTheRequestOnce) {
  auto lay_out = [](MemoryHost& host) {
    host.put("D_SERV01.IN", k_request);
    host.put("MAIL.IN", k_old_queue);
  };
  MemoryHost clean;
  lay_out(clean);
  ASSERT_EQ(run_main(clean, offered_services()), 0);
  for (std::uint64_t after = 1; after < clean.last_working_operation(); ++after) {
    SCOPED_TRACE(after);
    MemoryHost host;
    lay_out(host);
    host.kill_after(after);
    EXPECT_THROW(run_main(host, offered_services()), zorvin::testing::Killed);
    host.restart();
    EXPECT_EQ(run_main(host, offered_services()), 0) << host.errors();
    EXPECT_EQ(host.bytes("MAIL.IN"), clean.bytes("MAIL.IN"));
    EXPECT_FALSE(host.exists("D_SERV01.IN"));
    EXPECT_FALSE(journal_open(host));
  }
}

// ---- The steps of a run composed with other objects than a run's own -------
// The steps take candidates from wherever they come and serve the first
// request among them, and a batch that does not take a request ends the run
// there with nothing touched; a failure is undone through the batch the run
// passed, so that a drain's member never rolls back the whole batch.

// Candidates from a list, as a drain's view hands them out; it records what
// the steps did with them.
class ListCandidates final : public zorvin::Candidates {
public:
  explicit ListCandidates(Names names) : m_names(std::move(names)) {}
  void each(zorvin::RunContext&, const std::function<bool(const std::string&)>& take) override {
    for (const std::string& name : m_names) {
      handed.push_back(name);
      if (!take(name)) {
        return;
      }
    }
  }
  void finish_unused(zorvin::RunContext&) override { ++unused; }
  void remove_lists(zorvin::RunContext&) override { ++removed; }

  Names handed;
  int unused = 0;
  int removed = 0;

private:
  Names m_names;
};

// A run's own batch that takes only the requests it is told to, and counts
// the undoing it is asked for.
class ChoosyBatch final : public zorvin::RequestBatch {
public:
  explicit ChoosyBatch(Names takes) : m_takes(std::move(takes)) {}
  bool join(zorvin::RunContext& run, const zorvin::FileInfo& request) override {
    return std::count(m_takes.begin(), m_takes.end(), request.name) != 0 &&
           m_own.join(run, request);
  }
  zorvin::Committed commit(zorvin::RunContext& run, std::string& note,
                           zorvin::Location where) override {
    return m_own.commit(run, note, where);
  }
  zorvin::HostStatus undo(zorvin::RunContext& run) override {
    ++undone;
    return m_own.undo(run);
  }
  void clear_work_file(zorvin::RunContext& run, std::string_view file,
                       zorvin::Location where) override {
    m_own.clear_work_file(run, file, where);
  }
  void tell_passed_over(zorvin::RunContext& run) override { m_own.tell_passed_over(run); }

  int undone = 0;

private:
  Names m_takes;
  zorvin::BatchOfOne m_own;
};

// One run over these candidates and this batch, as a drain's run composes
// the steps.
int run_over(MemoryHost& host, ListCandidates& candidates, zorvin::RequestBatch& batch) {
  zorvin::RunContext run(host, zorvin::run_names(zorvin::offered_services()));
  return zorvin::run_steps(run, batch, [&] {
    zorvin::start_run(run, batch);
    if (std::optional<zorvin::Outcome> outcome =
            zorvin::take_next(run, zorvin::offered_services(), candidates, batch)) {
      zorvin::finish_request(run, *outcome, candidates, batch);
    } else {
      zorvin::end_without_request(run, candidates, batch);
    }
  });
}

const std::string k_sample_request = zorvin::testing::sample_multisend("ABC123", 1);

TEST(RunStepsTest, TheFirstRequestAmongTheCandidatesIsServedWithoutAListing) {
  MemoryHost host;
  host.put("X_SERV01.IN", k_sample_request);
  host.put("D_SERV02.IN", "no service header\r\n");
  host.put("W_SERV03.IN", k_sample_request);
  host.put("D_SERV04.IN", k_sample_request);
  ListCandidates candidates({"X_SERV01", "D_SERV02", "W_SERV03", "D_SERV04"});
  ChoosyBatch batch({"W_SERV03.IN", "D_SERV04.IN"});
  EXPECT_EQ(run_over(host, candidates, batch), 0);
  EXPECT_EQ(candidates.handed, (Names{"X_SERV01", "D_SERV02", "W_SERV03"}));
  EXPECT_EQ(candidates.removed, 1);
  EXPECT_FALSE(opened(host, "X_SERV01.IN")); // only names beginning with D or W
  EXPECT_TRUE(opened(host, "D_SERV02.IN"));
  EXPECT_FALSE(opened(host, "D_SERV04.IN"));
  EXPECT_FALSE(opened(host, "CX2SA.DIR"));
  // The work files stay until the next run clears them; D_SERV02.IN is told
  // passed over.
  EXPECT_EQ(host.names(),
            (Names{".zorvin.journal", ".zorvin.seen", "ANEXO.2SA", "DESTINO.2SA", "D_SERV02.IN",
                   "D_SERV04.IN", "MAIL.IN", "MENSAJE.2SA", "X_SERV01.IN"}));
}

TEST(RunStepsTest, ARequestTheBatchDoesNotTakeEndsTheRunWithNothingTouched) {
  MemoryHost host;
  host.put("D_SERV01.IN", k_sample_request);
  host.put("D_SERV02.IN", k_sample_request);
  ListCandidates candidates({"D_SERV01", "D_SERV02"});
  ChoosyBatch batch({"D_SERV02.IN"});
  EXPECT_EQ(run_over(host, candidates, batch), 0);
  EXPECT_EQ(candidates.handed, Names{"D_SERV01"});
  EXPECT_EQ(candidates.unused, 1);
  EXPECT_EQ(host.names(), (Names{"D_SERV01.IN", "D_SERV02.IN"}));
  EXPECT_EQ(host.bytes("D_SERV01.IN"), k_sample_request);
  EXPECT_EQ(host.errors(), "");
}

TEST(RunStepsTest, AFailedRunIsUndoneThroughTheBatchItPassed) {
  MemoryHost host;
  host.put("D_SERV01.IN", k_sample_request, 100);
  host.add_fault(fault_on(HostOp::write, "ANEXO.2SA", ENOSPC));
  ListCandidates candidates({"D_SERV01"});
  ChoosyBatch batch({"D_SERV01.IN"});
  EXPECT_EQ(run_over(host, candidates, batch), 1);
  EXPECT_EQ(batch.undone, 1);
  EXPECT_EQ(candidates.removed, 0);
  EXPECT_EQ(host.errors(),
            "zorvin: Disk full (61): ANEXO.2SA: No space left on device (in /spool)\n");
  EXPECT_GT(*host.mtime_s("D_SERV01.IN"), 100); // behind the others
  EXPECT_EQ(host.names(), Names{"D_SERV01.IN"});
}

} // namespace
