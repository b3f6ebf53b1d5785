// --queue: the queue listing, on the in-memory host.
#include "program/commands.h"

#include "base/record_text.h"
#include "commit/handover.h"
#include "commit/recovery.h"
#include "listing_schema.h"
#include "memory_host.h"
#include "program/program.h"
#include "program_runs.h"
#include "spool/names.h"

#include "spool/request_ids.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

using zorvin::program_main;
using zorvin::testing::k_old_queue;
using zorvin::testing::k_request;
using zorvin::testing::MemoryHost;
using zorvin::testing::run;

namespace {

// What a directory holds at one moment. Times are kept beside the bytes, so a file touched or
// rewritten with the same content also makes two snapshots differ.
struct Snapshot {
  std::map<std::string, std::string> bytes;
  std::map<std::string, std::int64_t> mtimes;
  bool operator==(const Snapshot&) const = default;
};

Snapshot snapshot(const MemoryHost& host) {
  Snapshot snap;
  for (const std::string& name : host.names()) {
    snap.bytes[name] = host.bytes(name);
    // The optional time is dereferenced without a check, which requires that the host has a time
    // for each name it lists.
    snap.mtimes[name] = *host.mtime_s(name);
  }
  return snap;
}

// A directory with one file of each kind the listing tells apart.
void lay_out_waiting_files(MemoryHost& host) {
  // The times step by 100 seconds up to a clock near 1,800,000,000, which is 2027-01-15 08:00:00
  // UTC. This file is then 1000 seconds old and shows as 16m40s, and the next is 900 seconds old
  // and shows as 15m.
  host.put("D_SERV01.IN", k_request, 1'799'999'000);
  host.put("W_SERV02.IN", "SP PAXTEL <ABC123\r\nMeeting notes\r\nText\r\n", 1'799'999'100);
  // The line after the title is the language. "English" is not accepted there as E is, so the
  // sender is to get an error reply instead of a delivery.
  host.put("D_SERV03.IN", "SP ZORVIN <PQR678\r\nLunch\r\nEnglish\r\n", 1'799'999'200);
  host.put("D_SERV04.IN", "Hello\r\n", 1'799'999'300);
  host.put("D_SERV05.IN", "SP ZORVIN <ABC123\nLF only\n", 1'799'999'400);
  host.put("D_SERV06.IN", "", 1'799'999'500);
  // This file and the next hold a good request, so it is the name alone that keeps runs from them:
  // one begins with X and the other has a base of nine characters.
  host.put("X_SERV07.IN", k_request, 1'799'999'600);
  host.put("D_SERV001.IN", k_request, 1'799'999'700);
  // The link is given no time and counts as dated to the epoch, hence its age of 20833d8h, which
  // is 1,800,000,000 seconds.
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
  // The whole text is compared, so column widths and wording are fixed here too. Waiting files
  // stand oldest first and those never examined come after them: d_serv08.in is last although it
  // shows the greatest age.
  EXPECT_EQ(
      host.console(),
      "zorvin queue in /spool at 2027-01-15 08:00:00 UTC\n"
      "\n"
      "  FILE          ID                SIZE  AGE       WHAT A RUN DOES\n"
      "> D_SERV01.IN   none yet            56  16m40s    multi-send from ABC123, \"Budget\", 1 "
      "recipient\n"
      "  W_SERV02.IN   none yet            40  15m       list request from ABC123, \"Meeting "
      "notes\", to the 2 members\n"
      "  D_SERV03.IN   none yet            35  13m20s    language error reply to PQR678\n"
      "  D_SERV04.IN   -                    7  11m40s    skipped: not a service header\n"
      "  D_SERV05.IN   -                   26  10m       skipped: its lines end in LF alone, not "
      "CR LF\n"
      "  D_SERV06.IN   -                    0  8m20s     skipped: empty\n"
      "  X_SERV07.IN   -                   56  6m40s     never examined: only names beginning "
      "with D or W are requests\n"
      "  D_SERV001.IN  -                   56  5m        never examined: not an 8.3 name: the "
      "directory listing never names it\n"
      "  d_serv08.in   -                    0  20833d8h  never examined: is a symbolic link, not a "
      "plain file\n"
      "(> marks the request the next run handles)\n"
      "(none yet: no run has taken the request yet, and the first that does gives it its id)\n"
      "\n"
      "MAIL.IN: 21 bytes, 1 whole blocks\n"
      "ZORVIN.TXT: language E, 2 members\n"
      "\n"
      "Notes:\n"
      "  left over by the last run, and cleared by the next: ANEXO.2SA\n");
  EXPECT_TRUE(snapshot(host) == before);
  // The snapshots would miss a change that was made and then undone. The host's log would still
  // show it, so no entry may begin with one of these operations.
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
  // The listing must work while a run holds the directory: it reports the run and does not wait or
  // fail.
  host.set_lock_held_elsewhere(true);
  EXPECT_EQ(run(host, {"--queue", "--json"}), 0);
  const std::string& json = host.console();
  EXPECT_NE(json.find("\"run_in_progress\":true"), std::string::npos);
  EXPECT_NE(json.find("\"next\":\"D_SERV01.IN\""), std::string::npos);
  EXPECT_NE(json.find("\"queue\":{\"exists\":true,\"size\":21,\"blocks\":1,\"whole\":true}"),
            std::string::npos);
  // The run then handles the request the listing named.
  MemoryHost again;
  // A second host with the same files is needed, because the lock on the first is held elsewhere.
  // One run handles one request, so D_SERV01.IN goes and W_SERV02.IN stays.
  lay_out_waiting_files(again);
  EXPECT_EQ(run(again, {}), 0);
  EXPECT_FALSE(again.exists("D_SERV01.IN"));
  EXPECT_TRUE(again.exists("W_SERV02.IN"));
}

} // namespace

// What stops runs, or changes what they do with a request, is told; where
// every run fails, no request is marked next.
TEST(QueueListingTest, TellsWhatStopsOrChangesTheNextRuns) {
  // The request is sound up to its last line, which has 32,767 bytes before its CR LF and so just
  // reaches the length that can never be sent.
  const std::string k_poison = k_request + std::string(32'767, 'x') + "\r\n";
  struct Row {
    const char* name;
    std::function<void(MemoryHost&)> lay_out;
    std::string said; // in the text listing
    bool next;        // D_SERV01.IN is marked next
  };
  // Leaves a host as a run leaves it when killed in the middle of queueing. A trial run on another
  // host finds the step to stop at, so the steps need not be counted by hand. Both hosts must
  // start with the same files, or their steps would not line up.
  auto open_record = [](MemoryHost& host) {
    // Killed after its first write to MAIL.IN.
    MemoryHost clean;
    clean.put("D_SERV01.IN", k_request, 100);
    clean.put("MAIL.IN", k_old_queue);
    zorvin::program_main(clean, std::vector<std::string>{});
    std::uint64_t write = 0;
    // The search has no end check: it relies on the trial run having written MAIL.IN.
    while (clean.log()[write] != "write MAIL.IN") {
      ++write;
    }
    // The index counts from zero and kill_after takes a number of steps. If the write were entry 5
    // of the log, the run would be stopped after 6 steps, with that write done.
    host.kill_after(write + 1);
    EXPECT_THROW(zorvin::program_main(host, std::vector<std::string>{}), zorvin::testing::Killed);
    // The host must be restarted before the listing can use it. The files stay as the killed run
    // left them, its record included.
    host.restart();
  };
  // The lambdas that capture by reference need k_poison and open_record, which live in this test
  // as long as the rows do.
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
         // This replaces the ordinary request put by the loop below, so the run has a reason to
         // use hold and meets the plain file in its place.
         host.put("D_SERV01.IN", k_poison, 100);
       },
       "holds a line of 32,767 bytes or more, and cannot be held (the hold directory is a plain "
       "file): each run that meets it moves it behind the others",
       true},
      {"hold not writable",
       [&](MemoryHost& host) {
         host.make_directory("hold");
         // The directory exists here but refuses writes, which is told in other words than a plain
         // file under its name.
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
         // The bytes are the same, but putting them again makes another file. The text expected
         // below turns on MAIL.IN not being the file the run was writing, so equal content does
         // not count as the same file, and no request is marked next.
         host.put("MAIL.IN", host.bytes("MAIL.IN"));
       },
       "an interrupted run may have queued D_SERV01.IN already (MAIL.IN is not the file it was "
       "writing): the next run holds it",
       false},
      {"a drop-off not yet in place",
       [](MemoryHost& host) { host.put(".zorvin.submit.1800000000000000000", k_request); },
       ".zorvin.submit.1800000000000000000 is a drop-off (--submit) not yet in place, or one cut "
       "short: no run reads it; remove it once no --submit is at work",
       true},
      {"a run at work, paused",
       [&](MemoryHost& host) {
         open_record(host);
         // The record is the same as in the interrupted rows. With the lock held it belongs to a
         // run still at work, so it must not be told as an interruption.
         host.set_lock_held_elsewhere(true);
       },
       "the run that holds the directory is queueing D_SERV01.IN now", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    MemoryHost host;
    // The common files go in before the row's own layout, which may then replace them. open_record
    // also depends on these two, since its trial run starts from the same pair.
    host.put("D_SERV01.IN", k_request, 100);
    host.put("MAIL.IN", k_old_queue);
    row.lay_out(host);
    EXPECT_EQ(run(host, {"--queue"}), 0);
    const std::string& text = host.console();
    EXPECT_NE(text.find(row.said), std::string::npos) << text;
    // Comparing the two truth values checks both directions: the mark must appear where it is
    // expected and be absent where it is not.
    EXPECT_EQ(text.find("> D_SERV01.IN") != std::string::npos, row.next) << text;
  }
}

namespace {

// The title holds real escape sequences that would colour a terminal. They must come out as
// visible text in the listing and unchanged in JSON.
const std::string k_poison_title = "Figures \x1b[31mred\x1b[0m";
// Builds a multi-send with two recipients whose last line is too long to be sent. The parts before
// that line come to 71 bytes and the line with its CR LF to 32,769, hence the size 32840 in the
// listing.
std::string poison_request() {
  return "SP ZORVIN <ABC123\r\n" + k_poison_title + "\r\nE\r\nA DEF456\r\nC GHI789\r\n-----\r\n" +
         std::string(32'767, 'x') + "\r\n";
}

// A held request, one that the next run will hold, and one that a run
// moves behind the others (its title shown safe).
void lay_out_held_requests(MemoryHost& host) {
  host.put("D_SERV21.IN", poison_request(), 1'799'996'400);
  // The run comes before the other files are put, so D_SERV21.IN is the one request it can meet.
  // Holding a request makes the run return 1.
  EXPECT_EQ(run(host, {}), 1); // held by the run that meets it
  host.put("D_SERV22.IN", poison_request(), 1'799'996'500);
  host.put_held("W_SERV27.IN.20270115T070000Z", "SP PAXTEL <ABC123\r\nMended?\r\n", 1'799'996'000);
  // No ZORVIN.TXT is laid out here, so a test that adds none sees this list request as one that
  // fails. The bell character in its title tests that control bytes are shown safe.
  host.put("W_SERV23.IN", "SP PAXTEL <ABC123\r\nNotes \x07\r\nText\r\n", 1'799'996'600);
}

} // namespace

// Held requests are in sight: the hold directory's files with the request
// each holds, its size, since when and why; a request the next run will
// hold is shown so, with its own title and recipients; request bytes reach
// the terminal only shown safe.
TEST(QueueListingTest, HeldRequestsAndRequestsToBeHeldAreInSight) {
  MemoryHost host;
  lay_out_held_requests(host);
  // One hour after the run that held D_SERV21.IN. The run took a little time of its own, so the
  // request shows as held for 59 minutes and some seconds, not for 1h.
  host.set_clock(1'800'003'600);
  // The console already has what the run in the layout printed, so just the text from here on is
  // examined.
  std::size_t before = host.console().size();
  EXPECT_EQ(run(host, {"--queue"}), 0);
  const std::string text = host.console().substr(before);
  // The held one has the id the run that held it gave it; the others none yet.
  const zorvin::IdRecord ids = zorvin::read_id_record(host);
  // One id has been given, to the request that the run met. W_SERV27.IN was put into hold directly
  // and shows "-" in place of an id.
  ASSERT_EQ(ids.requests.size(), 1u);
  const std::string& id = ids.requests.front().id;
  EXPECT_NE(
      text.find(
          "> D_SERV22.IN  none yet         32840  1h58m     set aside in hold/: a line of 32,767 "
          "bytes or more can never be sent (multi-send from ABC123, \"Figures "
          "\\x1b[31mred\\x1b[0m\", 2 recipients)\n"),
      std::string::npos)
      << text;
  EXPECT_NE(
      text.find(
          "  W_SERV23.IN  none yet            34  1h56m     list request from ABC123, \"Notes "
          "\\a\", to the list: fails until ZORVIN.TXT is mended, then waits behind "
          "the others\n"),
      std::string::npos)
      << text;
  // The time in a held name need not be the moment of holding: D_SERV21.IN carries 07:00:00, its
  // arrival, though the run held it about an hour later.
  EXPECT_NE(text.find("\nHeld in hold/ (zorvin --release NAME puts one back):\n"
                      "  HELD AS                       REQUEST      ID                SIZE  HELD "
                      "FOR  WHY\n"
                      "  W_SERV27.IN.20270115T070000Z  W_SERV27.IN  -                   28  2h6m "
                      "     no reason was recorded\n"
                      "  D_SERV21.IN.20270115T070000Z  D_SERV21.IN  " +
                      id + "       32840  59m"),
            std::string::npos)
      << text;
  // The seconds of the age depend on how long the run took, so the check skips them and picks up
  // at the "s" that ends them.
  EXPECT_NE(text.find("s    a line of 32,767 bytes or more can never be sent\n"), std::string::npos)
      << text;
  EXPECT_EQ(text.find('\x1b'), std::string::npos);
  EXPECT_EQ(text.find('\x07'), std::string::npos);
  // ZORVIN.TXT matters, since a list request waits.
  EXPECT_NE(text.find("ZORVIN.TXT: not usable (see below)\n"), std::string::npos) << text;
  EXPECT_NE(text.find("  ZORVIN.TXT is missing: list requests wait until it is mended\n"),
            std::string::npos)
      << text;
}

// A held request's note is a file anyone who can write hold/ may write: its
// words reach the terminal only shown safe, so that no escape sequence or
// line end in them can forge a line of the listing.
TEST(QueueListingTest, AHeldRequestsRecordedReasonIsShownSafe) {
  MemoryHost host;
  const std::string held = "D_SERV01.IN.20270115T070000Z";
  host.put_held(held, k_request, 1'799'996'000);
  // The text tries to erase its line, break it and begin one that looks like the mark for the next
  // request.
  const std::string forged = "mended\x1b[2K\r\n> D_SERV09.IN  42  1s  multi-send from EVE666";
  // The note has the name of the held file with a dot before and ".why" after. The reason and the
  // words are stored in hex, so the line end inside the forged words does not break the record,
  // and the note is read as valid.
  host.put_held("." + held + ".why",
                zorvin::framed_record("zorvin hold 1", "reason " + zorvin::hex_of("operator") +
                                                           "\nwords " + zorvin::hex_of(forged) +
                                                           "\n"));
  host.set_clock(1'800'003'600);
  EXPECT_EQ(run(host, {"--queue"}), 0);
  const std::string& text = host.console();
  EXPECT_NE(text.find("  " + held +
                      "  D_SERV01.IN  -                   56  2h6m      mended\\x1b[2K\\r\\n> "
                      "D_SERV09.IN  42  1s  multi-send from EVE666\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find('\x1b'), std::string::npos);
  // The forged words do appear, but inside the line of the held request. What must not exist is a
  // line of its own that begins with them.
  EXPECT_EQ(text.find("\n> D_SERV09.IN"), std::string::npos);
}

// What matters only to a request that waits is told only then; the mark's
// legend only where a request is marked.
TEST(QueueListingTest, SaysOnlyWhatMattersToWhatWaits) {
  MemoryHost host;
  // The one file is no request and will be skipped, so no name is marked and the missing
  // ZORVIN.TXT stops nothing.
  host.put("D_SERV04.IN", "Hello\r\n", 100);
  EXPECT_EQ(run(host, {"--queue"}), 0);
  const std::string& text = host.console();
  EXPECT_EQ(text.find("(> marks"), std::string::npos) << text;
  EXPECT_EQ(text.find("Notes:"), std::string::npos) << text;
  EXPECT_NE(text.find("ZORVIN.TXT: missing; no waiting request needs it\n"), std::string::npos)
      << text;
}

// The JSON listing: schema 2 read back by a JSON reader, its codes and
// moments, the held section, and each request's destinations.
TEST(QueueListingTest, ForAProgramTheListingKeepsItsSchema) {
  MemoryHost host;
  // The held layout has to come first because it makes a run, which must not meet these files.
  // This one also brings a good ZORVIN.TXT, so W_SERV23.IN is now an ordinary request.
  lay_out_held_requests(host);
  lay_out_waiting_files(host);
  host.put("D_SERV11.IN",
           "SP ZORVIN <PQR678\r\nTwo\r\nE\r\nA DEF456,X GHI789\r\nh JKL012\r\n-----\r\nText\r\n",
           1'799'999'050);
  // This is 08:01:40. D_SERV01.IN arrived at 1,799,999,000, which is 07:43:20, so its age is 1100
  // seconds.
  host.set_clock(1'800'000'100);
  EXPECT_EQ(run(host, {"--queue", "--json"}), 0);
  const std::string& json = host.console();
  EXPECT_EQ(zorvin::testing::listing_schema_problems(json), std::vector<std::string>{}) << json;
  std::string error;
  std::optional<zorvin::testing::Json> root = zorvin::testing::JsonReader(json).read(error);
  ASSERT_TRUE(root) << error;
  using zorvin::testing::Json;
  // Finds a file's entry by name. The return type is written out because a deduced one would copy
  // the entry; the reference points into root, which must outlive it. For a missing name the
  // result is that of an absent field, so the comparison that follows fails instead of the lookup.
  auto file = [&](const std::string& name) -> const Json& {
    for (const Json& item : (*root)["files"].items) {
      if (item["name"].text == name) {
        return item;
      }
    }
    return (*root)["no such file"];
  };
  EXPECT_EQ((*root)["time"].text, "2027-01-15T08:01:40Z");
  EXPECT_EQ((*root)["time_epoch"].whole, 1'800'000'100);
  // Every reason and verdict a code; the sentence beside it.
  const std::map<std::string, std::pair<std::string, std::string>> verdicts = {
      {"D_SERV01.IN", {"request", ""}},
      {"D_SERV22.IN", {"hold", "line_too_long"}},
      {"W_SERV23.IN", {"request", ""}},
      {"D_SERV04.IN", {"skipped", "no_service_header"}},
      {"D_SERV05.IN", {"skipped", "lf_line_ends"}},
      {"D_SERV06.IN", {"skipped", "empty"}},
      {"X_SERV07.IN", {"never_examined", "not_d_or_w"}},
      {"D_SERV001.IN", {"never_examined", "not_8_3_name"}},
      {"d_serv08.in", {"never_examined", "not_plain_file"}},
  };
  for (const auto& [name, verdict] : verdicts) {
    SCOPED_TRACE(name);
    EXPECT_EQ(file(name)["verdict"].text, verdict.first);
    EXPECT_EQ(file(name)["reason"].text, verdict.second);
  }
  // The next request is the oldest one, even though the run will hold it and not send it:
  // D_SERV22.IN arrived before W_SERV23.IN and D_SERV01.IN.
  EXPECT_EQ((*root)["next"].text, "D_SERV22.IN");
  EXPECT_EQ(file("D_SERV01.IN")["arrived"].text, "2027-01-15T07:43:20Z");
  EXPECT_EQ(file("D_SERV01.IN")["age_seconds"].whole, 1100);
  // A multi-send's destinations, the sender's copy first, with their kinds.
  const Json& request = file("D_SERV11.IN")["request"];
  EXPECT_EQ(request["service"].text, "multisend");
  EXPECT_EQ(request["answer"].text, "deliver");
  std::vector<std::string> destinations;
  for (const Json& destination : request["destinations"].items) {
    destinations.push_back(destination["kind"].text + " " + destination["address"].text);
  }
  // The order is part of the check: the sender's copy, then the request's own order. The part
  // after the comma gets a kind of its own, and the lower-case h is read as H.
  EXPECT_EQ(destinations, (std::vector<std::string>{"sender PQR678", "A DEF456",
                                                    "comma_part GHI789", "H JKL012"}));
  EXPECT_EQ(request["blocks"].whole, 4);
  // The two counts differ on purpose. There are 4 blocks for the 4 destinations, while the
  // recipients are just A and H: neither the sender's copy nor the part after the comma counts.
  EXPECT_EQ(request["recipients"].whole, 2);
  // The language error reply goes to the sender alone; the list request
  // reaches the list's members, and its title keeps its bytes.
  const Json& reply = file("D_SERV03.IN")["request"];
  EXPECT_EQ(reply["answer"].text, "language_error_reply");
  EXPECT_EQ(reply["recipients"].whole, 1);
  EXPECT_EQ(reply["blocks"].whole, 1);
  const Json& list = file("W_SERV02.IN")["request"];
  EXPECT_EQ(list["service"].text, "list");
  EXPECT_EQ(list["members"].whole, 2);
  EXPECT_EQ(list["recipients"].whole, 2);
  // One block more than the list has members.
  EXPECT_EQ(list["blocks"].whole, 3);
  // Read back from JSON, the title has its escape bytes again, whereas the text listing shows them
  // as \x1b.
  EXPECT_EQ(file("D_SERV22.IN")["request"]["title"].text, k_poison_title);
  // The held section.
  std::vector<std::string> held;
  for (const Json& item : (*root)["held"].items) {
    held.push_back(item["name"].text + " " + item["request"].text + " " + item["reason"].text);
  }
  // W_SERV27.IN comes first because it has been held longer; by name D would come before W. It has
  // no note, so its reason is the code "unknown".
  EXPECT_EQ(held, (std::vector<std::string>{"W_SERV27.IN.20270115T070000Z W_SERV27.IN unknown",
                                            "D_SERV21.IN.20270115T070000Z D_SERV21.IN "
                                            "line_too_long"}));

  // What stops every run is coded as such: no request is next then.
  MemoryHost blocked;
  blocked.put("D_SERV01.IN", k_request);
  // A directory in the place of MAIL.IN leaves runs nowhere to queue. The listing itself still
  // succeeds and returns 0.
  blocked.put_entry("MAIL.IN", zorvin::EntryKind::directory);
  EXPECT_EQ(run(blocked, {"--queue", "--json"}), 0);
  EXPECT_EQ(zorvin::testing::listing_schema_problems(blocked.console()),
            std::vector<std::string>{});
  std::optional<Json> stopped = zorvin::testing::JsonReader(blocked.console()).read(error);
  ASSERT_TRUE(stopped) << error;
  // With no next request the field is null, not an empty string or left out, so a program can tell
  // this from a name.
  EXPECT_TRUE((*stopped)["next"].is(Json::Type::null));
  EXPECT_EQ((*stopped)["notes"].items.size(), 1u);
  EXPECT_EQ((*stopped)["notes"].items[0]["code"].text, "queue_not_plain_file");
  EXPECT_EQ((*stopped)["notes"].items[0]["severity"].text, "critical");
}
