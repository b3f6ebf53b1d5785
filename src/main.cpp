// zorvin: the mail-service batch program. It takes no command line; it works
// in its current directory and returns the run's exit status.
#include "host/real_host.h"
#include "program/services.h"
#include "run/run_driver.h"

int main() {
  zorvin::RealHost host;
  return zorvin::run_main(host, zorvin::offered_services());
}
