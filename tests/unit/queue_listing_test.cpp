// --queue: the queue listing, on the in-memory host.
#include "program/commands.h"

#include "memory_host.h"
#include "program/program.h"
#include "spool/handover.h"
#include "spool/names.h"
#include "spool/queue_journal.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

using zorvin::program_main;
using zorvin::testing::MemoryHost;

namespace {

const std::string k_request =
    "SP ZORVIN <ABC123\r\nBudget\r\nE\r\nA DEF456\r\n-----\r\nRoom 4.\r\n";
const std::string k_old_queue = "SP OLD001\r\nOld\r\n/EX\r\n";

int run(MemoryHost& host, std::vector<std::string> arguments) {
  return program_main(host, arguments);
}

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

// A directory with one file of each kind the listing tells apart.
void lay_out_waiting_files(MemoryHost& host) {
  host.put("D_SERV01.IN", k_request, 1'799'999'000);
  host.put("W_SERV02.IN", "SP PAXTEL <ABC123\r\nMeeting notes\r\nText\r\n", 1'799'999'100);
  host.put("D_SERV03.IN", "SP ZORVIN <PQR678\r\nLunch\r\nEnglish\r\n", 1'799'999'200);
  host.put("D_SERV04.IN", "Hello\r\n", 1'799'999'300);
  host.put("D_SERV05.IN", "SP ZORVIN <ABC123\nLF only\n", 1'799'999'400);
  host.put("D_SERV06.IN", "", 1'799'999'500);
  host.put("X_SERV07.IN", k_request, 1'799'999'600);
  host.put("D_SERV001.IN", k_request, 1'799'999'700);
  host.put_entry("d_serv08.in", zorvin::EntryKind::symlink);
  host.put("ZORVIN.TXT", "E,Staff\r\nDEF456\r\nGHI789\r\n");
  host.put("MAIL.IN", k_old_queue);
  host.put("ANEXO.2SA", "left over");
}

TEST(QueueListingTest, SaysWhatEachRunWillDoAndChangesNothing) {
  MemoryHost host;
  lay_out_waiting_files(host);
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
    for (const char* change : {"write ", "remove ", "touch ", "hold ", "truncate ", "sync"}) {
      EXPECT_NE(entry.rfind(change, 0), 0u) << entry;
    }
  }
  EXPECT_EQ(host.mail_log(), std::vector<std::string>{});
}

TEST(QueueListingTest, ForAProgramNamesTheNextRequest) {
  MemoryHost host;
  lay_out_waiting_files(host);
  host.set_lock_held_elsewhere(true);
  EXPECT_EQ(run(host, {"--queue", "--json"}), 0);
  const std::string& json = host.console();
  EXPECT_NE(json.find("\"run_in_progress\":true"), std::string::npos);
  EXPECT_NE(json.find("\"next\":\"D_SERV01.IN\""), std::string::npos);
  EXPECT_NE(json.find("\"queue\":{\"exists\":true,\"size\":21,\"blocks\":1,\"whole\":true}"),
            std::string::npos);
  // The run then handles the request the listing named.
  MemoryHost again;
  lay_out_waiting_files(again);
  EXPECT_EQ(run(again, {}), 0);
  EXPECT_FALSE(again.exists("D_SERV01.IN"));
  EXPECT_TRUE(again.exists("W_SERV02.IN"));
}

} // namespace

// What stops runs, or changes what they do with a request, is told; where
// every run fails, no request is marked next.
TEST(QueueListingTest, TellsWhatStopsOrChangesTheNextRuns) {
  const std::string k_poison = k_request + std::string(32'767, 'x') + "\r\n";
  struct Row {
    const char* name;
    std::function<void(MemoryHost&)> lay_out;
    std::string said; // in the text listing
    bool next;        // D_SERV01.IN is marked next
  };
  auto open_record = [](MemoryHost& host) {
    // Killed after its first write to MAIL.IN.
    MemoryHost clean;
    clean.put("D_SERV01.IN", k_request, 100);
    clean.put("MAIL.IN", k_old_queue);
    zorvin::program_main(clean, std::vector<std::string>{});
    std::uint64_t write = 0;
    while (clean.log()[write] != "write MAIL.IN") {
      ++write;
    }
    host.kill_after(write + 1);
    EXPECT_THROW(zorvin::program_main(host, std::vector<std::string>{}), zorvin::testing::Killed);
    host.restart();
  };
  const Row rows[] = {
      {"a FIFO under the hand-over record's name",
       [](MemoryHost& host) { host.put_entry(".zorvin.collect", zorvin::EntryKind::fifo); },
       ".zorvin.collect is a FIFO: every run and every hand-over fails until it is removed", false},
      {"a hand-over record left",
       [](MemoryHost& host) { host.put(".zorvin.collect", "zorvin collect\n"); },
       "an interrupted hand-over left its record .zorvin.collect: the next run or --collect "
       "puts it right first",
       true},
      {"hold is a plain file",
       [&](MemoryHost& host) {
         host.put("hold", "x");
         host.put("D_SERV01.IN", k_poison, 100);
       },
       "holds a line of 32,767 bytes or more, and cannot be held (the hold directory is a plain "
       "file): each run that meets it moves it behind the others",
       true},
      {"hold not writable",
       [&](MemoryHost& host) {
         host.make_directory("hold");
         host.set_hold_writable(false);
       },
       "a request that can never be sent cannot be held (Permission denied): it goes behind "
       "the others instead",
       true},
      {"an interrupted run, MAIL.IN as it recorded", open_record,
       "an interrupted run had begun to queue D_SERV01.IN: the next run first puts MAIL.IN "
       "back as it was, and the request waits",
       true},
      {"an interrupted run, MAIL.IN replaced since",
       [&](MemoryHost& host) {
         open_record(host);
         host.put("MAIL.IN", host.bytes("MAIL.IN"));
       },
       "an interrupted run may have queued D_SERV01.IN already (MAIL.IN is not the file it was "
       "writing): the next run holds it",
       false},
      {"a run at work, paused",
       [&](MemoryHost& host) {
         open_record(host);
         host.set_lock_held_elsewhere(true);
       },
       "the run that holds the directory is queueing D_SERV01.IN now", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    MemoryHost host;
    host.put("D_SERV01.IN", k_request, 100);
    host.put("MAIL.IN", k_old_queue);
    row.lay_out(host);
    EXPECT_EQ(run(host, {"--queue"}), 0);
    const std::string& text = host.console();
    EXPECT_NE(text.find(row.said), std::string::npos) << text;
    EXPECT_EQ(text.find("> D_SERV01.IN") != std::string::npos, row.next) << text;
  }
}
