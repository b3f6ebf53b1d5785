#include "program/commands.h"

#include "listing/queue_listing.h"
#include "run/start.h"
#include "spool/names.h"

#include <new>

namespace zorvin {

int queue_main(Host& host, ServiceTable services, bool json, bool verbose) {
  if (refuse_unreadable_directory(host)) {
    return k_exit_cleaned;
  }
  if (verbose && holds_nothing_of_a_spool(host, run_names(services))) {
    log_line(host, verbose, LogLevel::debug, nothing_of_a_spool(host, services));
  }
  RunContext run(host, run_names(services));
  try {
    QueueListing listing = list_queue(run, services);
    host.write_console(json ? format_listing_json(listing) : format_listing(listing));
    return k_exit_normal;
  } catch (const RunFailure& failure) {
    host.write_error(failure_line(host, "", failure));
    return k_exit_cleaned;
  } catch (const std::bad_alloc&) {
    host.write_error(failure_line(host, "", RunFailure{k_out_of_memory, Location{}, {}, ENOMEM}));
    return k_exit_cleaned;
  }
}

} // namespace zorvin
