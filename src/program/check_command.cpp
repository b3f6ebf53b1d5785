// --check: the queue listing as a monitoring plugin tells it, one status
// line and its exit status, waiting for no run and changing nothing; with
// --metrics, its figures for Prometheus too.
#include "program/commands.h"

#include "base/exit_status.h"
#include "listing/queue_listing.h"
#include "report/console.h"
#include "run/start.h"
#include "spool/outside.h"

#include <new>

namespace zorvin {

namespace {

// What the check found: its state, its status line and its metrics.
struct Found {
  CheckState state = CheckState::unknown;
  std::string line;
  std::string metrics;
};

Found check(Host& host, ServiceTable services, const CheckLimits& limits) {
  // An unreadable spool is told here, and not logged: a check reads only.
  if (HostResult<FileInfo> here = host.directory_info(k_here); !here.ok()) {
    return {CheckState::critical,
            check_line(CheckState::critical, "the spool " + host.directory_path() +
                                                 " cannot be read: " + host_reason(here.error)),
            format_metrics(host.directory_path(), CheckState::critical)};
  }
  RunContext run(host, run_names(services));
  std::string why;
  try {
    QueueListing listing = list_queue(run, services);
    CheckStatus status = check_status(listing, limits);
    return {status.state, status.line, format_metrics(listing, status.state)};
  } catch (const RunFailure& failure) {
    why = operator_words(host, failure);
  } catch (const std::bad_alloc&) {
    why = "out of memory";
  }
  return {CheckState::unknown, check_line(CheckState::unknown, why),
          format_metrics(host.directory_path(), CheckState::unknown)};
}

} // namespace

int check_main(Host& host, ServiceTable services, const CheckLimits& limits,
               const std::string& metrics) {
  const bool to_file = !metrics.empty() && metrics != "-";
  // Metrics in the spool would be taken for one of its files: the mistake
  // is refused before anything is looked at.
  if (to_file && lies_under_spool(host, metrics)) {
    host.write_console(check_line(CheckState::unknown, "the metrics file " +
                                                           path_of(host, metrics) +
                                                           " lies under the spool directory: "
                                                           "name a file outside it"));
    return exit_status(CheckState::unknown);
  }
  Found found = check(host, services, limits);
  if (metrics == "-") {
    host.write_console(found.metrics);
    return exit_status(found.state);
  }
  if (to_file) {
    if (HostStatus written = write_outside_whole(host, metrics, found.metrics); !written.ok()) {
      host.write_console(
          check_line(CheckState::unknown, "cannot write the metrics: " + path_of(host, metrics) +
                                              ": " + host_reason(written.error)));
      return exit_status(CheckState::unknown);
    }
  }
  host.write_console(found.line);
  return exit_status(found.state);
}

} // namespace zorvin
