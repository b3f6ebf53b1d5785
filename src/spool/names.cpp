/*
 * Builds the spool's names and judges directory entries by them. Host names are upper-cased before
 * they are matched as DOS names, while the hidden prefix and the hold directory are compared
 * exactly as spelled. The tests differ in strictness on purpose of use: one accepts whatever
 * resembles a request, another tells why a run would not list it.
 */
#include "spool/names.h"

#include "base/text_ops.h"
#include "dos/dos_name.h"
#include "dos/failure.h"

#include <algorithm>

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
  // Nine is one character, "_SERV" and ".IN": "D_SERV.IN" is the shortest match. The length is
  // tested first, so substr cannot start past the end of an empty name.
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

bool holds_nothing_of_a_spool(Host& host, const std::vector<std::string>& names) {
  std::vector<DosPattern> patterns(names.begin(), names.end());
  bool found = false;
  HostStatus listed = host.list_directory(k_here, [&](const std::string& name, EntryKind) {
    // The listing cannot be stopped from here, so later entries are just skipped.
    if (found) {
      return;
    }
    std::string dos_name = upper_case(name);
    found = looks_like_a_request(name) || name.starts_with(k_hidden_prefix) ||
            name == k_hold_directory ||
            (is_dos_name(dos_name) &&
             std::any_of(patterns.begin(), patterns.end(),
                         [&](const DosPattern& pattern) { return pattern.matches(dos_name); }));
  });
  return listed.ok() && !found;
}

// The checks run from kind to 8.3 form to pattern, and the first that fails gives the reason:
// "D_SERV123.IN" has nine characters before the dot and gets not_8_3_name.
std::optional<NeverListed> never_listed(std::string_view host_name, EntryKind kind) {
  if (kind != EntryKind::file) {
    return NeverListed{"not_plain_file", host_reason(refusal_for(kind)) + ", not a plain file"};
  }
  std::string dos_name = upper_case(host_name);
  if (!is_dos_name(dos_name)) {
    return NeverListed{"not_8_3_name", "not an 8.3 name: the directory listing never names it"};
  }
  if (!DosPattern(canonical_request_pattern()).matches(dos_name)) {
    return NeverListed{"outside_pattern",
                       "outside the request pattern " + std::string(k_request_pattern)};
  }
  return std::nullopt;
}

std::vector<std::string> request_names_for(char letter) {
  std::vector<std::string> names;
  for (int n = 1; n <= 100; ++n) {
    // The remainder puts 00 last: 7 gives "07", 99 gives "99" and 100 gives "00".
    int number = n % 100;
    names.push_back(std::string(1, letter) + "_SERV" + static_cast<char>('0' + number / 10) +
                    static_cast<char>('0' + number % 10) + ".IN");
  }
  return names;
}

std::vector<std::string> submit_names() {
  return request_names_for('D');
}

HostResult<bool> request_name_free(DosDirectory& directory, const std::string& dos_name) {
  HostResult<DosFile> found = directory.find(dos_name);
  if (!found.ok()) {
    return {false, found.error};
  }
  // A refusal means an entry has the name though it cannot be used as a file, so the name is not
  // free. On an error the value is false as well; check the error first.
  return {!found.value.host_name && found.value.refusal == 0, 0};
}

} // namespace zorvin
