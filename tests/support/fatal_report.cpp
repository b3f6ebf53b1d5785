#include "fatal_report.h"

namespace zorvin::testing {

namespace {

constexpr std::string_view k_middle = " in line No line number in module ZORVIN   at address ";
constexpr std::string_view k_key_prompt = "Hit any key to return to system\n";

} // namespace

bool is_location_code(std::string_view text) {
  if (text.size() != 9 || text[4] != ':') {
    return false;
  }
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (i != 4 && !((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) {
      return false;
    }
  }
  return true;
}

std::optional<FatalReport> find_fatal_report(std::string_view console) {
  FatalReport report;
  if (console.size() >= k_key_prompt.size() &&
      console.substr(console.size() - k_key_prompt.size()) == k_key_prompt) {
    console.remove_suffix(k_key_prompt.size());
    report.waited_for_key = true;
  }
  if (console.size() < 2 || console.back() != '\n') {
    return std::nullopt;
  }
  std::size_t opening = console.rfind('\n', console.size() - 2);
  if (opening == std::string_view::npos) {
    return std::nullopt;
  }
  std::string_view line = console.substr(opening + 1, console.size() - opening - 2);
  std::size_t middle = line.find(k_middle);
  if (middle == std::string_view::npos || middle == 0 ||
      !is_location_code(line.substr(middle + k_middle.size()))) {
    return std::nullopt;
  }
  report.begins = opening;
  report.text = std::string(line.substr(0, middle));
  report.location = std::string(line.substr(middle + k_middle.size()));
  return report;
}

} // namespace zorvin::testing
