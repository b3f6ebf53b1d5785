// zorvin: the mail-service batch program. It takes no command line; it works
// in its current directory and returns the run's exit status.
#include "host/real_host.h"
#include "program/services.h"
#include "run/run_driver.h"

int main() {
  zorvin::RealHost host;
  if (host.start_error() != 0) {
    // Not even the memory to report a failure in the usual way: nothing is
    // touched.
    host.write_error("zorvin: Out of memory (7): nothing was done\n");
    return zorvin::k_exit_cleaned;
  }
  return zorvin::run_main(host, zorvin::offered_services());
}
