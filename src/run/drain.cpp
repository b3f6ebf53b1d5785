#include "run/drain.h"

#include "base/text_ops.h"
#include "dos/command_interpreter.h"
#include "run/run_context.h"
#include "run/start.h"
#include "spool/names.h"
#include "spool/queue_journal.h"

#include <algorithm>
#include <iterator>
#include <list>
#include <map>
#include <new>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

namespace zorvin {

namespace {

// The files a run's failure may name that are the request's own doing: the
// request and the work files made from it. Any other (MAIL.IN, a standing
// file, the directory) is the operator's to mend.
bool failure_is_the_requests(const RunContext& run) {
  if (!run.failure) {
    return true;
  }
  const std::string& file = run.failure->file;
  return file == run.state.request_name || file == k_destination_file || file == k_message_file ||
         file == k_composed_file;
}

// A candidate of the drain's view: its base name and its entry.
struct Candidate {
  std::string base;
  FileInfo info;
};

} // namespace

int DrainTally::exit_status() const {
  if (operator_needed) {
    return k_exit_operator;
  }
  if (held != 0) {
    return k_exit_held;
  }
  if (waiting != 0 || stopped) {
    return k_exit_retry;
  }
  return k_exit_normal;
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
  // Requests taken and still in the spool (failed, or left while being
  // written), by host name and inode: each tried once. A request served or
  // held is gone, and a file under its name later is a new request, even
  // where the file system gives it the same inode number.
  std::map<std::string, std::uint64_t> taken;
  // Files examined and found to be no request, as they were then.
  std::map<std::string, FileInfo> skipped;
  // Every file a run's listing names, in its order, as the drain's view
  // knows it (each found by its name): for the candidate list a run leaves.
  std::list<ListedFile> listing;
  std::unordered_map<std::string, std::list<ListedFile>::iterator> listed_at;

  bool was_taken(const FileInfo& info) const {
    auto found = taken.find(info.name);
    return found != taken.end() && found->second == info.inode;
  }
  bool was_skipped(const FileInfo& info) const {
    auto found = skipped.find(info.name);
    return found != skipped.end() && same_file(found->second, info);
  }

  // The requests a run may take now, in the order runs take them; nothing
  // when the directory cannot be read.
  std::optional<std::vector<Candidate>> waiting() {
    std::optional<std::vector<ListedFile>> listed =
        listed_files(host, view, canonical_request_pattern());
    if (!listed) {
      return std::nullopt;
    }
    listing.assign(std::make_move_iterator(listed->begin()),
                   std::make_move_iterator(listed->end()));
    listed.reset();
    listed_at.clear();
    std::vector<Candidate> candidates;
    for (auto file = listing.begin(); file != listing.end(); ++file) {
      listed_at[file->dos_name] = file;
      std::string base = file->dos_name.substr(0, file->dos_name.find('.'));
      if (names_a_request(base) && !was_taken(file->info) && !was_skipped(file->info)) {
        candidates.push_back({std::move(base), file->info});
      }
    }
    return candidates;
  }

  // The tally's part of a run that took a request, or failed before one.
  void count(const RunContext& run, int status, DrainTally& tally) {
    if (status == k_exit_fatal || (run.stop_signal == 0 && !failure_is_the_requests(run))) {
      tally.operator_needed = true;
    }
    switch (run.state.fate) {
    case Fate::none:
      break;
    case Fate::served:
      ++tally.served;
      break;
    case Fate::behind:
    case Fate::left:
      ++tally.waiting;
      break;
    case Fate::held:
      ++tally.held;
      break;
    }
  }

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

  // Commits the batch under way; false when that failed.
  bool commit(DrainTally& tally) {
    std::string note;
    try {
      journal.commit(note);
    } catch (const RunFailure& failure) {
      report(host, failure_line(host, "", failure), LogLevel::error);
      tally.operator_needed = true;
      return false;
    }
    if (!note.empty()) {
      report(host, note, LogLevel::warning);
    }
    return true;
  }

  // One batch over the candidates from first on; how many it used up.
  std::size_t serve_batch(const std::vector<Candidate>& candidates, std::size_t first,
                          DrainTally& tally) {
    const std::size_t last = std::min(candidates.size(), first + settings.batch_requests);
    std::vector<FileInfo> members;
    std::vector<std::string> bases;
    for (std::size_t i = first; i < last; ++i) {
      members.push_back(candidates[i].info);
      bases.push_back(candidates[i].base);
    }
    journal.plan(members);
    // A run taking its listing from another interpreter may order the files
    // otherwise: such runs make their listing as every run does.
    const bool own_listing = host.environment("COMSPEC").has_value();
    const std::int64_t deadline = host.now_ns() + settings.batch_ns;
    std::size_t at = 0;
    // Staged for the batch's commit: gone once it commits.
    std::vector<std::string> staged;
    while (at < bases.size()) {
      RunContext run(host, view, journal, passed_over);
      run.verbose = settings.run.verbose;
      if (!own_listing) {
        run.candidates = std::span<const std::string>(bases).subspan(at);
      }
      int status = run_once(run, services);
      count(run, status, tally);
      if (!own_listing) {
        follow(run, status);
      }
      std::size_t examined = own_listing ? 0 : run.state.examined;
      std::optional<std::size_t> took;
      for (std::size_t i = 0; i < examined; ++i) {
        if (i + 1 == examined && run.state.fate != Fate::none) {
          took = at + i;
        } else {
          skipped[members[at + i].name] = members[at + i];
        }
      }
      if (run.state.fate != Fate::none && own_listing) {
        took = member_named(members, run.state.request_name);
        ++at;
      }
      if (took) {
        const FileInfo& info = members[*took];
        if (run.state.fate == Fate::served) {
          staged.push_back(info.name);
        }
        if (run.state.fate != Fate::held) {
          taken[info.name] = info.inode;
        }
      }
      at += examined;
      if (run.stop_signal != 0 || host.stop_signal() != 0) {
        tally.stopped = true;
        break;
      }
      if (run.state.fate == Fate::none || run.state.batch_full || host.now_ns() >= deadline) {
        break;
      }
    }
    if (commit(tally)) {
      for (const std::string& name : staged) {
        taken.erase(name);
      }
    }
    return std::max<std::size_t>(at, 1);
  }

  // What a run whose listing was the drain's leaves behind, and what became
  // of its request in the listing's order.
  void follow(const RunContext& done, int status) {
    if (done.state.fate == Fate::none) {
      return;
    }
    if (status != k_exit_normal || done.state.no_message_text) {
      RunContext run(host, view, journal, passed_over);
      run.files.honour_stops(false); // part of the run that ended: it finishes
      try {
        leave_candidate_list(run, std::vector<ListedFile>(listing.begin(), listing.end()));
      } catch (const RunFailure&) {
        // Scratch, which the next run writes afresh.
      }
    }
    auto entry = listed_at.find(done.state.request_name);
    if (entry == listed_at.end()) {
      return;
    }
    if (done.state.fate == Fate::served || done.state.fate == Fate::held) {
      listing.erase(entry->second);
      listed_at.erase(entry);
    } else if (done.state.fate == Fate::behind) {
      // Its modification time set to now: last in the order.
      listing.splice(listing.end(), listing, entry->second);
    }
  }

  static std::optional<std::size_t> member_named(const std::vector<FileInfo>& members,
                                                 const std::string& dos_name) {
    for (std::size_t i = 0; i < members.size(); ++i) {
      if (upper_case(members[i].name) == dos_name) {
        return i;
      }
    }
    return std::nullopt;
  }

  // The run that ends the drain: it finds nothing more to take, and clears
  // what a run clears.
  void final_run(DrainTally& tally) {
    journal.plan({});
    RunContext run(host, view, journal, passed_over);
    run.verbose = settings.run.verbose;
    // It takes no request: short, it is let finish whatever stop comes.
    run.files.honour_stops(false);
    int status = run_once(run, services);
    if (run.stop_signal != 0) {
      tally.stopped = true;
      return;
    }
    count(run, status, tally);
    if (status != k_exit_normal) {
      tally.operator_needed = true;
    }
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
      std::optional<std::vector<Candidate>> candidates = waiting();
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
          final_run(tally);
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
        first += serve_batch(*candidates, first, tally);
        run_lock.release();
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
  m_state->taken.clear();
  m_state->skipped.clear();
  m_state->passed_over.forget_met();
}

void Drain::rescan() {
  m_state->view.forget();
}

int drain_main(Host& host, ServiceTable services, const DrainSettings& settings) {
  if (refuse_unreadable_directory(host)) {
    return k_exit_operator;
  }
  host.stop_on_interrupt();
  Drain drain(host, services, settings);
  DrainTally tally = drain.serve();
  if (tally.stopped) {
    report(host,
           "zorvin: the drain was stopped by " + signal_name(host.stop_signal()) +
               " after its batch\n",
           LogLevel::warning);
  }
  return tally.exit_status();
}

} // namespace zorvin
