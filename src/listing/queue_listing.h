// The queue listing: what the next runs will do with every file that waits
// in the directory, what the hold directory holds, and what would stop or
// change the next runs, found by the code that runs use (the listing's
// order, the intake's first-line test, each service's own reading of a
// request), reading only: it creates, changes and deletes nothing.
#pragma once

#include "base/exit_status.h"
#include "run/run_context.h"
#include "run/service.h"
#include "spool/hold.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zorvin {

// How much a note of the listing matters: critical when it stops every run
// or every request of a service that waits, warning when the operator
// should look, info otherwise.
enum class Severity { info, warning, critical };

// Something the next runs would meet: a short, stable code for programs,
// how much it matters, and the sentence for people.
struct ListingNote {
  std::string code;
  Severity severity = Severity::info;
  std::string text;
};

struct WaitingFile {
  enum class Verdict {
    request,        // a run will handle it
    hold,           // the run that meets it sets it aside in hold/
    skipped,        // a run opens it and passes it over: it stays
    never_examined, // no run ever opens it: it stays
  };
  std::string name; // the host name
  std::uint64_t size = 0;
  std::int64_t mtime_ns = 0;
  // Its id, empty when it has none yet (no run has taken it, nor --submit
  // dropped it off); since when it waits (its arrival as the record of the
  // ids tells it, else its modification time), and how many runs failed
  // with it (spool/request_ids.h).
  std::string id;
  std::int64_t waiting_since_ns = 0;
  std::uint32_t failed_runs = 0;
  Verdict verdict = Verdict::never_examined;
  // Why it is skipped, never examined or held, or what else a run meets in
  // it: a short code (empty when there is nothing to say) and the words.
  std::string reason_code;
  std::string reason;
  // request, hold: the service whose header it bears (none when the run
  // fails before it can tell), the sender and what the service makes of it,
  // and, for a request to a standing file, whom it reaches.
  const Service* service = nullptr;
  std::string sender;
  RequestSummary summary;
  std::string audience;
  std::optional<std::uint64_t> members;
  bool next = false; // the request the next run handles
};

struct QueueListing {
  std::string directory;
  std::int64_t now_ns = 0;
  bool run_in_progress = false;
  // Every file that looks like a request: those runs examine in the order
  // they serve them, then the others.
  std::vector<WaitingFile> files;
  // What the hold directory holds, oldest first, and the id of each (empty
  // when it has none).
  std::vector<HeldFile> held;
  std::vector<std::string> held_ids;
  // MAIL.IN: whether it is there, its size, its whole blocks, and whether it
  // ends with one.
  bool queue_exists = false;
  std::uint64_t queue_size = 0;
  std::uint64_t queue_blocks = 0;
  bool queue_whole = true;
  // Something stops every run (no request is then marked next), and why a
  // request that can never be sent cannot be held (empty when it can).
  bool every_run_fails = false;
  std::string hold_blocked;
  // The names --submit drops a request off under, and how many of them no
  // entry takes (as --submit finds them free).
  std::uint64_t submit_names = 0;
  std::uint64_t free_names = 0;
  // When a run last served a request, as the journal tells it: the moment
  // its record was closed, when a request it names has gone (served, not set
  // aside behind the others or in hold/). Nothing when it tells none.
  std::optional<std::int64_t> last_served_ns;
  // The services' standing files (ZORVIN.TXT), as each service reads them.
  std::vector<StandingFileView> standing_files;
  // What else a run would meet: left-over files, an interrupted run's
  // journal, a standing file that cannot serve a request that waits,
  // entries that stop every run.
  std::vector<ListingNote> notes;
};

// Looks at the directory as the next runs will. Never waits for a run that
// holds the directory (says so instead), holds no lock while it lists,
// never writes.
QueueListing list_queue(RunContext& run, ServiceTable services);

// The listing for people (listing_text.cpp), and for a program
// (listing_json.cpp).
std::string format_listing(const QueueListing& listing);
std::string format_listing_json(const QueueListing& listing);

// The version of the JSON listing's schema: it changes only when a field
// changes its meaning or goes; new fields may come in any version.
inline constexpr int k_listing_schema = 2;

// The words and codes both formats use.
std::string_view verdict_code(WaitingFile::Verdict verdict);
std::string_view severity_code(Severity severity);
// Whole seconds from then to now, never below 0.
std::int64_t age_seconds(std::int64_t now_ns, std::int64_t then_ns);
// "2m10s", "1h48m", "3d4h": an age for people.
std::string age_text(std::int64_t seconds);

// What --check and the metrics count: the waiting requests (those the next
// runs will hold among them), the files every run passes over, the age of
// the oldest waiting request, in seconds, since it arrived (not since its
// modification time, which a failed run sets to send it behind the others),
// and the waiting requests a run failed with.
struct ListingCounts {
  std::uint64_t waiting = 0;
  std::uint64_t to_hold = 0;
  std::uint64_t passed_over = 0;
  std::int64_t oldest = 0;
  std::uint64_t failed = 0;
};
ListingCounts counts_of(const QueueListing& listing);

// What --check measures the listing against: the ages of the oldest
// waiting request from which it is WARNING and CRITICAL, in seconds, and
// the free request names below which it is WARNING (CRITICAL when none is).
struct CheckLimits {
  std::int64_t warning_age = 10 * 60;
  std::int64_t critical_age = 60 * 60;
  std::uint64_t free_names = 10;
};

// The listing as a monitoring plugin tells it: one status line, and its
// status. CRITICAL for whatever stops every run, every request of a
// service that waits or every drop-off (no request name free), and for a
// waiting request as old as the critical age; WARNING for anything else
// the operator should look at (a held request, one the next run will hold,
// a file every run passes over, a warning note, few request names free) and
// for a waiting request as old as the warning age or that a run failed
// with; OK otherwise. The line
// tells the worst first: what makes it CRITICAL, then what makes it
// WARNING, then the counts that are no cause. The state
// (base/exit_status.h) is --check's exit status.
struct CheckStatus {
  CheckState state = CheckState::unknown;
  std::string line; // "ZORVIN OK - ... | waiting=3 ...", with its line end
};
CheckStatus check_status(const QueueListing& listing, const CheckLimits& limits);
// The status line of a check that cannot tell (unknown), or that failed
// before it could list (critical): "ZORVIN UNKNOWN - why".
std::string check_line(CheckState state, const std::string& why);

// The listing's figures in the Prometheus text format (listing_metrics.cpp),
// for node_exporter's textfile collector: each a gauge with its help and
// type lines, labelled with the spool, and the check's state among them.
// Without a listing (the check could not list), the state alone.
std::string format_metrics(const QueueListing& listing, CheckState state);
std::string format_metrics(const std::string& directory, CheckState state);

} // namespace zorvin
