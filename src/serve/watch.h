// Serving requests as they arrive: a drain, then a wait for the spool to
// change, and a drain again, until a stop signal.
//
// The wait is the host's notice of entries moved, linked or written into
// the spool; only names that look like requests wake a drain, so the
// program's own files never do, and a service's standing file (ZORVIN.TXT)
// once it is written or moved in, which serves the requests that failed
// for it at once. A request still open for writing, as the notices tell
// it, is left alone until it is closed, or until its writer has written
// nothing to it for writer_silence_ns (one that holds it open and never
// closes it). What a drain tried is remembered: a file that is no request,
// or a request that failed, is not looked at again until it changes, or
// until the full rescan that comes every rescan_ns (also the fallback for
// notices the host lost), which tries failed requests once more. SIGTERM,
// SIGINT and SIGHUP end the watch after the batch under way, with exit
// status 0; a spool that is removed, moved or made unreadable ends it with
// a line that says so and status 78.
#pragma once

#include "host/host.h"
#include "run/service.h"
#include "serve/drain.h"

#include <cstdint>

namespace zorvin {

struct WatchSettings {
  DrainSettings drain;
  std::int64_t rescan_ns = 60'000'000'000;
  std::int64_t writer_silence_ns = 10'000'000'000;
};

// --watch: returns the exit status once stopped, or once the spool is gone.
int watch_main(Host& host, ServiceTable services, const WatchSettings& settings);

} // namespace zorvin
