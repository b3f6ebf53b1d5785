// Serving every waiting request in one process: what consecutive runs would
// do, request by request, in batches committed together.
//
// For each request, what MAIL.IN receives, what becomes of the request and
// what standard output and standard error say are what a run would produce.
// The run lock is held for one batch at a time, so a hand-over waits for at
// most one; each batch, once it has the lock, first puts right what an
// interrupted run left, then scans the spool (another drain, a watch or the
// operator may have changed it meanwhile), and keeps that view current with
// its own changes. A request is tried at most once per drain: one that fails
// goes behind the others, as after a run, and waits for the next drain. The
// requests of a batch (at most batch_requests, taken within batch_ns) are
// committed together: one flush of MAIL.IN, one commit record, one flush of
// the directory. The drain ends with a run that finds nothing more to take,
// as consecutive runs do: it clears the work files and the listing files. In
// a directory that holds nothing of a spool it does nothing at all.
#pragma once

#include "commit/queue_journal.h"
#include "host/host.h"
#include "run/run_driver.h"
#include "run/service.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>

namespace zorvin {

struct DrainSettings {
  RunSettings run;
  std::size_t batch_requests = k_most_members;
  std::int64_t batch_ns = 200'000'000;
};

// What a drain did.
struct DrainTally {
  std::uint64_t served = 0;
  std::uint64_t waiting = 0; // failed or left, to be tried again later
  std::uint64_t held = 0;
  std::uint64_t skipped = 0; // files passed over, each once
  bool operator_needed = false;
  bool stopped = false;            // a stop signal ended it
  bool nothing_of_a_spool = false; // it found no spool, and did nothing
  // Counts a run of the drain that ended with status: what became of its
  // request and whether the operator is needed, as the fate decision
  // (spool/fate.h) says.
  void count(const RunContext& run, int status);
  // The drain's exit status (base/exit_status.h), the first that applies:
  // 78 when the operator is needed, 65 when a request was held, 75 when one
  // waits or the drain was stopped; 0 when every request was served.
  int exit_status() const;
};

// The drain's memory: its view of the spool and what it has tried.
class Drain {
public:
  Drain(Host& host, ServiceTable services, const DrainSettings& settings);
  ~Drain();
  Drain(const Drain&) = delete;
  Drain& operator=(const Drain&) = delete;

  // Serves what waits, and what arrives meanwhile, each request at most once
  // in the drain's life (one that changes since is new). Never throws.
  DrainTally serve();
  // What the drain tried is forgotten: a request that failed may be tried
  // again (a watch does so every so often).
  void forget_tried();
  // A service's standing file was written or moved in: the requests that
  // failed for it may be tried again.
  void standing_file_changed(std::string_view standing_file);
  // Files still being written, by host name: the drain leaves them alone
  // until they are no longer named here.
  void leave_alone(std::set<std::string> host_names);

private:
  struct State;
  std::unique_ptr<State> m_state;
};

// --drain: one drain, then the exit status of its tally.
int drain_main(Host& host, ServiceTable services, const DrainSettings& settings);

} // namespace zorvin
