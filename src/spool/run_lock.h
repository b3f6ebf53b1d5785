// The run lock: what keeps runs and the operator's commands that change the
// spool out of each other's way. It is an exclusive lock on the hidden file
// .zorvin.lock of the spool (made when absent); in a spool the process may
// not write to and that has no lock file yet, the spool directory itself is
// locked (until the process ends).
//
// The lock file is never removed, for a process that waits on a lock file
// removed under it holds a lock no other sees. Nor is it made in a directory
// that holds nothing of a spool, for a run, a drain and a watch: they have
// nothing to do there, and do nothing, so there is nothing to keep apart.
// Every zorvin, this one and those before it, and every collector that
// follows the manual, locks the same file wherever there is something to
// do, so they all exclude each other.
#pragma once

#include "host/host.h"

#include <string>
#include <vector>

namespace zorvin {

class RunLock {
public:
  // spool_names: the names and patterns that make a directory a spool
  // (holds_nothing_of_a_spool), for a holder that has nothing to do in a
  // directory without them; none for one that takes the lock wherever it is
  // (the operator's commands).
  explicit RunLock(Host& host, std::vector<std::string> spool_names = {})
      : m_host(host), m_spool_names(std::move(spool_names)) {}

  // Takes the lock, waiting while another process holds it: 0 (at once when
  // this lock holds it already, and without a lock when there is nothing of
  // a spool: see nothing_of_a_spool), a refusal when the lock file is not a
  // plain file of the spool or has more than one link, EINTR when a stop
  // signal came while it waited, or another errno value when it cannot be
  // had.
  HostStatus hold();
  // Lets the lock go, when it is held.
  void release();
  bool held() const { return m_held; }
  // The last hold found no lock file and a directory that holds nothing of
  // a spool: no lock was taken and nothing made, and the holder is to do
  // nothing.
  bool nothing_of_a_spool() const { return m_nothing; }

private:
  Host& m_host;
  std::vector<std::string> m_spool_names;
  HostFile m_file;
  bool m_held = false;
  bool m_nothing = false;
};

// Whether another process holds the run lock now, asked without waiting and
// let go at once: 0 when none does, EWOULDBLOCK while one does, ENOENT when
// there is no lock file (none ever did), or the refusals of RunLock::hold.
// The lock file is never made.
HostStatus test_run_lock(Host& host);

} // namespace zorvin
