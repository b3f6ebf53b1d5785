#include "program/commands.h"

#include "base/exit_status.h"
#include "listing/queue_listing.h"
#include "report/console.h"
#include "run/start.h"

#include <new>

namespace zorvin {

int queue_main(Host& host, ServiceTable services, bool json) {
  if (refuse_unreadable_directory(host)) {
    return k_exit_failure;
  }
  RunContext run(host, run_names(services));
  try {
    QueueListing listing = list_queue(run, services);
    host.write_console(json ? format_listing_json(listing) : format_listing(listing));
    return k_exit_success;
  } catch (const RunFailure& failure) {
    host.write_error(failure_line(host, "", failure));
    return k_exit_failure;
  } catch (const RunStopped& stopped) {
    host.write_error(stop_line(stopped.signal));
    return k_exit_failure;
  } catch (const std::bad_alloc&) {
    host.write_error(failure_line(host, "", RunFailure{k_out_of_memory, Location{}, {}, ENOMEM}));
    return k_exit_failure;
  }
}

} // namespace zorvin
