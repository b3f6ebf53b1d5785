// Whether zorvin(8) lists an exit status for a command ("run", "--hold",
// ...), as the table the manual is checked against says.
#pragma once

#include "base/exit_status.h"

#include <string_view>

namespace zorvin::fuzz {

inline bool documented(int status, std::string_view command) {
  for (const ExitStatusUse& use : k_exit_status_uses) {
    if (use.status != status) {
      continue;
    }
    std::string_view commands = use.commands;
    while (!commands.empty()) {
      std::size_t blank = std::min(commands.find(' '), commands.size());
      if (commands.substr(0, blank) == command) {
        return true;
      }
      commands.remove_prefix(std::min(blank + 1, commands.size()));
    }
  }
  return false;
}

} // namespace zorvin::fuzz
