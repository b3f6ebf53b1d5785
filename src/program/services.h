// The services this program offers.
#pragma once

#include "run/service.h"

namespace zorvin {

// Multi-send (ZORVIN) and the list service (PAXTEL), in the order a
// request's first line is tried against their headers.
ServiceTable offered_services();

} // namespace zorvin
