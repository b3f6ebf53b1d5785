// The text operations the procedures use by name. Each gives as much as the
// string holds when it is shorter, and an empty string when nothing is left.
#pragma once

#include <string>
#include <string_view>

namespace zorvin {

// Only the letters a to z become A to Z.
std::string upper_case(std::string_view text);
// Whether upper_case(text) begins with prefix, without making it.
bool begins_upper_cased(std::string_view text, std::string_view prefix);
// Removes leading blanks (0x20 only).
std::string_view left_trim(std::string_view text);
// The first count characters.
std::string_view first_chars(std::string_view text, std::size_t count);
// The last count characters.
std::string_view last_chars(std::string_view text, std::size_t count);
// Characters from..to, counted from 1, both included.
std::string_view chars_from_to(std::string_view text, std::size_t from, std::size_t to);

} // namespace zorvin
