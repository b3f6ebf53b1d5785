// The run lock: what keeps runs and the operator's commands that change the
// spool out of each other's way. It is an exclusive lock on the hidden file
// .zorvin.lock of the spool (made when absent); in a spool the process may
// not write to and that has no lock file yet, the spool directory itself is
// locked (until the process ends).
#pragma once

#include "host/host.h"

namespace zorvin {

class RunLock {
public:
  explicit RunLock(Host& host) : m_host(host) {}

  // Takes the lock, waiting while another process holds it: 0 (at once when
  // this lock holds it already), a refusal when the lock file is not a plain
  // file of the spool or has more than one link, EINTR when a stop signal
  // came while it waited, or another errno value when it cannot be had.
  HostStatus hold();
  // Lets the lock go, when it is held.
  void release();

private:
  Host& m_host;
  HostFile m_file;
  bool m_held = false;
};

// Whether another process holds the run lock now, asked without waiting and
// let go at once: 0 when none does, EWOULDBLOCK while one does, ENOENT when
// there is no lock file (none ever did), or the refusals of RunLock::hold.
// The lock file is never made.
HostStatus test_run_lock(Host& host);

} // namespace zorvin
