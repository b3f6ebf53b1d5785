#include "run/start.h"

#include "dos/failure.h"
#include "report/console.h"
#include "spool/names.h"

#include <cerrno>

namespace zorvin {

bool refuse_unreadable_directory(Host& host) {
  HostResult<FileInfo> here = host.directory_info(k_here);
  if (here.ok()) {
    return false;
  }
  // One line in the mail log, whatever the directory's name holds.
  std::string words = failure_in_directory(
      host, RunFailure{failure_for_errno(here.error), Location{}, ".", here.error});
  host.write_error(console_line(words));
  host.log(LogLevel::error, words);
  return true;
}

std::string take_run_lock(Host& host, RunLock& lock) {
  int error = lock.hold().error;
  if (error == 0) {
    return {};
  }
  if (error == EINTR && host.stop_signal() != 0) {
    return stop_line(host.stop_signal(), " while waiting for another run");
  }
  return failure_line(
      host, "", RunFailure{failure_for_errno(error), Location{}, std::string(k_lock_file), error});
}

} // namespace zorvin
