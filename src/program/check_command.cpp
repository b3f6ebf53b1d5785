// --check: the queue listing as a monitoring plugin tells it, one status
// line and its exit status, waiting for no run and changing nothing.
#include "program/commands.h"

#include "base/exit_status.h"
#include "listing/queue_listing.h"
#include "report/console.h"

#include <new>

namespace zorvin {

int check_main(Host& host, ServiceTable services, std::int64_t warning_age,
               std::int64_t critical_age) {
  // An unreadable spool is told here, and not logged: a check reads only.
  if (HostResult<FileInfo> here = host.directory_info(k_here); !here.ok()) {
    host.write_console(
        check_line(CheckState::critical, "the spool " + host.directory_path() +
                                             " cannot be read: " + host_reason(here.error)));
    return exit_status(CheckState::critical);
  }
  RunContext run(host, run_names(services));
  try {
    CheckStatus status = check_status(list_queue(run, services), warning_age, critical_age);
    host.write_console(status.line);
    return exit_status(status.state);
  } catch (const RunFailure& failure) {
    host.write_console(check_line(CheckState::unknown, failure_words(failure)));
  } catch (const RunStopped& stopped) {
    host.write_console(
        check_line(CheckState::unknown, "stopped by " + signal_name(stopped.signal)));
  } catch (const std::bad_alloc&) {
    host.write_console(check_line(CheckState::unknown, "out of memory"));
  }
  return exit_status(CheckState::unknown);
}

} // namespace zorvin
