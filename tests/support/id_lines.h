// The requests' ids in the lines a test compares: an id is the time it was
// issued, so a drain and the runs it stands for, or two runs of one test,
// issue others. Each " [id 0h3kx9d2m4]" is shown as " [id]", and only a
// well-formed id is, so a line with a damaged one still differs.
#pragma once

#include <regex>
#include <string>
#include <vector>

namespace zorvin::testing {

inline std::string without_ids(const std::string& text) {
  static const std::regex k_id(R"( \[id [0-9a-hjkmnp-tv-z]{10}\])");
  return std::regex_replace(text, k_id, " [id]");
}

inline std::vector<std::string> without_ids(std::vector<std::string> lines) {
  for (std::string& line : lines) {
    line = without_ids(line);
  }
  return lines;
}

} // namespace zorvin::testing
