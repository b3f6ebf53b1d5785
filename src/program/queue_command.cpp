#include "program/commands.h"

#include "base/exit_status.h"
#include "listing/queue_listing.h"
#include "report/console.h"
#include "run/start.h"
#include "spool/names.h"

#include <new>

namespace zorvin {

int queue_main(Host& host, ServiceTable services, bool json, bool verbose) {
  constexpr std::string_view k_doing = "list the queue";
  if (refuse_unreadable_directory(host, k_doing)) {
    return k_exit_failure;
  }
  if (verbose && holds_nothing_of_a_spool(host, run_names(services))) {
    log_line(host, LogLevel::debug, nothing_of_a_spool(host, services), verbose);
  }
  RunContext run(host, run_names(services));
  try {
    QueueListing listing = list_queue(run, services);
    host.write_console(json ? format_listing_json(listing) : format_listing(listing));
    return k_exit_success;
  } catch (const RunFailure& failure) {
    host.write_error(operator_failure_line(host, k_doing, failure));
    return k_exit_failure;
  } catch (const std::bad_alloc&) {
    host.write_error(
        operator_failure_line(host, k_doing, RunFailure{k_out_of_memory, Location{}, {}, 0}));
    return k_exit_failure;
  }
}

} // namespace zorvin
