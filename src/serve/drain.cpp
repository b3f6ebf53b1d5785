#include "serve/drain.h"

#include "base/exit_status.h"
#include "report/console.h"
#include "run/request_fate.h"
#include "run/run_context.h"
#include "run/start.h"
#include "serve/drain_batch.h"
#include "serve/drain_memory.h"
#include "spool/names.h"

#include <algorithm>
#include <cerrno>
#include <new>
#include <string>
#include <utility>
#include <vector>

namespace zorvin {

void DrainTally::count(const RunContext& run, int status) {
  FateDecision decision = decide_fate(facts_of(run, status == k_exit_fatal));
  operator_needed = operator_needed || decision.operator_needed;
  switch (decision.fate) {
  case Fate::none:
    // A file the run could not open waits all the same.
    waiting += decision.retry_helps ? 1 : 0;
    break;
  case Fate::served:
    ++served;
    break;
  case Fate::behind:
  case Fate::left:
    ++waiting;
    break;
  case Fate::held:
    ++held;
    break;
  }
}

int DrainTally::exit_status() const {
  if (operator_needed) {
    return k_exit_config;
  }
  if (held != 0) {
    return k_exit_data_error;
  }
  if (waiting != 0 || stopped) {
    return k_exit_temporary;
  }
  return k_exit_success;
}

struct Drain::State {
  State(Host& drain_host, ServiceTable drain_services, const DrainSettings& drain_settings)
      : host(drain_host), services(drain_services), settings(drain_settings),
        view(drain_host, run_names(drain_services)), journal(drain_host, view) {
    view.watch(
        [this](const std::string& name, const std::string& upper, EntryKind kind, bool dos_name) {
          passed_over.saw(name, upper, kind, dos_name);
          ++scan_entries;
          scan_met_private = scan_met_private || name.starts_with(k_sent_prefix);
        });
    order_by_record(view, host);
  }

  Host& host;
  ServiceTable services;
  DrainSettings settings;
  // Held while a batch is served, and let go between batches (last, once
  // the journal has let go of its files).
  RunLock run_lock{host, run_names(services)};
  // What the drain's runs pass over, told once at the drain's end; it sees
  // every scan of the view, so it is made first.
  SkippedFiles passed_over;
  DosDirectory view;
  QueueJournal journal;
  // What was tried, and the listing's order.
  DrainMemory memory;
  // The requests' ids: read at a batch's first request, written at its end.
  RequestIds ids{host};
  DrainParts parts{host, services, settings, passed_over, view, journal, memory, ids};
  bool told_nothing_of_a_spool = false;
  // What the scans since the lock was taken met: how many entries, and
  // whether one had a name like the commit's private names.
  std::size_t scan_entries = 0;
  bool scan_met_private = false;

  // Takes the run lock, puts right what an interrupted run left, and only
  // then looks at the spool afresh: another drain, a watch, a hand-over or
  // the operator may have changed it while the lock was let go. False when
  // the drain is to end: the lock could not be had (told), or the directory
  // holds nothing of a spool.
  bool lock(DrainTally& tally) {
    if (std::string refusal = take_run_lock(host, run_lock); !refusal.empty()) {
      // Stopped while another held it (the drain and the watch tell their
      // stop themselves), or the lock refused, which is the operator's.
      if (host.stop_signal() != 0) {
        tally.stopped = true;
        return false;
      }
      report(host, refusal, LogLevel::error);
      tally.operator_needed = true;
      return false;
    }
    if (run_lock.nothing_of_a_spool()) {
      tally.nothing_of_a_spool = true;
      if (settings.run.verbose && !std::exchange(told_nothing_of_a_spool, true)) {
        log_line(host, LogLevel::debug, nothing_of_a_spool(host, services), true);
      }
      return false;
    }
    view.forget();
    scan_entries = 0;
    scan_met_private = false;
    RunContext run(host, view, journal, passed_over, ids);
    run.verbose = settings.run.verbose;
    run.files.honour_stops(false); // a stop ends the drain after the batch, not here
    try {
      put_directory_right(run);
      return true;
    } catch (const RunFailure& failure) {
      report(host, failure_line(host, "", failure), LogLevel::error);
    } catch (const std::bad_alloc&) {
      report(host, failure_line(host, "", RunFailure{k_out_of_memory, Location{}, {}, ENOMEM}),
             LogLevel::error);
    }
    tally.operator_needed = true;
    run_lock.release();
    return false;
  }

  // Serves what waits, batch by batch under the lock, then tells what its
  // runs passed over, still under it.
  DrainTally serve() {
    DrainTally tally;
    if (!lock(tally)) {
      return tally;
    }
    bool met_all = serve_under_lock(tally);
    if (run_lock.held()) {
      RunContext run(host, view, journal, passed_over, ids);
      run.verbose = settings.run.verbose;
      passed_over.tell(run, met_all);
      ids.write(view); // a record that cannot be written costs ids alone
      run_lock.release();
    }
    tally.skipped = passed_over.files_met();
    return tally;
  }

  // Holding the lock, and holding it again after each batch (when it cannot
  // be had again, the drain ends without it); true when every file that
  // waits was taken or passed over, in this drain or (for one of a watch)
  // since it last forgot what it tried.
  bool serve_under_lock(DrainTally& tally) {
    bool planned_again = false;
    for (;;) {
      if (host.stop_signal() != 0) {
        tally.stopped = true;
        return false;
      }
      HostResult<std::vector<Candidate>> candidates = memory.waiting(host, view);
      if (!candidates.ok()) {
        report(host,
               failure_line(host, "",
                            RunFailure{failure_for_errno(candidates.error), Location{}, ".",
                                       candidates.error}),
               LogLevel::error);
        tally.operator_needed = true;
        return false;
      }
      if (candidates.value.empty()) {
        // The run that finds nothing more, as consecutive runs end; not when
        // a request that failed waits, which such a run would try again.
        if (tally.waiting == 0) {
          final_run(parts, tally);
        }
        return !tally.stopped;
      }
      // The listing has just scanned the directory under the lock.
      journal.private_names_free(scan_entries != 0 && !scan_met_private);
      BatchEnd end = serve_batch(parts, candidates.value, tally);
      if (tally.stopped || end.drain_over) {
        return end.met_all && !tally.stopped;
      }
      // A batch that got nowhere ends the drain, as the runs after it would
      // get nowhere; one that met a request new since it was planned is
      // planned once more.
      if (!end.progress && (!end.met_new || planned_again)) {
        return false;
      }
      planned_again = !end.progress;
      ids.write(view);    // once a batch, under its lock
      run_lock.release(); // a hand-over waits for one batch at most
      if (!lock(tally)) {
        return false;
      }
    }
  }
};

Drain::Drain(Host& host, ServiceTable services, const DrainSettings& settings)
    : m_state(std::make_unique<State>(host, services, settings)) {}

Drain::~Drain() = default;

DrainTally Drain::serve() {
  return m_state->serve();
}

void Drain::forget_tried() {
  m_state->memory.forget_tried();
  m_state->passed_over.forget_met();
}

void Drain::standing_file_changed(std::string_view standing_file) {
  m_state->memory.forget_waiting_for(standing_file);
}

void Drain::leave_alone(std::set<std::string> host_names) {
  m_state->memory.leave_alone(std::move(host_names));
}

namespace {

// "0.042": seconds, to the millisecond.
std::string seconds_of(std::int64_t ns) {
  const std::int64_t ms = std::max<std::int64_t>(0, ns) / 1'000'000;
  std::string thousandths = std::to_string(ms % 1000);
  return std::to_string(ms / 1000) + "." + std::string(3 - thousandths.size(), '0') + thousandths;
}

// The drain's closing line: in the mail log when it tried a request, and
// with -v always.
void tell_summary(Host& host, const DrainSettings& settings, const DrainTally& tally,
                  std::int64_t began_ns) {
  const std::string line = "drained " + host.directory_path() + " in " +
                           seconds_of(host.now_ns() - began_ns) +
                           " s: " + std::to_string(tally.served) + " served, " +
                           std::to_string(tally.held) + " held, " + std::to_string(tally.waiting) +
                           " waiting for a retry, " + std::to_string(tally.skipped) + " skipped";
  const bool tried = tally.served + tally.held + tally.waiting != 0;
  log_line(host, tried ? LogLevel::info : LogLevel::debug, line, settings.run.verbose);
}

} // namespace

int drain_main(Host& host, ServiceTable services, const DrainSettings& settings) {
  if (refuse_unreadable_directory(host)) {
    return k_exit_config;
  }
  const std::int64_t began = host.now_ns();
  host.stop_on_interrupt();
  Drain drain(host, services, settings);
  DrainTally tally = drain.serve();
  if (tally.stopped) {
    report(host,
           console_line("the drain was stopped by " + signal_name(host.stop_signal()) +
                        " after its batch"),
           LogLevel::warning);
  }
  if (!tally.nothing_of_a_spool) {
    tell_summary(host, settings, tally, began);
  }
  return tally.exit_status();
}

} // namespace zorvin
