#include "base/text_ops.h"

namespace zorvin {

std::string upper_case(std::string_view text) {
  std::string result(text);
  for (char& c : result) {
    if (c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 'a' + 'A');
    }
  }
  return result;
}

bool begins_upper_cased(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) {
    return false;
  }
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 'a' + 'A');
    }
    if (c != prefix[i]) {
      return false;
    }
  }
  return true;
}

std::string_view left_trim(std::string_view text) {
  std::size_t start = text.find_first_not_of(' ');
  return start == std::string_view::npos ? std::string_view{} : text.substr(start);
}

std::string_view first_chars(std::string_view text, std::size_t count) {
  return text.substr(0, count);
}

std::string_view last_chars(std::string_view text, std::size_t count) {
  return count >= text.size() ? text : text.substr(text.size() - count);
}

std::string_view chars_from_to(std::string_view text, std::size_t from, std::size_t to) {
  if (from == 0 || from > text.size() || to < from) {
    return {};
  }
  return text.substr(from - 1, to - from + 1);
}

} // namespace zorvin
