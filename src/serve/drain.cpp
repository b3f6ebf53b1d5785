#include "serve/drain.h"

#include "base/exit_status.h"
#include "report/console.h"
#include "run/request_fate.h"
#include "run/run_context.h"
#include "run/start.h"
#include "serve/drain_batch.h"
#include "serve/drain_memory.h"

#include <cerrno>
#include <new>
#include <string>
#include <vector>

namespace zorvin {

void DrainTally::count(const RunContext& run, int status) {
  FateDecision decision = decide_fate(facts_of(run, status == k_exit_fatal));
  operator_needed = operator_needed || decision.operator_needed;
  switch (decision.fate) {
  case Fate::none:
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
    passed_over.watch(view);
  }

  Host& host;
  ServiceTable services;
  DrainSettings settings;
  // Held while a batch is served, and let go between batches (last, once
  // the journal has let go of its files).
  RunLock run_lock{host};
  // What the drain's runs pass over, told once at the drain's end; it sees
  // every scan of the view, so it is made first.
  SkippedFiles passed_over;
  DosDirectory view;
  QueueJournal journal;
  // What was tried, and the listing's order.
  DrainMemory memory;
  DrainParts parts{host, services, settings, passed_over, view, journal, memory};

  bool lock(DrainTally& tally) {
    if (std::string refusal = take_run_lock(host, run_lock); !refusal.empty()) {
      report(host, refusal, LogLevel::error);
      tally.operator_needed = true;
      return false;
    }
    RunContext run(host, view, journal, passed_over);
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

  // Serves what waits, then tells what its runs passed over.
  DrainTally serve() {
    bool met_all = false;
    DrainTally tally = serve_all(met_all);
    RunContext run(host, view, journal, passed_over);
    run.verbose = settings.run.verbose;
    passed_over.tell(run, met_all);
    return tally;
  }

  // met_all: every file that waits was taken or passed over, in this drain
  // or (for one of a watch) since it last forgot what it tried.
  DrainTally serve_all(bool& met_all) {
    DrainTally tally;
    bool scanned_afresh = false;
    for (;;) {
      if (host.stop_signal() != 0) {
        tally.stopped = true;
        return tally;
      }
      std::optional<std::vector<Candidate>> candidates = memory.waiting(host, view);
      if (!candidates) {
        report(
            host,
            failure_line(host, "", RunFailure{k_path_file_access_error, Location{}, ".", EACCES}),
            LogLevel::error);
        tally.operator_needed = true;
        return tally;
      }
      if (candidates->empty()) {
        if (!scanned_afresh) {
          view.forget(); // those that arrived meanwhile
          scanned_afresh = true;
          continue;
        }
        // The run that finds nothing more, as consecutive runs end; not when
        // a request that failed waits, which such a run would try again.
        if (tally.waiting == 0 && lock(tally)) {
          final_run(parts, tally);
          run_lock.release();
        }
        met_all = !tally.stopped;
        return tally;
      }
      scanned_afresh = false;
      for (std::size_t first = 0; first < candidates->size() && !tally.stopped;) {
        if (!lock(tally)) {
          return tally;
        }
        const std::size_t used = serve_batch(parts, *candidates, first, tally);
        run_lock.release();
        if (used == 0) {
          return tally; // the spool fails every run: the operator is needed
        }
        first += used;
      }
      if (tally.stopped) {
        return tally;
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

void Drain::rescan() {
  m_state->view.forget();
}

int drain_main(Host& host, ServiceTable services, const DrainSettings& settings) {
  if (refuse_unreadable_directory(host)) {
    return k_exit_config;
  }
  host.stop_on_interrupt();
  Drain drain(host, services, settings);
  DrainTally tally = drain.serve();
  if (tally.stopped) {
    report(host,
           console_line("the drain was stopped by " + signal_name(host.stop_signal()) +
                        " after its batch"),
           LogLevel::warning);
  }
  return tally.exit_status();
}

} // namespace zorvin
