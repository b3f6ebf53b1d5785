// The power-cut sweep: for each scenario, the power is cut after every host
// operation of a run in turn (every unflushed byte and directory change lost,
// or each file keeping a torn prefix of its unflushed bytes), or the process
// is killed there (the files left as they are), and then the program is run
// again until a run handles no request. Whatever the moment, every request
// must be handled exactly once: the directory must end exactly as it does
// when nothing goes wrong (MAIL.IN byte for byte, whole blocks only, nothing
// else changed). A second cut in the middle of the recovery itself is swept
// too. The hand-over (--collect) is swept the same way, with a second
// collector writing to its file between the cut and the recovery.
#include "commit/journal_record.h"
#include "memory_host.h"
#include "program/commands.h"
#include "program/services.h"
#include "queue_checks.h"
#include "run/run_driver.h"
#include "scenarios.h"
#include "spool/names.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <iostream>
#include <map>
#include <mutex>
#include <set>
#include <thread>

namespace zorvin::reliability {

using namespace zorvin::testing;
namespace {

constexpr std::size_t k_problems_shown = 10;
const std::string k_old_queue = crlf({"SP OLD001", "An earlier message", "/EX"});

std::vector<Scenario> scenarios() {
  const std::string later = sample_multisend("LAT001", 3);
  return {
      {"multisend_of_2000",
       {{"D_SERV01.IN", sample_multisend("ABC123", 2000), 100},
        {"D_SERV02.IN", later, 200},
        {"MAIL.IN", k_old_queue}}},
      {"list_of_1000",
       {{"W_SERV01.IN", crlf({"SP PAXTEL <ABC123", "Meeting notes"}) + sample_text(20), 100},
        {"ZORVIN.TXT", sample_list(1000)},
        {"MAIL.IN", k_old_queue}}},
      {"language_error_reply",
       {{"D_SERV01.IN", crlf({"SP ZORVIN <PQR678", "Lunch", "English", "A DEF456", "-----", "?"}),
         100},
        {"D_SERV02.IN", later, 200},
        {"MAIL.IN", k_old_queue}}},
      {"no_message_text",
       {{"D_SERV01.IN", crlf({"SP ZORVIN <ABC123"}), 100},
        {"D_SERV02.IN", later, 200},
        {"MAIL.IN", k_old_queue}}},
      {"queue_with_ctrl_z_tail",
       {{"D_SERV01.IN", sample_multisend("ABC123", 12), 100},
        {"MAIL.IN", k_old_queue + "\x1A" + "stale bytes after the end"}}},
      {"queue_the_run_creates", {{"D_SERV01.IN", sample_multisend("ABC123", 12), 100}}},
      // Drains, in batches of two: a batch of several committed by its
      // record, and the last, of one, by its request's move.
      {"drain_of_five",
       {{"D_SERV01.IN", sample_multisend("ABC123", 3), 100},
        {"D_SERV02.IN", crlf({"SP ZORVIN <PQR678", "Lunch", "English", "A DEF456", "-----", "?"}),
         200},
        {"W_SERV03.IN", crlf({"SP PAXTEL <ABC123", "Notes"}) + sample_text(3), 300},
        {"D_SERV04.IN", crlf({"SP ZORVIN <ABC123"}), 400},
        {"D_SERV05.IN", later, 500},
        {"ZORVIN.TXT", sample_list(5)},
        {"MAIL.IN", k_old_queue + "\x1A"}},
       {},
       {},
       {},
       Serve::drain},
      {"drain_that_creates_the_queue",
       {{"D_SERV01.IN", sample_multisend("ABC123", 2), 100},
        {"D_SERV02.IN", crlf({"SP ZORVIN <ABC123"}), 200},
        {"D_SERV03.IN", later, 300}},
       {},
       {},
       {},
       Serve::drain},
  };
}

// Runs until a run handles no request; the problem, empty when none.
std::string drain(MemoryHost& host) {
  for (int run = 0; run < 10; ++run) {
    std::set<std::string> before;
    for (const std::string& name : host.names()) {
      before.insert(name);
    }
    int status = run_main(host, offered_services());
    if (status != 0) {
      return "a run after the cut ended with " + std::to_string(status) + ": " + host.errors();
    }
    bool handled = false;
    for (const std::string& name : before) {
      handled = handled ||
                (name.find(".IN") != std::string::npos && name != "MAIL.IN" && !host.exists(name));
    }
    if (!handled) {
      return {};
    }
  }
  return "the queue does not drain";
}

struct Reference {
  std::uint64_t operations = 0; // of the first run
  std::map<std::string, std::string> files;
};

Reference reference_of(const Scenario& scenario) {
  MemoryHost host;
  load(host, scenario);
  Reference reference;
  EXPECT_EQ(serve(host, scenario), 0) << host.errors();
  reference.operations = host.operation_count();
  EXPECT_EQ(drain(host), "");
  reference.files = files_of(host, HeldToo::yes);
  return reference;
}

// The power cut: every unflushed change lost; each file keeping a torn
// prefix of its unflushed bytes; each file's length reaching the disk before
// its bytes; the disk coming back under another device number; or every
// file flush having made the file's own names durable and no other entry, as
// btrfs's log does. Or the process killed, the files left as they are.
enum class Event {
  power_clean,
  power_torn,
  power_sizes_first,
  power_new_device,
  power_names_with_files,
  kill
};
constexpr Event k_power_cuts[] = {Event::power_clean, Event::power_torn, Event::power_sizes_first,
                                  Event::power_new_device, Event::power_names_with_files};
constexpr Event k_events[] = {Event::power_clean,
                              Event::power_torn,
                              Event::power_sizes_first,
                              Event::power_new_device,
                              Event::power_names_with_files,
                              Event::kill};

MemoryHost::Cut cut_of(Event event) {
  return event == Event::power_torn          ? MemoryHost::Cut::torn
         : event == Event::power_sizes_first ? MemoryHost::Cut::sizes_first
                                             : MemoryHost::Cut::clean;
}

// What the directory held when the machine came back: for the figures.
enum class Found { no_journal, torn_journal, uncommitted, committed };

struct Trial {
  std::uint64_t after = 0;
  Event event = Event::power_clean;
  // A second cut, after this many operations of the first run after the
  // restart (0: none).
  std::uint64_t again_after = 0;
};

struct TrialResult {
  std::string problem;
  Found found = Found::no_journal;
};

Found what_is_found(const MemoryHost& host) {
  if (!host.exists(std::string(k_journal_file))) {
    return Found::no_journal;
  }
  std::optional<JournalRecord> record = current_record(host.bytes(std::string(k_journal_file)));
  if (!record) {
    return Found::torn_journal;
  }
  if (record->done) {
    return Found::no_journal;
  }
  if (record->members.size() > 1) {
    return record->served ? Found::committed : Found::uncommitted;
  }
  return host.exists(record->members[0].name) ? Found::uncommitted : Found::committed;
}

// Interrupts the run that is about to come after operation after, and brings
// the machine back.
void interrupt(MemoryHost& host, std::uint64_t after, Event event, const Scenario& scenario) {
  host.set_device_numbers(event == Event::power_new_device
                              ? MemoryHost::DeviceNumbers::new_at_power_cut
                              : MemoryHost::DeviceNumbers::kept);
  host.set_names_at_file_flush(event == Event::power_names_with_files);
  if (event == Event::kill) {
    host.kill_after(after);
  } else {
    host.cut_power_after(after, cut_of(event));
  }
  try {
    serve(host, scenario);
  } catch (const PowerCut&) {
  } catch (const Killed&) {
  }
  if (!host.is_down() && event != Event::kill) {
    // The run ended first: the power goes right after it.
    host.cut_power_now(cut_of(event));
  }
  host.restart();
}

TrialResult run_trial(const Scenario& scenario, const Reference& reference, const Trial& trial) {
  MemoryHost host;
  load(host, scenario);
  interrupt(host, trial.after, trial.event, scenario);
  TrialResult result;
  result.found = what_is_found(host);
  if (trial.again_after != 0) {
    std::uint64_t base = host.operation_count();
    interrupt(host, base + trial.again_after, trial.event, scenario);
  }
  result.problem = drain(host);
  if (result.problem.empty()) {
    std::map<std::string, std::string> files = files_of(host, HeldToo::yes);
    if (files != reference.files) {
      std::string queue = host.bytes("MAIL.IN");
      auto expected = reference.files.find("MAIL.IN");
      bool queue_right =
          expected == reference.files.end() ? !host.exists("MAIL.IN") : queue == expected->second;
      std::string which;
      for (const auto& [name, bytes] : files) {
        auto other = reference.files.find(name);
        if (other == reference.files.end() || other->second != bytes) {
          which += " " + name;
        }
      }
      for (const auto& [name, bytes] : reference.files) {
        if (files.count(name) == 0) {
          which += " -" + name;
        }
      }
      result.problem = queue_right ? "other files than a run without the cut leaves:" + which
                                   : "MAIL.IN is not the queue of a run without the cut (" +
                                         std::to_string(block_ends(queue).size()) + " blocks)";
    }
  }
  if (host.open_handles() != 0) {
    result.problem += " handles left open";
  }
  return result;
}

// Runs the trials on every core; the results in trial order.
std::vector<TrialResult> run_trials(const Scenario& scenario, const Reference& reference,
                                    const std::vector<Trial>& trials) {
  std::vector<TrialResult> results(trials.size());
  std::atomic<std::size_t> next{0};
  auto worker = [&] {
    for (std::size_t i = next++; i < trials.size(); i = next++) {
      results[i] = run_trial(scenario, reference, trials[i]);
    }
  };
  std::vector<std::thread> threads;
  unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  for (unsigned i = 0; i < cores; ++i) {
    threads.emplace_back(worker);
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  return results;
}

const char* event_name(Event event) {
  switch (event) {
  case Event::power_clean:
    return "clean cut";
  case Event::power_torn:
    return "torn cut";
  case Event::power_sizes_first:
    return "cut with sizes first";
  case Event::power_new_device:
    return "cut and a new device number";
  case Event::power_names_with_files:
    return "cut with names flushed with their files";
  case Event::kill:
    break;
  }
  return "kill";
}

class PowerCutSweep : public ::testing::TestWithParam<Scenario> {};

TEST_P(PowerCutSweep, EveryRequestIsHandledExactlyOnceWhateverTheMoment) {
  const Scenario& scenario = GetParam();
  Reference reference = reference_of(scenario);
  ASSERT_GT(reference.operations, 0u);

  std::vector<Trial> trials;
  for (Event event : k_events) {
    for (std::uint64_t after = 1; after <= reference.operations; ++after) {
      trials.push_back({after, event, 0});
    }
  }
  std::vector<TrialResult> results = run_trials(scenario, reference, trials);

  // Then a second cut at every operation of the recovery, after first cuts
  // that leave a journal behind: early, in the middle and after the commit.
  std::vector<std::uint64_t> with_journal;
  for (std::size_t i = 0; i < trials.size(); ++i) {
    if (trials[i].event == Event::power_clean && results[i].found != Found::no_journal &&
        results[i].found != Found::torn_journal) {
      with_journal.push_back(trials[i].after);
    }
  }
  std::vector<Trial> second;
  if (!with_journal.empty()) {
    std::set<std::uint64_t> picked = {with_journal.front(), with_journal[with_journal.size() / 2],
                                      with_journal.back()};
    for (std::uint64_t after : picked) {
      for (Event event : k_power_cuts) {
        for (std::uint64_t again = 1; again <= 24; ++again) {
          second.push_back({after, event, again});
        }
      }
    }
  }
  std::vector<TrialResult> second_results = run_trials(scenario, reference, second);

  std::map<Found, std::size_t> found;
  std::vector<std::string> problems;
  auto note = [&](const Trial& trial, const TrialResult& result) {
    if (!result.problem.empty()) {
      problems.push_back(
          std::string(event_name(trial.event)) + " after operation " + std::to_string(trial.after) +
          (trial.again_after ? " and again after " + std::to_string(trial.again_after)
                             : std::string()) +
          ": " + result.problem);
    }
  };
  for (std::size_t i = 0; i < trials.size(); ++i) {
    ++found[results[i].found];
    note(trials[i], results[i]);
  }
  for (std::size_t i = 0; i < second.size(); ++i) {
    note(second[i], second_results[i]);
  }
  std::cout << "[ power    ] " << scenario.name << ": " << reference.operations << " operations, "
            << trials.size() << " cuts and kills (found: no journal " << found[Found::no_journal]
            << ", torn journal " << found[Found::torn_journal] << ", uncommitted "
            << found[Found::uncommitted] << ", committed " << found[Found::committed] << "), "
            << second.size() << " second cuts during the recovery\n";
  EXPECT_TRUE(problems.empty()) << problems.size() << " trials went wrong:\n"
                                << first_problems(problems, k_problems_shown);
}

INSTANTIATE_TEST_SUITE_P(Scenarios, PowerCutSweep, ::testing::ValuesIn(scenarios()), scenario_name);

// The hand-over sweep: spool A's --collect into an outbox that holds blocks
// already, or into a new one (MAIL.IN moved there, the move's two halves
// durable apart as btrfs's log allows), is cut at every operation (the power,
// in each way, or a kill). Then spool B's hand-over appends its blocks to the
// same outbox, as its own --collect does (only after a whole block, or into
// a new outbox), A's recovery runs (a run, then a --collect), and B collects
// again when it was refused. Every block of both spools must be in the outbox
// exactly once, MAIL.IN and the record gone: a power cut alone leaves the
// operator nothing to do.
const std::string k_outbox = "/out/mail";
const std::string k_earlier = crlf({"SP EARLIER", "Collected before", "/EX"});
const std::string k_theirs = crlf({"SP B00001", "From spool B", "/EX", "SP B00002", "Also", "/EX"});

struct HandoverScenario {
  std::string name;
  std::string queue;   // A's MAIL.IN
  std::string whole;   // its whole blocks
  std::string earlier; // what the outbox holds before (empty: there is none)
};

void PrintTo(const HandoverScenario& scenario, std::ostream* out) {
  *out << scenario.name;
}

std::vector<HandoverScenario> handover_scenarios() {
  std::string large;
  for (int i = 0; large.size() < 300 * 1024; ++i) {
    large += crlf({"SP R" + std::to_string(10000 + i)}) + sample_text(12) + crlf({"/EX"});
  }
  const std::string blocks = k_old_queue + crlf({"SP NEW001", "Newer", "/EX"});
  return {{"a_few_blocks", blocks, blocks, k_earlier},
          {"blocks_and_a_ctrl_z_tail", blocks + "\x1A" + "stale", blocks, k_earlier},
          {"more_than_a_piece", large, large, k_earlier},
          {"moved_to_a_new_outbox", blocks, blocks, ""},
          {"appended_to_a_new_outbox", blocks + "\x1A", blocks, ""}};
}

// Spool B's hand-over, as its --collect makes it; false when it refuses an
// outbox that does not end with a whole block.
bool spool_b_collects(MemoryHost& host) {
  if (!host.exists_outside(k_outbox)) {
    host.put_outside(k_outbox, k_theirs);
    return true;
  }
  std::string outbox = host.outside_bytes(k_outbox);
  if (!outbox.empty() && !outbox.ends_with("\r\n/EX\r\n")) {
    return false;
  }
  host.append_outside(k_outbox, k_theirs);
  return true;
}

class HandoverPowerCutSweep : public ::testing::TestWithParam<HandoverScenario> {};

TEST_P(HandoverPowerCutSweep, EveryBlockOfBothSpoolsReachesTheOutboxOnce) {
  const HandoverScenario& scenario = GetParam();
  auto lay_out = [&](MemoryHost& host) {
    host.set_rename_halves(true);
    host.put("MAIL.IN", scenario.queue);
    if (!scenario.earlier.empty()) {
      host.put_outside(k_outbox, scenario.earlier);
    }
  };
  std::uint64_t operations = 0;
  {
    MemoryHost clean;
    lay_out(clean);
    ASSERT_EQ(collect_main(clean, k_outbox), 0) << clean.errors();
    operations = clean.operation_count();
  }
  std::vector<std::string> problems;
  for (Event event : k_events) {
    for (std::uint64_t after = 1; after <= operations; ++after) {
      MemoryHost host;
      lay_out(host);
      host.set_device_numbers(event == Event::power_new_device
                                  ? MemoryHost::DeviceNumbers::new_at_power_cut
                                  : MemoryHost::DeviceNumbers::kept);
      host.set_names_at_file_flush(event == Event::power_names_with_files);
      if (event == Event::kill) {
        host.kill_after(after);
      } else {
        host.cut_power_after(after, cut_of(event));
      }
      try {
        collect_main(host, k_outbox);
      } catch (const PowerCut&) {
      } catch (const Killed&) {
      }
      if (!host.is_down() && event != Event::kill) {
        host.cut_power_now(cut_of(event));
      }
      host.restart();
      bool theirs = spool_b_collects(host);
      std::string problem;
      if (int status = run_main(host, offered_services()); status != 0) {
        problem =
            "the run after the cut ended with " + std::to_string(status) + ": " + host.errors();
      }
      int status = collect_main(host, k_outbox);
      theirs = theirs || spool_b_collects(host);
      const std::string outbox = host.outside_bytes(k_outbox);
      if (!problem.empty()) {
      } else if (status != 0) {
        problem = "the --collect after the cut ended with " + std::to_string(status) + ": " +
                  host.errors();
      } else if (host.exists("MAIL.IN") || host.exists(std::string(k_handover_file)) || !theirs ||
                 (outbox != scenario.earlier + scenario.whole + k_theirs &&
                  outbox != scenario.earlier + k_theirs + scenario.whole)) {
        problem = "the outbox does not hold every block of both spools once (" +
                  std::to_string(block_ends(outbox).size()) + " blocks" +
                  (host.exists("MAIL.IN") ? ", MAIL.IN left" : "") +
                  (host.exists(std::string(k_handover_file)) ? ", the record left" : "") + ")";
      }
      if (host.open_handles() != 0) {
        problem += " handles left open";
      }
      if (!problem.empty()) {
        problems.push_back(std::string(event_name(event)) + " after operation " +
                           std::to_string(after) + ": " + problem);
      }
    }
  }
  std::cout << "[ power    ] hand-over of " << scenario.name << ": " << operations
            << " operations, " << std::size(k_events) * operations << " cuts and kills\n";
  EXPECT_TRUE(problems.empty()) << problems.size() << " trials went wrong:\n"
                                << first_problems(problems, k_problems_shown);
}

INSTANTIATE_TEST_SUITE_P(Scenarios, HandoverPowerCutSweep,
                         ::testing::ValuesIn(handover_scenarios()),
                         [](const ::testing::TestParamInfo<HandoverScenario>& param) {
                           return param.param.name;
                         });

} // namespace
} // namespace zorvin::reliability
