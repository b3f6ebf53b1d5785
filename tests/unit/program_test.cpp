/*
 * Drives the whole program through program_main on an in-memory host and checks what a caller
 * sees: exit status, console, errors, mail log and the files left behind. A test typically fills a
 * MemoryHost, calls run with the arguments and reads the host back, with the operation count and
 * log showing whether, and in what order, the spool was used. The interruption tests first make an
 * undisturbed run to learn its operation numbers, then kill a run on a second host at such a
 * number, restart that host and run again. Both hosts must be laid out alike, or the numbers would
 * not match.
 */
#include "program/program.h"

#include "memory_host.h"
#include "program/commands.h"
#include "program/options.h"
#include "spool/handover.h"
#include "spool/queue_journal.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

using zorvin::program_main;
using zorvin::testing::MemoryHost;

namespace {

// A complete multi-send request of 56 bytes, the size the queue listing must print for it: lines
// of 19, 8, 3, 10, 7 and 9 bytes, each counted with its CR LF.
const std::string k_request =
    "SP ZORVIN <ABC123\r\nBudget\r\nE\r\nA DEF456\r\n-----\r\nRoom 4.\r\n";
// One whole block, closed by its /EX line: 11 + 5 + 5 = 21 bytes. The listing test expects both
// that size and the block count of 1.
const std::string k_old_queue = "SP OLD001\r\nOld\r\n/EX\r\n";

// The arguments begin with the first option, without a program name, and an empty list means an
// ordinary run. An exception such as Killed passes through to the caller, which the interruption
// tests rely on.
int run(MemoryHost& host, std::vector<std::string> arguments) {
  return program_main(host, arguments);
}

// Holds contents and modification times side by side, so that rewriting a file with the same bytes
// still shows as a change if its time moves. A file added or removed changes the keys of the maps
// and breaks equality too.
struct Snapshot {
  std::map<std::string, std::string> bytes;
  std::map<std::string, std::int64_t> mtimes;
  bool operator==(const Snapshot&) const = default;
};

Snapshot snapshot(const MemoryHost& host) {
  Snapshot snap;
  for (const std::string& name : host.names()) {
    snap.bytes[name] = host.bytes(name);
    snap.mtimes[name] = *host.mtime_s(name);
  }
  return snap;
}

// The waiting request gives a run something to do, so an operation count of zero shows that these
// options return before the spool is looked at, let alone locked.
TEST(ProgramTest, HelpAndVersionPrintAndTouchNothing) {
  for (const char* option : {"--help", "-h", "--version", "-V"}) {
    SCOPED_TRACE(option);
    MemoryHost host;
    host.put("D_SERV01.IN", k_request);
    EXPECT_EQ(run(host, {option}), 0);
    // Tells the four spellings apart by one letter: -h has its h at index 1 and --help at index 2.
    // For -V, index 2 is the string's terminating zero, so the test stays within the string and
    // falls to the version text.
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
  EXPECT_EQ(host.errors(), "zorvin: unknown option '--frobnicate'\n"
                           "Usage: zorvin [-v] [-C DIR] [--queue [--json] | --collect FILE]\n"
                           "Try 'zorvin --help' for more information.\n");
  EXPECT_EQ(host.console(), "");
  EXPECT_EQ(host.operation_count(), 0u);
}

// Covers both spellings of the option, -C with a separate argument and --directory= with the value
// attached. When the directory cannot be entered, the run must end with 66 before any operation,
// or it would work on the directory it was started in.
TEST(ProgramTest, TheDirectoryOptionWorksInTheDirectoryOrSaysWhyNot) {
  MemoryHost host;
  EXPECT_EQ(run(host, {"-C", "/var/spool/zorvin"}), 0);
  EXPECT_EQ(host.entered_directory(), "/var/spool/zorvin");
  MemoryHost missing;
  EXPECT_EQ(run(missing, {"--directory=/missing/spool"}), 66);
  EXPECT_EQ(missing.errors(), "zorvin: cannot work in /missing/spool: No such file or directory\n");
  EXPECT_EQ(missing.operation_count(), 0u);
}

// The refusal depends on two users, the one running and the one owning the directory: 0 and 1000
// are refused, 0 and 0 are not. It covers the ordinary run and --collect, the two modes here that
// change files.
TEST(ProgramTest, RootIsRefusedInADirectoryRootDoesNotOwn) {
  for (std::vector<std::string> arguments :
       {std::vector<std::string>{}, std::vector<std::string>{"--collect", "/out/mail"}}) {
    MemoryHost host;
    host.set_users(0, 1000);
    host.put("D_SERV01.IN", k_request);
    host.put("MAIL.IN", k_old_queue);
    EXPECT_EQ(run(host, arguments), 77);
    // Only the beginning of the message is pinned: rfind with position 0 can match nowhere but at
    // the start, so the wording after the colon may change without breaking this test.
    EXPECT_EQ(host.errors().rfind("zorvin: refusing to work as root in /spool, which belongs to "
                                  "user 1000:",
                                  0),
              0u)
        << host.errors();
    EXPECT_EQ(host.operation_count(), 0u);
  }
  // Reading is harmless: root may list the queue.
  MemoryHost listing;
  listing.set_users(0, 1000);
  EXPECT_EQ(run(listing, {"--queue"}), 0);
  // In a directory of its own, root runs as anyone does.
  MemoryHost own;
  own.set_users(0, 0);
  own.put("D_SERV01.IN", k_request);
  EXPECT_EQ(run(own, {}), 0);
  EXPECT_FALSE(own.exists("D_SERV01.IN"));
}

// A directory with one file of each kind the listing tells apart.
void lay_out_waiting_files(MemoryHost& host) {
  // The times count back from the host's clock, which the listing shows as 2027-01-15 08:00:00
  // UTC, or 1,800,000,000 seconds. This file is therefore 1,000 seconds old, printed as 16m40s,
  // and each later one down to D_SERV001.IN is 100 seconds younger.
  host.put("D_SERV01.IN", k_request, 1'799'999'000);
  host.put("W_SERV02.IN", "SP PAXTEL <ABC123\r\nMeeting notes\r\nText\r\n", 1'799'999'100);
  host.put("D_SERV03.IN", "SP ZORVIN <PQR678\r\nLunch\r\nEnglish\r\n", 1'799'999'200);
  host.put("D_SERV04.IN", "Hello\r\n", 1'799'999'300);
  host.put("D_SERV05.IN", "SP ZORVIN <ABC123\nLF only\n", 1'799'999'400);
  host.put("D_SERV06.IN", "", 1'799'999'500);
  host.put("X_SERV07.IN", k_request, 1'799'999'600);
  host.put("D_SERV001.IN", k_request, 1'799'999'700);
  // No time is given here, and the listing shows an age of 20833d8h, which is the full
  // 1,800,000,000 seconds back to time 0.
  host.put_entry("d_serv08.in", zorvin::EntryKind::symlink);
  host.put("ZORVIN.TXT", "E,Staff\r\nDEF456\r\nGHI789\r\n");
  host.put("MAIL.IN", k_old_queue);
  host.put("ANEXO.2SA", "left over");
}

TEST(ProgramTest, TheQueueListingSaysWhatEachRunWillDoAndChangesNothing) {
  MemoryHost host;
  lay_out_waiting_files(host);
  // Taken after the layout and before the listing, so that the comparison further down covers
  // exactly what --queue did.
  Snapshot before = snapshot(host);
  EXPECT_EQ(run(host, {"--queue"}), 0);
  EXPECT_EQ(host.errors(), "");
  EXPECT_EQ(
      host.console(),
      "zorvin queue in /spool at 2027-01-15 08:00:00 UTC\n"
      "\n"
      "  FILE                SIZE  AGE       WHAT A RUN DOES\n"
      "> D_SERV01.IN           56  16m40s    multi-send from ABC123, \"Budget\", 1 recipient\n"
      "  W_SERV02.IN           40  15m       list request from ABC123, \"Meeting notes\", to "
      "the 2 members\n"
      "  D_SERV03.IN           35  13m20s    language error reply to PQR678\n"
      "  D_SERV04.IN            7  11m40s    skipped: not a service header\n"
      "  D_SERV05.IN           26  10m       skipped: its lines end in LF alone, not CR LF\n"
      "  D_SERV06.IN            0  8m20s     skipped: empty\n"
      "  X_SERV07.IN           56  6m40s     never examined: only names beginning with D or "
      "W are requests\n"
      "  D_SERV001.IN          56  5m        never examined: not an 8.3 name: the directory "
      "listing never names it\n"
      "  d_serv08.in            0  20833d8h  never examined: is a symbolic link, not a plain "
      "file\n"
      "(> marks the request the next run handles)\n"
      "\n"
      "MAIL.IN: 21 bytes, 1 whole blocks\n"
      "ZORVIN.TXT: language E, 2 members\n"
      "\n"
      "Notes:\n"
      "  left over by the last run, and cleared by the next: ANEXO.2SA\n");
  EXPECT_TRUE(snapshot(host) == before);
  for (const std::string& entry : host.log()) {
    // Each word but the last ends in a blank to match one operation exactly. The bare sync also
    // catches sync_directory. Taking the lock is not in the list, so it does not count as a
    // change.
    for (const char* change : {"write ", "remove ", "touch ", "hold ", "truncate ", "sync"}) {
      EXPECT_NE(entry.rfind(change, 0), 0u) << entry;
    }
  }
  EXPECT_EQ(host.mail_log(), std::vector<std::string>{});
}

TEST(ProgramTest, TheQueueListingForAProgramNamesTheNextRequest) {
  MemoryHost host;
  lay_out_waiting_files(host);
  // With the lock held by another process the listing must still succeed and report the run in
  // progress, instead of waiting or failing.
  host.set_lock_held_elsewhere(true);
  EXPECT_EQ(run(host, {"--queue", "--json"}), 0);
  const std::string& json = host.console();
  EXPECT_NE(json.find("\"run_in_progress\":true"), std::string::npos);
  EXPECT_NE(json.find("\"next\":\"D_SERV01.IN\""), std::string::npos);
  EXPECT_NE(json.find("\"queue\":{\"exists\":true,\"size\":21,\"blocks\":1,\"whole\":true}"),
            std::string::npos);
  // The run then handles the request the listing named.
  MemoryHost again;
  // A fresh host is needed because the lock on the first one is held elsewhere. One run handles
  // one request, so the oldest, D_SERV01.IN, goes and W_SERV02.IN stays for a later run.
  lay_out_waiting_files(again);
  EXPECT_EQ(run(again, {}), 0);
  EXPECT_FALSE(again.exists("D_SERV01.IN"));
  EXPECT_TRUE(again.exists("W_SERV02.IN"));
}

// Checks the two channels against each other: the mail log gets a level before each line, standard
// error gets the program's name. Without -v a handled request leaves standard error empty; with -v
// the skipped file appears in both, at level debug.
TEST(ProgramTest, EachHandledRequestFailureAndSkippedFileGoesToTheMailLog) {
  MemoryHost host;
  host.put("D_SERV01.IN", "Hello\r\n", 100);
  host.put("D_SERV02.IN", k_request, 200);
  EXPECT_EQ(run(host, {}), 0);
  EXPECT_EQ(host.mail_log(), (std::vector<std::string>{
                                 "info: D_SERV02.IN: multi-send from ABC123: 2 blocks, 534 bytes "
                                 "queued",
                             }));
  EXPECT_EQ(host.errors(), "");
  // The skipped file is told only with -v: it stays, and every run meets it.
  MemoryHost verbose;
  verbose.put("D_SERV01.IN", "Hello\r\n", 100);
  verbose.put("D_SERV02.IN", k_request, 200);
  EXPECT_EQ(run(verbose, {"-v"}), 0);
  EXPECT_EQ(verbose.mail_log(), (std::vector<std::string>{
                                    "debug: D_SERV01.IN skipped: not a service header",
                                    "info: D_SERV02.IN: multi-send from ABC123: 2 blocks, 534 "
                                    "bytes queued",
                                }));
  EXPECT_EQ(verbose.errors(), "zorvin: D_SERV01.IN skipped: not a service header\n"
                              "zorvin: D_SERV02.IN: multi-send from ABC123: 2 blocks, 534 bytes "
                              "queued\n");

  MemoryHost failing;
  // A list request needs the members in ZORVIN.TXT, which this host lacks. The run fails with
  // status 1 and logs both the cause and the request left waiting for it.
  failing.put("W_SERV03.IN", "SP PAXTEL <ABC123\r\nNotes\r\nText\r\n");
  EXPECT_EQ(run(failing, {"-v"}), 1);
  EXPECT_EQ(failing.mail_log(), (std::vector<std::string>{
                                    "error: File not found (53): ZORVIN.TXT (in /spool)",
                                    "warning: W_SERV03.IN waits until ZORVIN.TXT is mended",
                                }));
  // With -v the same lines go to standard error too, once.
  EXPECT_EQ(failing.errors(), "zorvin: File not found (53): ZORVIN.TXT (in /spool)\n"
                              "zorvin: W_SERV03.IN waits until ZORVIN.TXT is mended\n");

  MemoryHost empty;
  EXPECT_EQ(run(empty, {}), 0);
  EXPECT_EQ(empty.mail_log(), std::vector<std::string>{}); // nothing to do, nothing said
}

// ---- The hand-over ------------------------------------------------------------

TEST(ProgramTest, CollectHandsTheWholeBlocksOverExactlyOnce) {
  struct Row {
    const char* name;
    std::string queue;  // MAIL.IN before (empty: none)
    std::string target; // the target's path
    std::optional<std::string> target_before;
    std::string target_after;
  };
  // The rows differ in how the target is reached, but each must end with the 21 bytes of the whole
  // block added once. In the last row MAIL.IN holds 26 bytes: the 5 from the Ctrl-Z on are not
  // handed over, and they go when MAIL.IN is removed.
  const Row rows[] = {
      {"a new target: MAIL.IN moves there", k_old_queue, "/out/mail", std::nullopt, k_old_queue},
      {"an existing target: appended", k_old_queue, "/out/mail", "SP EARLIER\r\n/EX\r\n",
       "SP EARLIER\r\n/EX\r\n" + k_old_queue},
      {"a target on another file system: copied", k_old_queue, "/other/mail", std::nullopt,
       k_old_queue},
      {"a Ctrl-Z tail after the blocks is not handed over", k_old_queue + "\x1A" + "junk",
       "/out/mail", std::nullopt, k_old_queue},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    MemoryHost host;
    host.put("MAIL.IN", row.queue);
    if (row.target_before) {
      host.put_outside(row.target, *row.target_before);
    }
    EXPECT_EQ(run(host, {"--collect", row.target}), 0) << host.errors();
    EXPECT_EQ(host.outside_bytes(row.target), row.target_after);
    EXPECT_FALSE(host.exists("MAIL.IN"));
    EXPECT_FALSE(host.exists(std::string(zorvin::k_handover_file)));
    // The lock must come before any other operation, so that no run can append to MAIL.IN while it
    // is being handed over.
    EXPECT_EQ(host.log().front(), "lock .zorvin.lock");
    EXPECT_EQ(host.open_handles(), 0u);
  }
}

TEST(ProgramTest, CollectWithNothingToCollectLeavesTheTargetUntouched) {
  // A missing MAIL.IN and an empty one count alike: success, no message, and no empty target file
  // created.
  for (std::optional<std::string> queue :
       {std::optional<std::string>{}, std::optional<std::string>{""}}) {
    MemoryHost host;
    if (queue) {
      host.put("MAIL.IN", *queue);
    }
    EXPECT_EQ(run(host, {"--collect", "/out/mail"}), 0);
    EXPECT_FALSE(host.exists_outside("/out/mail"));
    EXPECT_EQ(host.errors(), "");
  }
}

TEST(ProgramTest, CollectRefusesHalfABlock) {
  // The second block has no /EX line. The whole block before it is held back as well: both files
  // must keep their bytes, so that a later collect can take everything.
  MemoryHost host;
  host.put("MAIL.IN", k_old_queue + "SP NEW\r\nHalf");
  host.put_outside("/out/mail", "before");
  EXPECT_EQ(run(host, {"--collect", "/out/mail"}), 1);
  EXPECT_EQ(host.errors(), "zorvin: Permission denied (70): MAIL.IN (in /spool)\n"
                           "zorvin: MAIL.IN does not end with a whole block: nothing was handed "
                           "over\n");
  EXPECT_EQ(host.outside_bytes("/out/mail"), "before");
  EXPECT_EQ(host.bytes("MAIL.IN"), k_old_queue + "SP NEW\r\nHalf");
}

TEST(ProgramTest, CollectFirstPutsRightWhatAnInterruptedRunLeft) {
  MemoryHost host;
  host.put("D_SERV01.IN", k_request);
  host.put("MAIL.IN", k_old_queue);
  // Killed right after its first write to MAIL.IN.
  MemoryHost clean;
  clean.put("D_SERV01.IN", k_request);
  clean.put("MAIL.IN", k_old_queue);
  run(clean, {});
  std::uint64_t first_write = 0;
  // Finds the write's position in the log, counted from 0. The operation at index i is number i +
  // 1, so killing after first_write + 1 operations lets this write happen and stops the run right
  // behind it.
  while (clean.log()[first_write] != "write MAIL.IN") {
    ++first_write;
  }
  host.kill_after(first_write + 1);
  EXPECT_THROW(run(host, {}), zorvin::testing::Killed);
  host.restart();
  // Without a journal there would be nothing to put right, and the checks below would prove
  // nothing about recovery.
  ASSERT_TRUE(host.exists(std::string(zorvin::k_journal_file)));
  EXPECT_EQ(run(host, {"--collect", "/out/mail"}), 0);
  EXPECT_EQ(host.outside_bytes("/out/mail"), k_old_queue); // not the half-written blocks
  // The interrupted run had not committed, so its request must survive for the next ordinary run;
  // collecting does not serve it.
  EXPECT_TRUE(host.exists("D_SERV01.IN"));
}

TEST(ProgramTest, AHandOverKilledAtAnyMomentHappensExactlyOnce) {
  auto lay_out = [](MemoryHost& host) {
    host.put("MAIL.IN", k_old_queue);
    host.put_outside("/out/mail", "SP EARLIER\r\n/EX\r\n");
  };
  MemoryHost clean;
  lay_out(clean);
  ASSERT_EQ(run(clean, {"--collect", "/out/mail"}), 0);
  // The bound is strict because a run allowed all its operations would finish, and the expected
  // Killed would never be thrown. Each kill point gets a fresh host, so no state carries over from
  // one to the next.
  for (std::uint64_t after = 1; after < clean.operation_count(); ++after) {
    SCOPED_TRACE(after);
    MemoryHost host;
    lay_out(host);
    host.kill_after(after);
    EXPECT_THROW(run(host, {"--collect", "/out/mail"}), zorvin::testing::Killed);
    host.restart();
    // Status 0 is right whether the first attempt had already handed the block over or not, since
    // having nothing to collect is a success too. The target's bytes then decide: a lost block
    // would leave it short, a repeated one would show twice.
    EXPECT_EQ(run(host, {"--collect", "/out/mail"}), 0) << host.errors();
    EXPECT_EQ(host.outside_bytes("/out/mail"), "SP EARLIER\r\n/EX\r\n" + k_old_queue);
    EXPECT_FALSE(host.exists("MAIL.IN"));
    EXPECT_FALSE(host.exists(std::string(zorvin::k_handover_file)));
  }
}

} // namespace
