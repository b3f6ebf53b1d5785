// The list service, PAXTEL: a copy for every member of the standing list
// ZORVIN.TXT and a delivery report to the sender.
#pragma once

#include "run/service.h"
#include "services/listservice/list_file.h"
#include "services/listservice/take_list_request.h"

namespace zorvin {

inline constexpr Service k_list_service = {"PAXTEL",
                                           "list request",
                                           "list",
                                           "SP PAXTEL <",
                                           k_list_file,
                                           take_list_request,
                                           describe_list_request,
                                           inspect_list_file,
                                           list_line_fate};

} // namespace zorvin
