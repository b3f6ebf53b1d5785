// Serving every waiting request in one process: what consecutive runs would
// do, request by request, in batches committed together.
//
// For each request, what MAIL.IN receives, what becomes of the request and
// what standard output and standard error say are what a run would produce.
// The spool is scanned once, and the view kept current with the program's
// own changes; when the requests of that scan are served, it is scanned once
// more for those that arrived meanwhile. A request is tried at most once per
// drain: one that fails goes behind the others, as after a run, and waits
// for the next drain. The requests of a batch (at most batch_requests, taken
// within batch_ns) are committed together: one flush of MAIL.IN, one commit
// record, one flush of the directory. The run lock is held for one batch at
// a time, so a hand-over waits for at most one. The drain ends with a run
// that finds nothing more to take, as consecutive runs do: it clears the
// work files and the listing files.
#pragma once

#include "commit/queue_journal.h"
#include "host/host.h"
#include "run/run_driver.h"
#include "run/service.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace zorvin {

// Exit statuses of a drain beyond 0 (everything served), as sysexits names
// them; the first that applies.
enum : int {
  k_exit_operator = 78, // EX_CONFIG: the spool or a standing file needs the operator
  k_exit_held = 65,     // EX_DATAERR: a request was held: it can never be sent
  k_exit_retry = 75,    // EX_TEMPFAIL: a request waits for a retry
};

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
  bool operator_needed = false;
  bool stopped = false; // a stop signal ended it
  // Counts a run of the drain that ended with status: what became of its
  // request and whether the operator is needed, as the fate decision
  // (spool/fate.h) says.
  void count(const RunContext& run, int status);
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
  // The spool is to be scanned afresh before the next batch.
  void rescan();

private:
  struct State;
  std::unique_ptr<State> m_state;
};

// --drain: one drain, then the exit status of its tally.
int drain_main(Host& host, ServiceTable services, const DrainSettings& settings);

} // namespace zorvin
