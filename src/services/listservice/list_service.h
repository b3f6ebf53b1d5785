// The list service, PAXTEL: a copy for every member of the standing list
// ZORVIN.TXT and a delivery report to the sender.
#pragma once

#include "services/listservice/take_list_request.h"
#include "run/service.h"

namespace zorvin {

inline constexpr Service k_list_service = {
    "PAXTEL",          "list request",        "SP PAXTEL <",
    take_list_request, describe_list_request, inspect_list_file};

} // namespace zorvin
