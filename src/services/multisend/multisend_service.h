// The multi-send service, ZORVIN: one composed message, a copy for the sender
// and for every addressee, copy, information and hidden recipient.
#pragma once

#include "run/service.h"
#include "services/multisend/sort_request.h"

namespace zorvin {

inline constexpr Service k_multisend_service = {"ZORVIN",
                                                "multi-send",
                                                "multisend",
                                                "SP ZORVIN <",
                                                {},
                                                sort_request,
                                                describe_multisend_request,
                                                nullptr,
                                                multisend_line_fate};

} // namespace zorvin
