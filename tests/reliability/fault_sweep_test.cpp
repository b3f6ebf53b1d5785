// The fault sweep: for each scenario, every host operation of a clean run is
// made to fail in turn (ENOSPC, EIO, EACCES, and writes that store half their
// bytes first), and every faulted run must be all or nothing: either MAIL.IN
// is byte for byte as it was before the run and the request waits (in place,
// moved behind, or held), or the run committed with every block of the clean
// run and the request is gone. The exit status must match what the run
// wrote, and no handle may be left open.
#include "base/exit_status.h"
#include "commit/journal_record.h"
#include "faults.h"
#include "memory_host.h"
#include "program/services.h"
#include "queue_checks.h"
#include "run/run_driver.h"
#include "scenarios.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <iostream>
#include <map>

namespace zorvin::reliability {

using namespace zorvin::testing;
namespace {

using zorvin::testing::MemoryHost;

constexpr std::string_view k_queue = "MAIL.IN";
constexpr std::array<std::string_view, 3> k_work_files = {"DESTINO.2SA", "MENSAJE.2SA",
                                                          "ANEXO.2SA"};
// Shown for the first few problems only.
constexpr std::size_t k_problems_shown = 20;

// The queue as an earlier run might leave it: one finished block. Scenarios that start with it can
// tell a run that loses or rewrites old text from one that only adds to it.
const std::string k_old_queue = crlf({"SP OLD001", "An earlier message", "/EX"});

const std::string k_multisend_request =
    crlf({"SP ZORVIN <ABC123", "Budget meeting", "E", "A DEF456", "a GHI789@example.org",
          "C JKL012", "I STU901,VWX234", "H MNO345", "-----", "The meeting moves to room 4.",
          "/ex this line is left out", "Regards"});
const std::string k_list_file =
    crlf({"E,Staff list", "DEF456", "GHI789 Smith", "JKL012@example.org"});

// Requests whose copies outgrow the output buffer, so that MAIL.IN is written
// while the fan-out and the distribution still hold their work files.
std::string long_text() {
  // About 3,900 characters in 80 lines, before line ends. One copy is small; the size comes from
  // the number of recipients or members it is copied to.
  std::vector<std::string> lines;
  for (int i = 0; i < 80; ++i) {
    lines.push_back("Line " + std::to_string(i) + " of a text long enough to fill the buffer.");
  }
  return crlf(lines);
}

std::string large_multisend_request() {
  std::vector<std::string> lines = {"SP ZORVIN <ABC123", "Figures", "E"};
  for (int i = 0; i < 40; ++i) {
    lines.push_back("A R" + std::to_string(10000 + i));
  }
  lines.push_back("-----");
  return crlf(lines) + long_text();
}

// A bare "E" with no title, then fifty members, M10000 to M10049.
std::string large_list_file() {
  std::vector<std::string> lines = {"E"};
  for (int i = 0; i < 50; ++i) {
    lines.push_back("M" + std::to_string(10000 + i));
  }
  return crlf(lines);
}

// After its starting files, a scenario names the one request the run is to take (empty if there is
// none), the files that must keep their bytes, and the entries that must keep their kind. Some
// scenarios start without MAIL.IN, so that undoing a run there means leaving no such file.
std::vector<Scenario> scenarios() {
  return {
      {"multisend_delivered",
       {{"D_SERV01.IN", k_multisend_request, 100},
        {"W_SERV02.IN", crlf({"SP ZORVIN <PQR678", "Later", "E", "A DEF456", "-----", "x"}), 200},
        {"ZORVIN.TXT", k_list_file},
        // A queue left with a Ctrl-Z tail: a run that queues nothing puts it back.
        {"MAIL.IN", k_old_queue + "\x1A"}},
       "D_SERV01.IN",
       {"W_SERV02.IN", "ZORVIN.TXT"}},
      {"list_delivered",
       {{"W_SERV03.IN", crlf({"SP PAXTEL <ABC123", "Meeting notes", "First line", "Second line"})},
        {"ZORVIN.TXT", k_list_file}},
       "W_SERV03.IN",
       {"ZORVIN.TXT"}},
      {"bad_language",
       {{"D_SERV02.IN",
         crlf({"SP ZORVIN <PQR678", "Lunch", "English", "A DEF456", "-----", "Lunch at noon?"})},
        {"MAIL.IN", k_old_queue}},
       "D_SERV02.IN",
       {}},
      {"multisend_no_message_text",
       {{"D_SERV05.IN", crlf({"SP ZORVIN <ABC123"})}, {"MAIL.IN", k_old_queue}},
       "D_SERV05.IN",
       {}},
      {"list_no_message_text",
       {{"W_SERV06.IN", crlf({"SP PAXTEL <ABC123"})}, {"ZORVIN.TXT", k_list_file}},
       "W_SERV06.IN",
       {"ZORVIN.TXT"}},
      {"no_requests",
       {{"X_SERV01.IN", crlf({"SP ZORVIN <ABC123", "Never opened"})},
        {"NOTES.TXT", "notes\r\n"},
        {"MAIL.IN", k_old_queue}},
       "",
       {"X_SERV01.IN", "NOTES.TXT"}},
      {"non_request_then_request",
       {{"D_SERV04.IN", crlf({"Hello, is this where requests go?", "Please call me back."}), 100},
        {"W_SERV02.IN", crlf({"SP ZORVIN <PQR678", "Lunch", "F", "C DEF456", "-----", "Midi?"}),
         200}},
       "W_SERV02.IN",
       {"D_SERV04.IN"}},
      {"large_multisend_delivered",
       {{"D_SERV01.IN", large_multisend_request()}, {"MAIL.IN", k_old_queue}},
       "D_SERV01.IN",
       {}},
      {"large_list_delivered",
       {{"W_SERV03.IN", crlf({"SP PAXTEL <ABC123", "Notes"}) + long_text()},
        {"ZORVIN.TXT", large_list_file()}},
       "W_SERV03.IN",
       {"ZORVIN.TXT"}},
      // Links and special files under names a run lists, deletes or skips.
      {"multisend_among_special_entries",
       {{"D_SERV02.IN", k_multisend_request, 100}, {"MAIL.IN", k_old_queue}},
       "D_SERV02.IN",
       {},
       {{"d_serv01.in", EntryKind::symlink},
        {"W_SERV03.IN", EntryKind::fifo},
        {"NOTES.DDR", EntryKind::socket},
        {"old.ddr", EntryKind::directory},
        {"D_SERV04.IN", EntryKind::device}}},
  };
}

// What the clean run did.
struct Reference {
  // Also the last position at which the sweep places a fault.
  std::uint64_t operations = 0;
  std::string queue;
  std::string console;
  std::map<std::string, std::string> files;
  // Bytes written, keyed by operation number. An operation that is not a write has no entry, which
  // is how faults_at knows where a partial write makes sense.
  std::map<std::uint64_t, std::size_t> write_sizes;
};

// Sets the standard for the faulted runs. The checks are EXPECTs because gtest's ASSERTs cannot be
// used in a function that returns a value; after a failure here the sweep still goes on, against a
// doubtful reference.
Reference clean_run(const Scenario& scenario) {
  MemoryHost host;
  load(host, scenario);
  int status = run_main(host, offered_services());
  EXPECT_EQ(status, 0) << host.errors();
  EXPECT_EQ(host.open_handles(), 0u);
  Reference reference;
  reference.operations = host.operation_count();
  reference.queue = host.bytes(std::string(k_queue));
  reference.console = host.console();
  reference.files = files_of(host);
  reference.write_sizes = host.write_sizes();
  if (!scenario.request.empty()) {
    EXPECT_FALSE(host.exists(scenario.request)) << "the clean run does not handle the request";
  }
  return reference;
}

// Everything wrong with one faulted run; empty when nothing is.
std::string check_faulted_run(const Scenario& scenario, const Reference& reference,
                              const MemoryHost::Fault& fault, int& status) {
  // A new host with the same starting files for each fault, so that operation numbers mean the
  // same as in the clean run up to the point of failure.
  MemoryHost host;
  load(host, scenario);
  host.add_fault(fault);
  status = run_main(host, offered_services());
  std::string problems;
  auto problem = [&](const std::string& text) { problems += "\n    " + text; };

  if (std::string wrong = status_problem(status, host.console(), host.errors()); !wrong.empty()) {
    problem(wrong + "; console \"" + host.console() + "\" errors \"" + host.errors() + "\"");
  }
  // rfind from position 0 can match only at the start, so this is a prefix test: a faulted run may
  // stop printing early, or print nothing, but may not print anything different apart from its
  // fatal report.
  if (reference.console.rfind(without_fatal_report(host.console()), 0) != 0) {
    problem("console is no part of the clean run's console");
  }
  // A fault that did not fire would make the run a second clean one and prove nothing.
  if (!unfired_faults(host).empty()) {
    problem("the run ended before the failing operation");
  }
  if (host.open_handles() != 0) {
    problem(std::to_string(host.open_handles()) + " handles left open");
  }
  std::string queue = host.bytes(std::string(k_queue));
  // Existence counts as well as bytes: an empty MAIL.IN left where there was none is a change.
  bool queue_before = host.exists(std::string(k_queue)) == scenario.has(k_queue) &&
                      queue == scenario.bytes_of(k_queue);
  bool queue_after = queue == reference.queue;
  if (!scenario.request.empty()) {
    // Waiting in place means the same name and the same bytes; a request found under its name with
    // other bytes falls through to the last check of this block.
    bool waits = host.exists(scenario.request) &&
                 host.bytes(scenario.request) == scenario.bytes_of(scenario.request);
    bool held = !host.held().empty();
    if ((waits || held) && !queue_before) {
      problem("the request waits but MAIL.IN is not as it was: \"" + queue + "\"");
    }
    if (!waits && !held && !queue_after) {
      problem("the request is gone but MAIL.IN lacks its blocks: \"" + queue + "\"");
    }
    if (!waits && !held && host.exists(scenario.request)) {
      problem("the request file was changed");
    }
  } else if (!queue_before) {
    problem("MAIL.IN changed in a run that handles no request");
  }
  // Queue unchanged and request still under its name: the run was undone, so no record may stay
  // open. A missing journal is passed as nullopt.
  if (queue_before && !scenario.request.empty() && host.exists(scenario.request) &&
      record_left_open(host.exists(".zorvin.journal") ? std::optional(host.bytes(".zorvin.journal"))
                                                      : std::nullopt)) {
    problem("a journal record is left open by a run that was undone");
  }
  for (const std::string& name : scenario.untouched) {
    if (!host.exists(name) || host.bytes(name) != scenario.bytes_of(name)) {
      problem(name + " was changed");
    }
  }
  for (const auto& [name, kind] : scenario.others) {
    if (host.entry_kind(name) != kind) {
      problem(name + ", not a plain file, was touched");
    }
  }
  // Only this status promises that the clean-up was completed; work files left under another
  // status are not counted as a problem here.
  if (status == k_exit_failure) {
    for (std::string_view work_file : k_work_files) {
      if (host.exists(std::string(work_file))) {
        problem(std::string(work_file) + " is left after the clean-up completed");
      }
    }
  }
  std::map<std::string, std::string> left = files_of(host);
  if (host.exists(std::string(k_journal_file))) {
    // Open, it is harmless only when the run had committed: its request is
    // gone from its name, and the next run finishes the work.
    std::optional<JournalRecord> record = current_record(host.bytes(std::string(k_journal_file)));
    // An open record is wrong if the first member is still under its own name and nothing is under
    // its sent name: the request has not moved, yet the journal says there is work to finish.
    if (record && !record->done && host.exists(record->members[0].name) &&
        !host.exists(sent_name(*record, 0))) {
      problem("a journal is left open while its request waits");
    }
    // The file under the sent name is left out of the comparison below, whether the record is open
    // or done, so a run that committed but could not remove it may still end normally.
    if (record) {
      left.erase(sent_name(*record, 0));
    }
  }
  if (status == k_exit_success && left != reference.files) {
    problem("a run ending normally left other files than the clean run");
  }
  return problems;
}

// Three faults for an operation, five for a write of two bytes or more. A write of 4096 bytes also
// fails after storing 2048, once with ENOSPC and once with EIO; half of a one-byte write would be
// 0, the same as the plain fault.
std::vector<MemoryHost::Fault> faults_at(std::uint64_t at, const Reference& reference) {
  std::vector<MemoryHost::Fault> faults;
  for (int error : {ENOSPC, EIO, EACCES}) {
    faults.push_back(zorvin::testing::fault_at(at, error));
  }
  auto write = reference.write_sizes.find(at);
  if (write != reference.write_sizes.end() && write->second >= 2) {
    for (int error : {ENOSPC, EIO}) {
      faults.push_back(zorvin::testing::fault_at(at, error, write->second / 2));
    }
  }
  return faults;
}

class FaultSweep : public ::testing::TestWithParam<Scenario> {};

TEST_P(FaultSweep, EveryFailingOperationEndsInANamedState) {
  const Scenario& scenario = GetParam();
  Reference reference = clean_run(scenario);
  // With no operations the loop below would not run and the test would pass without checking
  // anything.
  ASSERT_GT(reference.operations, 0u);

  std::size_t runs = 0;
  std::map<int, std::size_t> statuses;
  std::vector<std::string> problems;
  // Operations are numbered from 1, so the last one is included.
  for (std::uint64_t at = 1; at <= reference.operations; ++at) {
    for (const MemoryHost::Fault& fault : faults_at(at, reference)) {
      ++runs;
      int status = -1;
      std::string found = check_faulted_run(scenario, reference, fault, status);
      ++statuses[status];
      // Problems are gathered rather than asserted one by one, so that one bad fault does not hide
      // the rest of the sweep.
      if (!found.empty()) {
        problems.push_back("operation " + std::to_string(at) + " errno " +
                           std::to_string(fault.error) + " partial " +
                           std::to_string(fault.partial) + ":" + found);
      }
    }
  }
  // Indexing the map gives 0 for a status that did not occur. A status other than these three is
  // not printed, and shows only as counts that add up to less than the number of runs.
  std::cout << "[ sweep    ] " << scenario.name << ": " << reference.operations << " operations, "
            << runs << " faulted runs (exit 0: " << statuses[0] << ", 1: " << statuses[1]
            << ", 255: " << statuses[255] << ")\n";
  RecordProperty("faulted_runs", static_cast<int>(runs));
  EXPECT_TRUE(problems.empty()) << problems.size() << " faulted runs went wrong:\n"
                                << first_problems(problems, k_problems_shown);
}

// Each scenario becomes a test of its own, so a failed assertion in one does not stop the others.
// ValuesIn copies the vector, so the temporary need not outlive the call.
INSTANTIATE_TEST_SUITE_P(Scenarios, FaultSweep, ::testing::ValuesIn(scenarios()), scenario_name);

} // namespace
} // namespace zorvin::reliability
