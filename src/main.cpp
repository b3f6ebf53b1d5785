// zorvin: the mail-service batch program. With no arguments it makes one run
// in its current directory; the options are the operator's tools beside it.
// Returns the exit status.
#include "base/exit_status.h"
#include "host/real_host.h"
#include "program/program.h"
#include "report/console.h"

#include <cerrno>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  zorvin::RealHost host;
  if (host.start_error() == ENOMEM) {
    // Not even the memory to report a failure in the usual way: nothing is
    // touched.
    host.write_error(zorvin::k_no_memory_to_start_line);
    return zorvin::k_exit_failure;
  }
  std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  return zorvin::program_main(host, arguments);
}
