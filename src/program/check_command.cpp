// --check: the queue listing as a monitoring plugin tells it, one status
// line and its exit status, waiting for no run and changing nothing.
#include "program/commands.h"

#include "listing/queue_listing.h"
#include "run/start.h"

#include <new>

namespace zorvin {

int check_main(Host& host, ServiceTable services, std::int64_t warning_age,
               std::int64_t critical_age) {
  // An unreadable spool is told here, and not logged: a check reads only.
  if (HostResult<FileInfo> here = host.directory_info(k_here); !here.ok()) {
    host.write_console(
        check_line(CheckState::critical, "the spool " + host.directory_path() +
                                             " cannot be read: " + host_reason(here.error)));
    return static_cast<int>(CheckState::critical);
  }
  RunContext run(host, run_names(services));
  try {
    CheckStatus status = check_status(list_queue(run, services), warning_age, critical_age);
    host.write_console(status.line);
    return static_cast<int>(status.state);
  } catch (const RunFailure& failure) {
    host.write_console(check_line(CheckState::unknown, operator_words(host, failure)));
  } catch (const std::bad_alloc&) {
    host.write_console(check_line(CheckState::unknown, "out of memory"));
  }
  return static_cast<int>(CheckState::unknown);
}

} // namespace zorvin
