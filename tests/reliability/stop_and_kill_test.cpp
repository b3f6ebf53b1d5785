// Runs of the real program stopped (SIGTERM, SIGHUP), interrupted (SIGINT) or
// killed (SIGKILL) at moments spread over a long list distribution and a long
// multi-send fan-out, with small requests waiting behind, each followed by a
// drain. A stopped run puts MAIL.IN back byte for byte and leaves its request
// behind the waiting ones; an interrupted run goes on as if nothing had come;
// a killed run is put right by the next one. Whatever the moment, the drain
// ends with every request's blocks in MAIL.IN exactly once and the directory
// as a clean drain leaves it. A request that grows while a run reads it is
// left for a later run, which serves it whole.
//
// A moment is picked by a delay, or by a step the run has reached (its journal
// made, the commit mark written, the request removed); it never decides the
// outcome: every check is on what the run did, as its exit status, its
// standard error, the files and the kernel's account of the entries it
// created, wrote and removed tell it.
#include "commit/journal_record.h"
#include "memory_host.h"
#include "program/services.h"
#include "queue_checks.h"
#include "real_runs.h"
#include "run/run_driver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zorvin::reliability {

using namespace zorvin::testing;
namespace {

using Clock = std::chrono::steady_clock;
using Change = DirectoryWatch::Change;

constexpr std::int64_t k_arrival = 1'700'000'000;
constexpr int k_list_members = 20'000;
constexpr int k_fan_out = 1'500;
constexpr std::size_t k_most_drain_runs = 12;
constexpr auto k_run_deadline = std::chrono::seconds(60);
const std::string k_journal(k_journal_file);
const std::string k_old_queue = crlf({"SP OLD001", "An earlier message", "/EX"});
// What a run that ends early may leave for the next run to make again: the
// lock file, the listing and the candidate list.
// Files a run may leave that were not there before: the lock, the listing
// files, the journal once made (its record closed: checked apart), and the
// memory of the files told passed over (its marks hold identities) and the
// record of the requests' ids (which hold times and identities).
const std::set<std::string> k_scratch = {".zorvin.lock", ".zorvin.journal", ".zorvin.seen",
                                         ".zorvin.ids",  "CX2SA.DIR",       "CX2SA.DDR"};

struct LaidFile {
  std::string name;
  std::string bytes;
  std::int64_t mtime_s = k_arrival;
};

struct Workload {
  std::string name;
  std::vector<LaidFile> files;
  // The requests among the files in arrival order; the first is the long one.
  std::vector<std::string> requests;
};

// A list of 20,000 members for a 40-line message, two small requests behind
// it, a file that is no request, and a queue whose Ctrl-Z tail the first
// append writes over.
Workload list_workload() {
  return {
      "list",
      {{"ZORVIN.TXT", sample_list(k_list_members)},
       {"D_SERV04.IN", crlf({"Hello, is this where requests go?"}), k_arrival + 50},
       {"W_SERV01.IN", crlf({"SP PAXTEL <ABC123", "Meeting notes"}) + sample_text(40),
        k_arrival + 100},
       {"D_SERV02.IN", sample_multisend("LAT001", 3), k_arrival + 200},
       {"D_SERV03.IN", crlf({"SP ZORVIN <PQR678", "Lunch", "English", "A DEF456", "-----", "?"}),
        k_arrival + 300},
       {"MAIL.IN", k_old_queue + "\x1A" + "stale bytes after the end"}},
      {"W_SERV01.IN", "D_SERV02.IN", "D_SERV03.IN"}};
}

// A multi-send to 1,500 recipients with a 40-line text and two small requests
// behind it; no MAIL.IN, so the first run creates it.
Workload fan_out_workload() {
  return {"fan_out",
          {{"ZORVIN.TXT", crlf({"E,Staff list", "DEF456", "GHI789 Smith", "JKL012"})},
           {"D_SERV01.IN", sample_multisend("ABC123", k_fan_out), k_arrival + 100},
           {"D_SERV02.IN", sample_multisend("LAT001", 3), k_arrival + 200},
           {"W_SERV03.IN", crlf({"SP PAXTEL <XYZ789", "Minutes", "First line", "Second line"}),
            k_arrival + 300}},
          {"D_SERV01.IN", "D_SERV02.IN", "W_SERV03.IN"}};
}

const Workload& workload_named(const std::string& name) {
  static const Workload list = list_workload();
  static const Workload fan_out = fan_out_workload();
  return name == list.name ? list : fan_out;
}

bool is_request(const Workload& workload, const std::string& name) {
  return std::find(workload.requests.begin(), workload.requests.end(), name) !=
         workload.requests.end();
}

// Lays the workload out; with only_request set, of its requests that one alone.
void lay_out(const ScratchDir& dir, const Workload& workload,
             const std::string& only_request = {}) {
  for (const LaidFile& file : workload.files) {
    if (only_request.empty() || !is_request(workload, file.name) || file.name == only_request) {
      write_file(dir.file(file.name), file.bytes);
      set_mtime(dir.file(file.name), file.mtime_s);
    }
  }
}

std::optional<std::string> queue_before(const Workload& workload) {
  for (const LaidFile& file : workload.files) {
    if (file.name == "MAIL.IN") {
      return file.bytes;
    }
  }
  return std::nullopt;
}

const LaidFile& file_of(const Workload& workload, const std::string& name) {
  for (const LaidFile& file : workload.files) {
    if (file.name == name) {
      return file;
    }
  }
  throw std::logic_error("no file " + name);
}

// What handling the request alone (with added bytes at its end) appends to an
// absent MAIL.IN, on the in-memory host.
std::string queued_alone(const Workload& workload, const std::string& request,
                         std::string_view added = {}) {
  MemoryHost host;
  host.put("ZORVIN.TXT", file_of(workload, "ZORVIN.TXT").bytes);
  host.put(request, file_of(workload, request).bytes + std::string(added));
  EXPECT_EQ(run_main(host, offered_services()), 0) << request << ": " << host.errors();
  EXPECT_FALSE(host.exists(request)) << request << " is not handled alone";
  return host.bytes("MAIL.IN");
}

struct Drain {
  std::size_t runs = 0;
  std::string problem;
};

// Runs the program until a run handles no request.
Drain drain(const std::string& directory) {
  Drain result;
  while (result.runs < k_most_drain_runs) {
    std::set<std::string> before = request_files_in(directory);
    ProgramRun run = run_program(directory);
    ++result.runs;
    std::string problem = status_problem(run.status, run.out, run.err);
    if (run.status != 0 || !problem.empty()) {
      result.problem = "run " + std::to_string(result.runs) + " of the drain ended with " +
                       std::to_string(run.status) + ": " + run.err + problem;
      return result;
    }
    if (request_files_in(directory) == before) {
      return result;
    }
  }
  result.problem = "the directory does not drain";
  return result;
}

struct Reference {
  std::string kept;                           // MAIL.IN before, up to where runs append
  std::vector<std::string> blocks;            // each request's blocks, in arrival order
  std::map<std::string, std::string> drained; // every entry after a clean drain
  Clock::duration clean_run{};                // a clean first run, the median of three
};

const Reference& reference_of(const Workload& workload) {
  static std::map<std::string, Reference> references;
  if (auto found = references.find(workload.name); found != references.end()) {
    return found->second;
  }
  Reference reference;
  std::string before = queue_before(workload).value_or("");
  reference.kept = before.substr(0, append_start(before));
  std::string all = reference.kept;
  for (const std::string& request : workload.requests) {
    reference.blocks.push_back(queued_alone(workload, request));
    EXPECT_FALSE(reference.blocks.back().empty()) << request << " queues nothing";
    all += reference.blocks.back();
  }
  std::vector<Clock::duration> times;
  for (int i = 0; i < 3; ++i) {
    ScratchDir dir;
    ScratchDir output;
    lay_out(dir, workload);
    Clock::time_point start = Clock::now();
    int pid = start_program(dir.path(), output.file("out"), output.file("err"));
    std::optional<int> status = wait_program_for(pid, k_run_deadline);
    times.push_back(Clock::now() - start);
    EXPECT_EQ(status, 0) << read_file(output.file("err")).value_or("");
    if (i == 0) {
      EXPECT_EQ(drain(dir.path()).problem, "");
      reference.drained = entries_in(dir.path());
    }
  }
  std::sort(times.begin(), times.end());
  reference.clean_run = times[1];
  EXPECT_TRUE(reference.drained["MAIL.IN"] == all)
      << "a clean drain does not queue each request's blocks once, in arrival order";
  return references.emplace(workload.name, std::move(reference)).first->second;
}

// The requests whose blocks MAIL.IN holds after its earlier bytes, in order
// (their indexes), and what else it holds.
struct Served {
  std::vector<std::size_t> requests;
  std::string problem;
};

Served served_in(const std::optional<std::string>& queue, const Reference& reference) {
  Served served;
  if (!queue) {
    served.problem = "MAIL.IN is absent";
    return served;
  }
  if (queue->compare(0, reference.kept.size(), reference.kept) != 0) {
    served.problem = "MAIL.IN does not begin with what it held before the runs";
    return served;
  }
  std::size_t at = reference.kept.size();
  while (at < queue->size()) {
    std::size_t i = 0;
    while (i < reference.blocks.size() &&
           queue->compare(at, reference.blocks[i].size(), reference.blocks[i]) != 0) {
      ++i;
    }
    if (i == reference.blocks.size()) {
      served.problem =
          "then " + std::to_string(queue->size() - at) + " bytes that are no request's blocks";
      return served;
    }
    served.requests.push_back(i);
    at += reference.blocks[i].size();
  }
  return served;
}

// MAIL.IN told as the requests whose blocks it holds, for a failure message:
// "W_SERV01.IN D_SERV02.IN W_SERV01.IN" shows a request served twice.
std::string queue_story(const std::optional<std::string>& queue, const Workload& workload,
                        const Reference& reference) {
  Served served = served_in(queue, reference);
  std::string story = "MAIL.IN holds after its earlier bytes:";
  for (std::size_t i : served.requests) {
    story += " " + workload.requests[i];
  }
  return served.problem.empty() ? story : story + " " + served.problem;
}

std::string signal_name(int signal) {
  switch (signal) {
  case SIGTERM:
    return "SIGTERM";
  case SIGHUP:
    return "SIGHUP";
  case SIGINT:
    return "SIGINT";
  case SIGKILL:
    return "SIGKILL";
  default:
    return "signal " + std::to_string(signal);
  }
}

// What a signalled run was doing when the signal came, as its outcome shows.
enum class Seen {
  untouched,    // ended by the signal before it touched the directory
  before_queue, // stopped (or killed) before it began on MAIL.IN
  undone,       // stopped while writing: MAIL.IN put back
  torn_journal, // killed while it wrote the journal's record
  uncommitted,  // killed while writing: the record says to put MAIL.IN back
  committed,    // killed in the commit: the request has its private name, or is gone
  journal_gone, // killed after the commit ended: the record closed
  during_run,   // went on to a normal end (SIGINT)
  after_commit, // the stop came once the commit had begun: a normal end
  after_end,    // the run had ended when the signal came
};

const char* seen_text(Seen seen) {
  switch (seen) {
  case Seen::untouched:
    return "ended by the signal before the run touched the directory";
  case Seen::before_queue:
    return "before the queue was touched";
  case Seen::undone:
    return "undone mid-way";
  case Seen::torn_journal:
    return "with the journal's record unfinished";
  case Seen::uncommitted:
    return "with MAIL.IN part written (record open, request in place)";
  case Seen::committed:
    return "in the commit (record open, request under its private name or gone)";
  case Seen::journal_gone:
    return "after the commit, the record closed";
  case Seen::during_run:
    return "during the run";
  case Seen::after_commit:
    return "after the commit had begun";
  case Seen::after_end:
    return "after the run's end";
  }
  return "?";
}

// The first run, signalled after a delay or at a step.
struct FirstRun {
  int status = -1;
  std::string out;
  std::string err;
  bool ended_before_signal = false;
  bool journal_before_signal = false; // the run had begun on MAIL.IN when the signal went
  bool journal_made = false;          // the run began on MAIL.IN at some time
  bool quiet = true;                  // the run created and removed nothing
};

// A moment picked by what the run has done, rather than by a delay.
enum class Step {
  none,
  journal_made,    // it has begun on MAIL.IN
  commit_marked,   // every block is in MAIL.IN and the request has its private name
  request_removed, // the request is deleted
};

const char* step_text(Step step) {
  switch (step) {
  case Step::none:
    return "after a delay";
  case Step::journal_made:
    return "once the journal's record is written";
  case Step::commit_marked:
    return "once the request has its private name";
  case Step::request_removed:
    return "once the request is removed";
  }
  return "?";
}

// The run has written its journal's record: it begins on MAIL.IN.
bool journal_written(const DirectoryWatch& watch) {
  return watch.saw(Change::created, k_journal) || watch.saw(Change::written, k_journal);
}

bool step_reached(const DirectoryWatch& watch, Step step, const std::string& request) {
  switch (step) {
  case Step::journal_made:
    return journal_written(watch);
  case Step::request_removed:
    return watch.saw_beginning(Change::removed, k_sent_prefix);
  case Step::commit_marked:
    return watch.saw_beginning(Change::created, k_sent_prefix) ||
           watch.saw(Change::removed, request);
  case Step::none:
    break;
  }
  return true;
}

// Starts the run and signals it after delay, or at step.
FirstRun run_signalled(const ScratchDir& dir, int signal, Clock::duration delay,
                       Step step = Step::none, const std::string& request = {},
                       const std::vector<int>& blocked = {}) {
  ScratchDir output;
  DirectoryWatch watch(dir.path());
  Clock::time_point start = Clock::now();
  int pid = start_program(dir.path(), output.file("out"), output.file("err"), blocked);
  if (step == Step::none) {
    std::this_thread::sleep_until(start + delay);
  } else {
    Clock::time_point deadline = start + k_run_deadline;
    while (!step_reached(watch, step, request) && !has_ended(pid) && Clock::now() < deadline) {
      watch.gather(std::chrono::milliseconds(1));
    }
  }
  FirstRun run;
  run.ended_before_signal = has_ended(pid);
  watch.gather();
  run.journal_before_signal = journal_written(watch);
  ::kill(pid, signal);
  run.status = wait_program_for(pid, k_run_deadline).value_or(-1);
  watch.gather();
  EXPECT_FALSE(watch.overflowed());
  run.journal_made = journal_written(watch);
  run.quiet = watch.events().empty();
  run.out = read_file(output.file("out")).value_or("");
  run.err = read_errors(output.file("err"));
  return run;
}

struct Context {
  const ScratchDir& dir;
  const Workload& workload;
  const Reference& reference;
  const std::map<std::string, std::string>& before;
  const FirstRun& run;
};

// A run that ended normally has served the first request, and it alone.
Seen check_normal_end(const Context& c, Seen seen) {
  const std::string& first = c.workload.requests[0];
  EXPECT_EQ(c.run.status, 0) << c.run.err;
  EXPECT_EQ(status_problem(c.run.status, c.run.out, c.run.err), "");
  EXPECT_FALSE(read_file(c.dir.file(first))) << first << " is left after a normal end";
  std::optional<std::string> queue = read_file(c.dir.file("MAIL.IN"));
  EXPECT_TRUE(queue == c.reference.kept + c.reference.blocks[0])
      << queue_story(queue, c.workload, c.reference);
  return c.run.ended_before_signal ? Seen::after_end : seen;
}

// Ended by a signal it does not handle before it did anything.
Seen check_untouched(const Context& c) {
  EXPECT_TRUE(c.run.quiet) << "ended by the signal after it had begun its work";
  EXPECT_TRUE(entries_in(c.dir.path()) == c.before) << "the directory changed";
  return Seen::untouched;
}

Seen check_stopped_run(const Context& c, int signal) {
  const FirstRun& run = c.run;
  if (run.status == 128 + signal) {
    return check_untouched(c);
  }
  if (run.status != 1) {
    // A stop that came before the run began on MAIL.IN cannot come too late.
    EXPECT_TRUE(run.journal_before_signal)
        << "the run went on to its end though the stop came before it began on MAIL.IN";
    return check_normal_end(c, Seen::after_commit);
  }
  EXPECT_EQ(status_problem(run.status, run.out, run.err), "");
  EXPECT_EQ(run.err, "zorvin: stopped by " + signal_name(signal) + "\n");
  std::map<std::string, std::string> now = entries_in(c.dir.path());
  for (const auto& [name, bytes] : c.before) {
    auto found = now.find(name);
    EXPECT_TRUE(found != now.end() && found->second == bytes)
        << name << " is not as it was before the stopped run"
        << (name == "MAIL.IN"
                ? ": " +
                      queue_story(found == now.end() ? std::nullopt : std::optional(found->second),
                                  c.workload, c.reference)
                : std::string());
  }
  for (const auto& [name, bytes] : now) {
    EXPECT_TRUE(c.before.count(name) != 0 || k_scratch.count(name) != 0)
        << name << " is left by the stopped run";
  }
  EXPECT_FALSE(record_left_open(read_file(c.dir.file(k_journal))))
      << "the stopped run left its journal's record open";
  if (run.journal_made) {
    const std::string& first = c.workload.requests[0];
    std::int64_t latest = 0;
    for (const std::string& request : c.workload.requests) {
      latest = std::max(latest, file_of(c.workload, request).mtime_s * 1'000'000'000);
    }
    EXPECT_GT(mtime_ns(c.dir.file(first)).value_or(0), latest)
        << first << " is not put behind the requests that wait";
  }
  return run.journal_made ? Seen::undone : Seen::before_queue;
}

Seen check_interrupted_run(const Context& c) {
  if (c.run.status == 128 + SIGINT) {
    return check_untouched(c);
  }
  return check_normal_end(c, Seen::during_run);
}

// A killed run leaves MAIL.IN untouched or whole unless its journal says to
// put it back.
Seen check_killed_run(const Context& c) {
  const FirstRun& run = c.run;
  if (run.status != 128 + SIGKILL) {
    return check_normal_end(c, Seen::after_end);
  }
  if (run.quiet) {
    return check_untouched(c);
  }
  const std::string& first = c.workload.requests[0];
  std::optional<std::string> queue = read_file(c.dir.file("MAIL.IN"));
  std::optional<std::string> request = read_file(c.dir.file(first));
  std::optional<std::string> journal = read_file(c.dir.file(k_journal));
  std::string whole = c.reference.kept + c.reference.blocks[0];
  auto expect_untouched = [&] {
    // A MAIL.IN the run makes is made (empty) before its record is written.
    const bool made_empty = !queue_before(c.workload) && queue == std::string();
    EXPECT_TRUE(queue == queue_before(c.workload) || made_empty)
        << queue_story(queue, c.workload, c.reference);
    EXPECT_EQ(request, file_of(c.workload, first).bytes);
  };
  if (!journal) {
    if (request) {
      EXPECT_FALSE(run.journal_made) << "the journal went, yet the request is there";
      expect_untouched();
      return Seen::before_queue;
    }
    EXPECT_TRUE(queue == whole) << queue_story(queue, c.workload, c.reference);
    return Seen::journal_gone;
  }
  std::optional<JournalRecord> record = current_record(*journal);
  if (!record) {
    expect_untouched(); // MAIL.IN is touched only once the record is flushed
    return Seen::torn_journal;
  }
  EXPECT_EQ(record->members[0].name, first);
  if (record->done) {
    EXPECT_TRUE(queue == whole) << queue_story(queue, c.workload, c.reference);
    return Seen::journal_gone;
  }
  if (!request) {
    EXPECT_TRUE(queue == whole) << "committed: " << queue_story(queue, c.workload, c.reference);
    return Seen::committed;
  }
  EXPECT_EQ(request, file_of(c.workload, first).bytes);
  return Seen::uncommitted;
}

// After the drain: every request's blocks once, in the order given or in any
// order, and the directory as a clean drain leaves it.
void check_drained(const ScratchDir& dir, const Workload& workload, const Reference& reference,
                   const std::optional<std::vector<std::size_t>>& order) {
  std::map<std::string, std::string> now = entries_in(dir.path());
  std::optional<std::string> queue;
  if (auto found = now.find("MAIL.IN"); found != now.end()) {
    queue = found->second;
  }
  Served served = served_in(queue, reference);
  EXPECT_EQ(served.problem, "") << queue_story(queue, workload, reference);
  if (order) {
    EXPECT_EQ(served.requests, *order) << queue_story(queue, workload, reference);
  } else {
    std::vector<std::size_t> each_once(workload.requests.size());
    for (std::size_t i = 0; i < each_once.size(); ++i) {
      each_once[i] = i;
    }
    std::vector<std::size_t> sorted = served.requests;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, each_once) << queue_story(queue, workload, reference);
  }
  for (const auto& [name, bytes] : reference.drained) {
    auto found = now.find(name);
    EXPECT_TRUE(found != now.end()) << name << " is missing after the drain";
    if (found != now.end() && name != "MAIL.IN" && name != k_journal &&
        name != std::string(k_seen_file) && name != std::string(k_ids_file)) {
      EXPECT_TRUE(found->second == bytes) << name << " is not as a clean drain leaves it";
    }
  }
  for (const auto& [name, bytes] : now) {
    EXPECT_TRUE(reference.drained.count(name) != 0) << name << " is left after the drain";
  }
}

// The order the drain serves the requests in: arrival order, or the first
// one last when a stopped run put it behind the others.
std::vector<std::size_t> drain_order(const Workload& workload, bool first_went_behind) {
  std::vector<std::size_t> order;
  for (std::size_t i = first_went_behind ? 1 : 0; i < workload.requests.size(); ++i) {
    order.push_back(i);
  }
  if (first_went_behind) {
    order.push_back(0);
  }
  return order;
}

// What a run signalled at step may have been doing; empty: anything.
std::set<Seen> outcomes_at(Step step, int signal) {
  const bool kill = signal == SIGKILL;
  switch (step) {
  case Step::journal_made:
    if (signal == SIGINT) {
      return {Seen::during_run};
    }
    return kill ? std::set<Seen>{Seen::torn_journal, Seen::uncommitted}
                : std::set<Seen>{Seen::undone};
  case Step::commit_marked:
  case Step::request_removed:
    if (signal == SIGINT) {
      return {Seen::during_run, Seen::after_end};
    }
    return kill ? std::set<Seen>{Seen::committed, Seen::journal_gone, Seen::after_end}
                : std::set<Seen>{Seen::after_commit, Seen::after_end};
  case Step::none:
    break;
  }
  return {};
}

struct SignalCase {
  std::string workload;
  int signal;
  int moments;
};

[[maybe_unused]] void PrintTo(const SignalCase& c, std::ostream* out) {
  *out << c.workload << " " << signal_name(c.signal);
}

class SignalledRun : public ::testing::TestWithParam<SignalCase> {};

TEST_P(SignalledRun, LeavesEveryRequestServedExactlyOnceAfterTheDrain) {
  const SignalCase& param = GetParam();
  const Workload& workload = workload_named(param.workload);
  const Reference& reference = reference_of(workload);
  ASSERT_FALSE(HasFailure());
  const Clock::duration span = reference.clean_run * 5 / 4;

  std::map<Seen, int> seen;
  std::map<int, int> statuses;
  std::string at_steps;
  std::size_t drain_runs = 0;
  std::size_t fewest = k_most_drain_runs;
  std::size_t most = 0;
  const std::vector<Step> steps = {Step::journal_made, Step::commit_marked, Step::request_removed};
  const int trials = param.moments + static_cast<int>(steps.size());
  for (int moment = 0; moment < trials; ++moment) {
    // After a delay, closer together early on where the steps before the queue
    // are short; then at the steps of the commit.
    Step step = moment < param.moments ? Step::none : steps[moment - param.moments];
    double at = std::pow(static_cast<double>(moment) / (param.moments - 1), 1.5);
    auto delay = std::chrono::duration_cast<Clock::duration>(span * at);
    SCOPED_TRACE(
        signal_name(param.signal) + " " +
        (step != Step::none
             ? std::string(step_text(step))
             : "after " +
                   std::to_string(
                       std::chrono::duration_cast<std::chrono::microseconds>(delay).count()) +
                   " us"));
    ScratchDir dir;
    lay_out(dir, workload);
    std::map<std::string, std::string> before = entries_in(dir.path());
    const std::string& first = workload.requests[0];
    FirstRun run = run_signalled(dir, param.signal, delay, step, first);
    ++statuses[run.status];
    Context context{dir, workload, reference, before, run};
    Seen what = param.signal == SIGKILL  ? check_killed_run(context)
                : param.signal == SIGINT ? check_interrupted_run(context)
                                         : check_stopped_run(context, param.signal);
    ++seen[what];
    if (step != Step::none) {
      std::set<Seen> may_be = outcomes_at(step, param.signal);
      EXPECT_TRUE(may_be.empty() || may_be.count(what) != 0) << "the run ended " << seen_text(what);
      at_steps +=
          std::string(at_steps.empty() ? "" : ", ") + step_text(step) + " " + seen_text(what);
    }
    bool went_behind =
        mtime_ns(dir.file(first)).value_or(0) != file_of(workload, first).mtime_s * 1'000'000'000 &&
        read_file(dir.file(first)).has_value();

    Drain rest = drain(dir.path());
    EXPECT_EQ(rest.problem, "");
    drain_runs += rest.runs;
    fewest = std::min(fewest, rest.runs);
    most = std::max(most, rest.runs);
    check_drained(dir, workload, reference, drain_order(workload, went_behind));
    if (HasFailure()) {
      break; // the first trial that went wrong tells enough
    }
  }

  auto ms = [](Clock::duration d) {
    return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
  };
  std::string outcomes;
  for (const auto& [status, count] : statuses) {
    outcomes += (outcomes.empty() ? "" : ", ") + std::string("exit ") + std::to_string(status) +
                " for " + std::to_string(count);
  }
  std::string moments;
  for (const auto& [what, count] : seen) {
    moments += (moments.empty() ? "" : ", ") + std::to_string(count) + " " + seen_text(what);
  }
  std::cout << "[ " << (param.signal == SIGKILL ? "kill    " : "stop    ") << " ] " << workload.name
            << ": " << trials << " " << signal_name(param.signal) << "s, " << param.moments
            << " over 0 to " << ms(span) << " ms (a clean run takes " << ms(reference.clean_run)
            << " ms) and 3 at steps of the run: " << outcomes << "; " << moments << " (" << at_steps
            << "); the drains took " << drain_runs << " runs (" << fewest << " to " << most
            << " each); "
            << (HasFailure() ? "NOT ALL DRAINED EXACTLY ONCE" : "all drained exactly once")
            << std::endl;
}

INSTANTIATE_TEST_SUITE_P(
    Moments, SignalledRun,
    ::testing::Values(SignalCase{"list", SIGTERM, 30}, SignalCase{"fan_out", SIGTERM, 30},
                      SignalCase{"list", SIGHUP, 6}, SignalCase{"fan_out", SIGHUP, 6},
                      SignalCase{"list", SIGINT, 6}, SignalCase{"fan_out", SIGINT, 6},
                      SignalCase{"list", SIGKILL, 30}, SignalCase{"fan_out", SIGKILL, 30}),
    [](const ::testing::TestParamInfo<SignalCase>& param) {
      return param.param.workload + "_" + signal_name(param.param.signal);
    });

// Signals to one run after another, each at its own moment, and then the
// drain: a run that recovers from a kill is stopped or killed in its turn.
struct ChainCase {
  std::string workload;
  std::vector<int> signals;
  int trials;
};

[[maybe_unused]] void PrintTo(const ChainCase& c, std::ostream* out) {
  *out << c.workload;
  for (int signal : c.signals) {
    *out << " " << signal_name(signal);
  }
}

class SignalChain : public ::testing::TestWithParam<ChainCase> {};

TEST_P(SignalChain, LeavesEveryRequestServedExactlyOnceAfterTheDrain) {
  const ChainCase& param = GetParam();
  const Workload& workload = workload_named(param.workload);
  const Reference& reference = reference_of(workload);
  ASSERT_FALSE(HasFailure());
  const auto span_us =
      std::chrono::duration_cast<std::chrono::microseconds>(reference.clean_run * 5 / 4).count();
  std::minstd_rand pick(20'240'601); // a fixed seed: the same moments every time

  std::map<int, int> statuses;
  std::size_t drain_runs = 0;
  for (int trial = 0; trial < param.trials && !HasFailure(); ++trial) {
    ScratchDir dir;
    lay_out(dir, workload);
    std::string moments;
    for (int signal : param.signals) {
      auto delay =
          std::chrono::microseconds(static_cast<std::int64_t>(pick() % 1001) * span_us / 1000);
      moments += " " + signal_name(signal) + " after " + std::to_string(delay.count()) + " us";
      SCOPED_TRACE("trial " + std::to_string(trial) + ":" + moments);
      FirstRun run = run_signalled(dir, signal, delay);
      ++statuses[run.status];
      if (run.status == 128 + signal) {
        EXPECT_TRUE(signal == SIGKILL || run.quiet)
            << "ended by " << signal_name(signal) << " after it had begun its work";
      } else if (run.status == 1) {
        EXPECT_NE(signal, SIGKILL);
        EXPECT_EQ(run.err, "zorvin: stopped by " + signal_name(signal) + "\n");
      } else {
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(status_problem(run.status, run.out, run.err), "");
      }
    }
    SCOPED_TRACE("trial " + std::to_string(trial) + ":" + moments);
    Drain rest = drain(dir.path());
    EXPECT_EQ(rest.problem, "");
    drain_runs += rest.runs;
    check_drained(dir, workload, reference, std::nullopt);
  }

  std::string outcomes;
  for (const auto& [status, count] : statuses) {
    outcomes += (outcomes.empty() ? "" : ", ") + std::string("exit ") + std::to_string(status) +
                " for " + std::to_string(count);
  }
  std::string signals;
  for (int signal : param.signals) {
    signals += (signals.empty() ? "" : ", ") + signal_name(signal);
  }
  std::cout << "[ chain    ] " << workload.name << ": " << param.trials << " times " << signals
            << " to one run after another, each at its own moment from 0 to " << span_us / 1000
            << " ms: " << outcomes << "; the drains took " << drain_runs << " runs; "
            << (HasFailure() ? "NOT ALL DRAINED EXACTLY ONCE" : "all drained exactly once")
            << std::endl;
}

INSTANTIATE_TEST_SUITE_P(
    Moments, SignalChain,
    ::testing::Values(ChainCase{"list", {SIGKILL, SIGTERM, SIGKILL, SIGHUP}, 15},
                      ChainCase{"fan_out", {SIGKILL, SIGKILL, SIGTERM, SIGKILL}, 15}),
    [](const ::testing::TestParamInfo<ChainCase>& param) { return param.param.workload; });

// A parent process may leave signals blocked (a thread that blocked them,
// some job runners): the signals a run handles should reach it all the same.
TEST(BlockedStopSignals, StillStopTheRun) {
  const Workload& workload = workload_named("list");
  const Reference& reference = reference_of(workload);
  ScratchDir dir;
  lay_out(dir, workload);
  std::map<std::string, std::string> before = entries_in(dir.path());
  FirstRun run =
      run_signalled(dir, SIGTERM, {}, Step::journal_made, workload.requests[0], {SIGTERM, SIGHUP});
  EXPECT_EQ(run.status, 1) << "the run was not stopped";
  EXPECT_EQ(check_stopped_run({dir, workload, reference, before, run}, SIGTERM), Seen::undone);
}

void append_to(const std::string& path, std::string_view bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  ASSERT_GE(fd, 0) << path;
  EXPECT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  ::close(fd);
}

std::uint64_t size_of(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

class GrowingRequest : public ::testing::TestWithParam<std::string> {};

// The mail system is still writing the request when the run has read it: the
// request is held still (SIGSTOP) once the journal shows the run has begun on
// MAIL.IN and before MAIL.IN holds all its blocks, so before the commit, and
// grows by a line.
TEST_P(GrowingRequest, IsLeftForALaterRunWhichServesItWhole) {
  const Workload& workload = workload_named(GetParam());
  const Reference& reference = reference_of(workload);
  ASSERT_FALSE(HasFailure());
  const std::string& request = workload.requests[0];
  const std::string added = crlf({"A line the mail system wrote late."});
  const std::string grown_blocks = queued_alone(workload, request, added);
  const std::uint64_t all_written = reference.kept.size() + reference.blocks[0].size();
  constexpr int k_attempts = 5;

  for (int attempt = 1; attempt <= k_attempts; ++attempt) {
    ScratchDir dir;
    ScratchDir output;
    lay_out(dir, workload, request);
    std::map<std::string, std::string> before = entries_in(dir.path());
    const std::uint64_t queue_at_start = size_of(dir.file("MAIL.IN"));
    DirectoryWatch watch(dir.path());
    int pid = start_program(dir.path(), output.file("out"), output.file("err"));
    Clock::time_point deadline = Clock::now() + k_run_deadline;
    while (!journal_written(watch) && !has_ended(pid) && Clock::now() < deadline) {
      watch.gather(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(journal_written(watch))
        << "the run ended or took a minute without beginning on MAIL.IN";
    // Held once the first blocks are written, so in the middle of the queue.
    while (size_of(dir.file("MAIL.IN")) <= queue_at_start && !has_ended(pid) &&
           Clock::now() < deadline) {
      std::this_thread::yield();
    }
    ASSERT_EQ(::kill(pid, SIGSTOP), 0);
    int held = 0;
    ASSERT_EQ(::waitpid(pid, &held, WUNTRACED), pid);
    if (!WIFSTOPPED(held)) {
      continue; // the run ended first: try again
    }
    std::uint64_t written = size_of(dir.file("MAIL.IN"));
    if (written >= all_written) {
      // Held too late: the commit may have looked at the request already.
      ::kill(pid, SIGCONT);
      wait_program_for(pid, k_run_deadline);
      continue;
    }
    append_to(dir.file(request), added);
    ::kill(pid, SIGCONT);
    std::optional<int> status = wait_program_for(pid, k_run_deadline);
    std::string out = read_file(output.file("out")).value_or("");
    std::string err = read_errors(output.file("err"));

    EXPECT_EQ(status, 1);
    EXPECT_EQ(status_problem(status.value_or(-1), out, err), "");
    const std::string lines = "zorvin: Permission denied (70): " + request +
                              in_directory(dir.path()) + "\nzorvin: " + request +
                              " changed while the run read it, ";
    EXPECT_EQ(err.substr(0, lines.size()), lines);
    std::map<std::string, std::string> now = entries_in(dir.path());
    for (const auto& [name, bytes] : before) {
      std::string expected = name == request ? bytes + added : bytes;
      EXPECT_TRUE(now.count(name) != 0 && now[name] == expected)
          << name << " is not as it was before the run"
          << (name == request ? " with its added line" : "");
    }
    for (const auto& [name, bytes] : now) {
      EXPECT_TRUE(before.count(name) != 0 || k_scratch.count(name) != 0)
          << name << " is left by the run";
    }
    EXPECT_FALSE(record_left_open(read_file(dir.file(k_journal))))
        << "the run left its journal's record open";

    ProgramRun next = run_program(dir.path());
    EXPECT_EQ(next.status, 0) << next.err;
    EXPECT_EQ(status_problem(next.status, next.out, next.err), "");
    EXPECT_FALSE(read_file(dir.file(request))) << request << " is not served by the next run";
    EXPECT_TRUE(read_file(dir.file("MAIL.IN")) == reference.kept + grown_blocks)
        << "MAIL.IN does not hold the grown request's blocks once after its earlier bytes";

    char figure[64];
    std::snprintf(figure, sizeof figure, "%.2f of %.2f MB", static_cast<double>(written) / 1e6,
                  static_cast<double>(all_written) / 1e6);
    std::cout << "[ growing  ] " << workload.name << ": " << request
              << " grew by a line while the run was held with " << figure
              << " of MAIL.IN written (attempt " << attempt << "); the run ended with "
              << status.value_or(-1) << " and left it, the next run served it whole" << std::endl;
    return;
  }
  FAIL() << "in " << k_attempts
         << " attempts the run was never held between reading its request and the commit";
}

INSTANTIATE_TEST_SUITE_P(Workloads, GrowingRequest, ::testing::Values("list", "fan_out"),
                         [](const ::testing::TestParamInfo<std::string>& param) {
                           return param.param;
                         });

} // namespace
} // namespace zorvin::reliability
