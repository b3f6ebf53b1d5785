// The program as the operator starts it: the command line, then one run or
// one of the operator's tools beside it.
#pragma once

#include "host/host.h"
#include "run/run_driver.h"

#include <span>
#include <string>
#include <string_view>

namespace zorvin {

// The environment variable that names the spool when -C does not: the
// directory every command works in, as -C names it.
inline constexpr std::string_view k_spool_variable = "ZORVIN_DIR";

// Reads the arguments (without the program's name) and does what they ask:
// with none, one run in the working directory. Returns the exit status.
int program_main(Host& host, std::span<const std::string> arguments);

} // namespace zorvin
