#include "program/services.h"

#include "services/listservice/list_service.h"
#include "services/multisend/multisend_service.h"

#include <array>

namespace zorvin {

namespace {
constexpr std::array<Service, 2> k_services = {k_multisend_service, k_list_service};
}

ServiceTable offered_services() {
  return k_services;
}

} // namespace zorvin
