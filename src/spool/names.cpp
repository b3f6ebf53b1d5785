#include "spool/names.h"

#include "base/text_ops.h"

namespace zorvin {

std::string canonical_request_pattern() {
  return upper_case(k_request_pattern);
}

std::string listing_command() {
  return "DIR " + std::string(k_request_pattern) + ">" + std::string(k_listing_file);
}

bool names_a_request(std::string_view candidate) {
  return !candidate.empty() && (candidate[0] == 'D' || candidate[0] == 'W');
}

bool looks_like_a_request(std::string_view host_name) {
  std::string name = upper_case(host_name);
  return name.size() >= 9 && name.substr(1, 5) == "_SERV" && name.ends_with(".IN");
}

std::vector<std::string> spool_names() {
  std::vector<std::string> names = {canonical_request_pattern()};
  for (std::string_view name : {k_candidate_pattern, k_listing_file, k_destination_file,
                                k_message_file, k_composed_file, k_queue_file}) {
    names.emplace_back(name);
  }
  return names;
}

} // namespace zorvin
