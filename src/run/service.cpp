#include "run/service.h"

namespace zorvin {

std::vector<std::string> run_names(ServiceTable services) {
  std::vector<std::string> names = spool_names();
  for (const Service& service : services) {
    if (!service.standing_file.empty()) {
      names.emplace_back(service.standing_file);
    }
  }
  return names;
}

} // namespace zorvin
