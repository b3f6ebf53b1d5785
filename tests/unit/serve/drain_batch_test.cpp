// A drain's batch is runs composed of a run's steps: over the drain's view,
// or over listings of their own where runs take their listing from another
// interpreter. Either way a drain leaves what consecutive runs leave (names
// that differ only in letter case, an interpreter that lists nothing, a
// request that cannot be opened tried once), a request that changed since
// its batch began waits for the next batch, a batch cut short in its
// commit is finished before the next drain looks at the spool, and the
// drain's exit status and its closing line say what became of its
// requests.
#include "id_lines.h"
#include "serve/drain_batch.h"

#include "dos/command_interpreter.h"
#include "faults.h"
#include "memory_host.h"
#include "program/services.h"
#include "queue_checks.h"
#include "serve/drain.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <map>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

using zorvin::testing::fault_on;
using zorvin::testing::HostOp;
using zorvin::testing::MemoryHost;
using zorvin::testing::without_ids;

namespace {

using Lines = std::vector<std::string>;

const std::string k_request = zorvin::testing::sample_multisend("ABC123", 2);
const std::string k_list_request = "SP PAXTEL <DEF456\r\nNotes\r\nText\r\n";
const std::string k_poison = "SP ZORVIN <ABC123\r\n" + std::string(32'767, 'x') + "\r\n";
const std::string k_no_text = "SP ZORVIN <ABC123\r\n";

struct Spool {
  const char* name;
  std::vector<std::pair<std::string, std::string>> files; // oldest first
  int runs;                                               // consecutive runs to compare with
  // Also where the runs take their listing from an interpreter. (A drain
  // whose runs list for themselves tries a file that is no request again
  // and again: it never ends.)
  bool interpreter_too = true;
};

// Twelve names, each under four spellings, each file a request of its own.
std::vector<std::pair<std::string, std::string>> many_twins() {
  std::vector<std::pair<std::string, std::string>> files;
  for (int n = 10; n < 22; ++n) {
    const std::string number = std::to_string(n);
    for (const std::string& name : {"D_SERV" + number + ".IN", "d_serv" + number + ".in",
                                    "D_Serv" + number + ".IN", "d_SERV" + number + ".in"}) {
      files.emplace_back(
          name, zorvin::testing::sample_multisend("S" + std::to_string(10000 + files.size()), 1));
    }
  }
  return files;
}

const Spool k_spools[] = {
    {"requests, and files that are none",
     {{"D_SERV01.IN", k_request},
      {"X_SERV02.IN", k_request},
      {"D_SERV03.IN", "no service header\r\n"},
      {"W_SERV04.IN", k_list_request},
      {"ZORVIN.TXT", "E\r\nMEMBER1\r\nMEMBER2\r\n"}},
     3},
    // A run opens the spelling the listing's name stands for (the exact
    // one, else the first in byte order), so each run serves another.
    {"four names that differ only in letter case",
     {{"d_serv01.in", zorvin::testing::sample_multisend("AAA111", 1)},
      {"D_SERV01.IN", zorvin::testing::sample_multisend("BBB222", 1)},
      {"d_SERV01.in", zorvin::testing::sample_multisend("CCC333", 1)},
      {"D_Serv01.IN", zorvin::testing::sample_multisend("DDD444", 1)},
      {"w_serv02.in", zorvin::testing::sample_multisend("EEE555", 1)},
      {"W_SERV02.IN", zorvin::testing::sample_multisend("FFF666", 1)}},
     7},
    {"forty-eight names, twelve under four spellings each", many_twins(), 49},
    {"a spelling that is no request hides the others",
     {{"d_serv01.in", k_request}, {"D_SERV01.IN", "no service header\r\n"}},
     2},
    {"a spelling that fails for good, then one that fails for a while",
     {{"D_SERV01.IN", k_poison},
      {"d_serv01.in", k_request},
      {"W_SERV02.IN", k_list_request},
      {"w_serv02.in", k_list_request}},
     3},
    {"a request that can never be sent, then another",
     {{"D_SERV01.IN", k_poison}, {"D_SERV02.IN", k_request}},
     3},
    {"a list request that waits for its list file, then another",
     {{"W_SERV01.IN", k_list_request}, {"D_SERV02.IN", k_request}},
     2},
    {"a request without message text, then another",
     {{"D_SERV01.IN", k_no_text}, {"D_SERV02.IN", k_request}},
     3},
};

// An interpreter that lists the files as the built-in one does.
void use_an_interpreter(MemoryHost& host) {
  host.set_environment("COMSPEC", "C:\\COMMAND.COM");
  host.on_program = [](MemoryHost& h, const std::string&, const Lines& arguments) {
    zorvin::DosDirectory directory(h);
    zorvin::run_builtin_command(h, directory, arguments.at(1));
    return 0;
  };
}

void lay_out(MemoryHost& host, const Spool& spool, bool interpreter) {
  host.set_log_socket(true);
  std::int64_t mtime_s = 100;
  for (const auto& [name, bytes] : spool.files) {
    host.put(name, bytes, mtime_s += 10);
  }
  if (interpreter) {
    use_an_interpreter(host);
  }
}

// What a spool holds for people to see: every file but the hidden ones, and
// what is held.
std::map<std::string, std::string> left_in(const MemoryHost& host) {
  std::map<std::string, std::string> files;
  for (const std::string& name : host.names()) {
    if (!name.starts_with(".")) {
      files[name] = host.bytes(name);
    }
  }
  for (const std::string& held : host.held()) {
    files[held] = host.held_bytes(held.substr(held.find('/') + 1));
  }
  return files;
}

Lines sorted(Lines lines) {
  std::sort(lines.begin(), lines.end());
  return lines;
}

// The drain's closing line, which no run writes.
bool is_summary(const std::string& line) {
  return line.find("drained /spool in ") != std::string::npos;
}

Lines without_summary(Lines lines) {
  lines.erase(std::remove_if(lines.begin(), lines.end(), is_summary), lines.end());
  return lines;
}

std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

TEST(DrainBatchTest, ABatchLeavesWhatConsecutiveRunsLeave) {
  for (bool interpreter : {false, true}) {
    for (const Spool& spool : k_spools) {
      if (interpreter && !spool.interpreter_too) {
        continue;
      }
      SCOPED_TRACE(std::string(spool.name) + (interpreter ? ", listed by COMSPEC" : ""));
      MemoryHost runs;
      lay_out(runs, spool, interpreter);
      for (int run = 0; run < spool.runs; ++run) {
        zorvin::run_main(runs, zorvin::offered_services());
      }
      MemoryHost drained;
      lay_out(drained, spool, interpreter);
      zorvin::DrainSettings settings;
      settings.batch_requests = 2;
      zorvin::drain_main(drained, zorvin::offered_services(), settings);
      EXPECT_EQ(left_in(drained), left_in(runs));
      EXPECT_EQ(drained.errors(), runs.errors());
      EXPECT_EQ(drained.console(), runs.console());
      // A drain tells the files its runs passed over at its end, and then
      // what became of everything.
      EXPECT_EQ(sorted(without_ids(without_summary(drained.mail_log()))),
                sorted(without_ids(runs.mail_log())));
      EXPECT_EQ(drained.open_handles(), 0u);
    }
  }
}

// The count of the first operation whose log entry begins with entry in a
// drain of the spool laid out.
std::uint64_t drain_operation(const std::function<void(MemoryHost&)>& lay_out_spool,
                              const std::string& entry,
                              const zorvin::DrainSettings& settings = {}) {
  MemoryHost host;
  lay_out_spool(host);
  zorvin::drain_main(host, zorvin::offered_services(), settings);
  const Lines& log = host.log();
  for (std::size_t i = 0; i < log.size(); ++i) {
    if (log[i].starts_with(entry)) {
      return i + 1;
    }
  }
  ADD_FAILURE() << "no operation " << entry;
  return 0;
}

// Two requests, the second from GHI789.
void lay_out_two(MemoryHost& host) {
  host.put("D_SERV01.IN", k_request, 100);
  host.put("D_SERV02.IN", zorvin::testing::sample_multisend("GHI789", 1), 110);
}

TEST(DrainBatchTest, ARequestThatChangedSinceItsBatchBeganWaitsForTheNext) {
  // Written to again after the drain listed it, before its run opens it:
  // not the file the batch planned.
  const std::uint64_t open = drain_operation(lay_out_two, "open D_SERV01.IN");
  MemoryHost host;
  lay_out_two(host);
  host.at_operation(open, [](MemoryHost& h) { h.append("D_SERV01.IN", "More.\r\n"); });
  EXPECT_EQ(zorvin::drain_main(host, zorvin::offered_services(), zorvin::DrainSettings{}), 0);
  EXPECT_EQ(host.errors(), "");
  EXPECT_EQ(host.names(), (Lines{".zorvin.ids", ".zorvin.journal", ".zorvin.lock", "MAIL.IN"}));
  // Served once, as it stands now, after the other.
  const std::string queue = host.bytes("MAIL.IN");
  EXPECT_EQ(zorvin::testing::block_ends(queue).size(), 3u + 2u);
  EXPECT_LT(queue.find("SP GHI789"), queue.find("SP ABC123"));
  EXPECT_NE(queue.find("More."), std::string::npos);
}

TEST(DrainBatchTest, TheExitStatusSaysTheWorstOfWhatBecameOfTheRequests) {
  struct Row {
    const char* name;
    std::string request;
    std::vector<MemoryHost::Fault> faults;
    int status;
  };
  const Row rows[] = {
      {"every request served", k_request, {}, 0},
      {"one can never be sent: held", k_poison, {}, 65},
      {"one failed on its own file: it waits",
       k_request,
       {fault_on(HostOp::read, "D_SERV02.IN", EIO)},
       75},
      {"one waits for the list file", k_list_request, {}, 78},
      {"MAIL.IN cannot be written", k_request, {fault_on(HostOp::write, "MAIL.IN", ENOSPC)}, 78},
      {"the hold fails and the request goes behind",
       k_poison,
       {fault_on(HostOp::rename, "D_SERV02.IN", EACCES)},
       75},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    MemoryHost host;
    host.set_log_socket(true);
    host.put("D_SERV01.IN", k_request, 100);
    host.put("D_SERV02.IN", row.request, 110);
    for (const MemoryHost::Fault& fault : row.faults) {
      host.add_fault(fault);
    }
    EXPECT_EQ(zorvin::drain_main(host, zorvin::offered_services(), zorvin::DrainSettings{}),
              row.status)
        << host.errors();
    EXPECT_EQ(zorvin::testing::unfired_faults(host), "");
  }
}

TEST(DrainBatchTest, AStopEndsTheDrainAfterItsBatchWithTheRestWaiting) {
  auto lay_out_spool = [](MemoryHost& host) {
    host.put("D_SERV01.IN", k_request, 100);
    host.put("D_SERV02.IN", k_request, 110);
  };
  const std::uint64_t open = drain_operation(lay_out_spool, "open D_SERV02.IN");
  MemoryHost host;
  lay_out_spool(host);
  host.stop_at(open, SIGTERM);
  zorvin::DrainSettings settings;
  settings.batch_requests = 1;
  EXPECT_EQ(zorvin::drain_main(host, zorvin::offered_services(), settings), 75);
  EXPECT_FALSE(host.exists("D_SERV01.IN"));
  EXPECT_EQ(host.bytes("D_SERV02.IN"), k_request);
  EXPECT_EQ(zorvin::testing::block_ends(host.bytes("MAIL.IN")).size(), 3u);
}

// A spool that fails every run before it takes a request (a work file's
// name taken by a FIFO) needs the operator: the drain says so and ends,
// rather than trying the same request for ever.
TEST(DrainBatchTest, ASpoolThatFailsEveryRunBeforeItsRequestEndsTheDrain) {
  for (const char* comspec : {"", "COMMAND.COM"}) {
    SCOPED_TRACE(comspec);
    MemoryHost host;
    if (*comspec != '\0') {
      host.set_environment("COMSPEC", comspec);
    }
    host.put_entry("DESTINO.2SA", zorvin::EntryKind::fifo);
    host.put("D_SERV01.IN", k_request, 100);
    host.stop_at(20'000, SIGTERM); // one that goes on for ever is stopped here
    EXPECT_EQ(zorvin::drain_main(host, zorvin::offered_services(), zorvin::DrainSettings{}), 78);
    EXPECT_LT(host.operation_count(), 20'000u);
    EXPECT_EQ(host.bytes("D_SERV01.IN"), k_request);
  }
}

// A file that something else left under a private name of the commit: the
// batch cannot commit under it, and then no request may wait with its
// blocks queued, neither when the drain ends nor after the runs that come
// next, for a reader of MAIL.IN would send them, and a run again.
TEST(DrainBatchTest, AFileUnderAPrivateNameLeavesNoRequestWaitingWithItsBlocksQueued) {
  auto check = [](const MemoryHost& host, const char* when) {
    SCOPED_TRACE(when);
    const std::string queue = host.bytes("MAIL.IN");
    // A copy to the sender and one to each recipient.
    for (auto [name, sender, blocks] :
         {std::tuple{"D_SERV02.IN", "ABC123", 3}, std::tuple{"D_SERV03.IN", "DEF456", 4}}) {
      std::size_t queued = 0;
      for (std::size_t at = queue.find(std::string("from ") + sender); at != std::string::npos;
           at = queue.find(std::string("from ") + sender, at + 1)) {
        ++queued;
      }
      EXPECT_EQ(queued, host.exists(name) ? 0u : static_cast<std::size_t>(blocks)) << name;
    }
  };
  for (const char* taken : {".zorvin.sent.0", ".zorvin.sent.1"}) {
    SCOPED_TRACE(taken);
    MemoryHost host;
    // The first waits for its list file: the batch goes on without it.
    host.put("D_SERV01.IN", k_list_request, 90);
    host.put("D_SERV02.IN", zorvin::testing::sample_multisend("ABC123", 2), 100);
    host.put("D_SERV03.IN", zorvin::testing::sample_multisend("DEF456", 3), 110);
    host.put(taken, "left by something else\r\n");
    zorvin::drain_main(host, zorvin::offered_services(), zorvin::DrainSettings{});
    check(host, "after the drain");
    for (int run = 0; run < 3; ++run) {
      zorvin::run_main(host, zorvin::offered_services());
    }
    check(host, "after the runs");
    EXPECT_EQ(host.bytes(taken), "left by something else\r\n");
  }
}

// Another drain, a watch or the operator removes a request between the
// drain's scan and its look at the file: the drain takes it for served
// elsewhere and says nothing; a spool that cannot be listed is told with
// the system's own reason.
TEST(DrainBatchTest, AFileGoneSinceTheScanIsNoFailureAndAListingFailureIsToldAsItIs) {
  const std::uint64_t look = drain_operation(lay_out_two, "info D_SERV02.IN");
  MemoryHost host;
  lay_out_two(host);
  host.at_operation(look, [](MemoryHost& h) { h.remove_file(zorvin::k_here, "D_SERV02.IN"); });
  EXPECT_EQ(zorvin::drain_main(host, zorvin::offered_services(), zorvin::DrainSettings{}), 0);
  EXPECT_EQ(host.errors(), "");
  EXPECT_FALSE(host.exists("D_SERV01.IN"));
  EXPECT_EQ(zorvin::testing::block_ends(host.bytes("MAIL.IN")).size(), 3u);

  MemoryHost unlisted;
  lay_out_two(unlisted);
  unlisted.add_fault(fault_on(HostOp::list, "", EIO));
  EXPECT_EQ(zorvin::drain_main(unlisted, zorvin::offered_services(), zorvin::DrainSettings{}), 78);
  EXPECT_NE(unlisted.errors().find(": Input/output error (in /spool)\n"), std::string::npos)
      << unlisted.errors();
  EXPECT_EQ(unlisted.errors().find("Permission denied"), std::string::npos) << unlisted.errors();
}

// The interpreter of the runs' listing lists no request: a run finds
// nothing to do and ends at once, and so does the drain.
TEST(DrainBatchTest, AnInterpreterThatListsNoRequestEndsTheDrainAsItEndsARun) {
  auto lay_out_spool = [](MemoryHost& host) {
    host.put("D_SERV01.IN", k_request, 100);
    host.set_environment("COMSPEC", "C:\\COMMAND.COM");
    host.on_program = [starts = 0](MemoryHost& h, const std::string&, const Lines&) mutable {
      if (++starts > 20) {
        throw std::runtime_error("the drain starts the interpreter again and again");
      }
      zorvin::DosDirectory directory(h);
      zorvin::run_builtin_command(h, directory, "DIR NOTHING.XYZ>CX2SA.DIR");
      return 0;
    };
  };
  MemoryHost runs;
  lay_out_spool(runs);
  EXPECT_EQ(zorvin::run_main(runs, zorvin::offered_services()), 0);
  MemoryHost drained;
  lay_out_spool(drained);
  EXPECT_EQ(zorvin::drain_main(drained, zorvin::offered_services(), zorvin::DrainSettings{}), 0);
  EXPECT_EQ(left_in(drained), left_in(runs));
  EXPECT_EQ(drained.errors(), runs.errors());
}

// A file the runs list and cannot open fails every run that meets it first;
// a drain meets it once, and serves the others.
TEST(DrainBatchTest, ARequestThatCannotBeOpenedIsTriedOnce) {
  MemoryHost host;
  host.put("D_SERV01.IN", k_request, 100);
  host.put("D_SERV02.IN", zorvin::testing::sample_multisend("GHI789", 1), 110);
  host.add_fault(fault_on(HostOp::open, "D_SERV01.IN", EACCES));
  EXPECT_EQ(zorvin::drain_main(host, zorvin::offered_services(), zorvin::DrainSettings{}), 75);
  EXPECT_EQ(occurrences(host.errors(), "Permission denied"), 1u) << host.errors();
  EXPECT_TRUE(host.exists("D_SERV01.IN"));
  EXPECT_FALSE(host.exists("D_SERV02.IN"));
}

// Killed once the commit record was written, before all its requests were
// removed: the next drain finishes the batch first, and only then looks at
// the spool, so it finds nothing missing.
TEST(DrainBatchTest, ADrainKilledInItsCommitIsFinishedBeforeTheNextOneLooks) {
  auto lay_out_spool = [](MemoryHost& host) {
    for (int i = 1; i <= 3; ++i) {
      host.put("D_SERV0" + std::to_string(i) + ".IN",
               zorvin::testing::sample_multisend("ABC12" + std::to_string(i), 2), 100 + i);
    }
  };
  // The three in one batch, however long its runs take on the double's
  // clock.
  zorvin::DrainSettings one_batch;
  one_batch.batch_ns = std::int64_t{1} << 62;
  const std::uint64_t move = drain_operation(lay_out_spool, "rename D_SERV02.IN", one_batch);
  MemoryHost host;
  lay_out_spool(host);
  host.kill_after(move);
  EXPECT_THROW(zorvin::drain_main(host, zorvin::offered_services(), one_batch),
               zorvin::testing::Killed);
  host.restart();
  ASSERT_TRUE(host.exists("D_SERV03.IN")) << "killed after the batch's last removal";
  const std::size_t said = host.errors().size();
  EXPECT_EQ(zorvin::drain_main(host, zorvin::offered_services(), one_batch), 0);
  EXPECT_EQ(host.errors().substr(said), "");
  EXPECT_EQ(host.names(), (Lines{".zorvin.journal", ".zorvin.lock", "MAIL.IN"}));
  EXPECT_EQ(zorvin::testing::block_ends(host.bytes("MAIL.IN")).size(), 9u);
}

// With -v a file passed over is told once however many runs meet it, and
// the drain ends with one line: how long it took and what became of every
// file, as the tally counts them.
TEST(DrainBatchTest, VerboseTellsAFilePassedOverOnceAndTheDrainsSummary) {
  MemoryHost host;
  host.set_log_socket(true);
  host.put("D_SERV01.IN", k_request, 100);
  host.put("D_SERV02.IN", "no service header\r\n", 110);
  host.put("D_SERV03.IN", k_poison, 120);
  host.put("D_SERV04.IN", zorvin::testing::sample_multisend("GHI789", 1), 130);
  host.put("D_SERV05.IN", k_request, 140);
  host.add_fault(fault_on(HostOp::read, "D_SERV05.IN", EIO));
  zorvin::DrainSettings settings;
  settings.run.verbose = true;
  settings.batch_requests = 2;
  EXPECT_EQ(zorvin::drain_main(host, zorvin::offered_services(), settings), 65);
  EXPECT_EQ(occurrences(host.errors(), "D_SERV02.IN skipped: not a service header\n"), 1u)
      << host.errors();
  const std::string tail = host.errors().substr(host.errors().rfind("zorvin: drained /spool in "));
  EXPECT_TRUE(tail.ends_with(" s: 2 served, 1 held, 1 waiting for a retry, 1 skipped\n")) << tail;
  ASSERT_FALSE(host.mail_log().empty());
  EXPECT_EQ("zorvin: " + host.mail_log().back().substr(std::string("info: ").size()) + "\n", tail);
}

} // namespace
