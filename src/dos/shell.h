// Running the one shell command of a run.
#pragma once

#include "dos/dos_directory.h"
#include "dos/failure.h"
#include "host/host.h"

#include <string_view>

namespace zorvin {

// Runs command through the command interpreter named by COMSPEC, started with
// the two arguments "/C" and command (no shell in between), and waits for it;
// its exit status is not read. Without COMSPEC the built-in interpreter
// carries the command out. Fails with 5 for a command of more than 124
// characters or an interpreter that cannot be started, 7 when it cannot be
// started for want of memory.
void run_shell(Host& host, DosDirectory& directory, std::string_view command, Location where = {});

} // namespace zorvin
