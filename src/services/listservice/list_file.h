// The list service's standing file ZORVIN.TXT, kept by the administrator: a
// first line whose first field is the list's language code, then one member
// address a line.
#pragma once

#include "run/service.h"

#include <string_view>

namespace zorvin {

inline constexpr std::string_view k_list_file = "ZORVIN.TXT";

// What the queue listing shows of ZORVIN.TXT, read as a list run reads it:
// its language code and members, or why list requests wait.
StandingFileView inspect_list_file(RunContext& run);

} // namespace zorvin
