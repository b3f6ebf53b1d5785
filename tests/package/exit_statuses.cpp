// Prints the program's list of exit statuses (base/exit_status.h) for
// check-manual to hold zorvin(8) to: one line a use, "STATUS SYSEXITS
// COMMAND...", with "-" for a status that sysexits.h does not name.
#include "base/exit_status.h"

#include <cstdio>
#include <string_view>

int main() {
  for (const zorvin::ExitStatusUse& use : zorvin::k_exit_status_uses) {
    std::string_view sysexits = use.sysexits.empty() ? "-" : use.sysexits;
    std::printf("%d %.*s %.*s\n", use.status, static_cast<int>(sysexits.size()), sysexits.data(),
                static_cast<int>(use.commands.size()), use.commands.data());
  }
  return 0;
}
