#include "dos/dos_name.h"

#include "base/text_ops.h"
#include "dos/failure.h"

#include <array>
#include <vector>

namespace zorvin {

namespace {

constexpr std::size_t k_max_path = 128;

bool is_name_byte(unsigned char c) {
  if (c >= 0x80 || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
    return true;
  }
  return std::string_view("!#$%&'()-@^_`{}~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool is_wildcard(char c) {
  return c == '*' || c == '?';
}

// The failure for one path component, or 0; name is the last component.
int check_component(std::string_view part, bool is_name, Wildcards wildcards) {
  if (part.empty() || part.front() == '.' || part.find("..") != std::string_view::npos) {
    return k_bad_file_name;
  }
  for (char c : part) {
    bool allowed = is_name_byte(static_cast<unsigned char>(c)) || c == '.' ||
                   (is_name && wildcards == Wildcards::allowed && is_wildcard(c));
    if (!allowed) {
      return k_bad_file_name;
    }
  }
  return 0;
}

// Fits a checked last component into the 8.3 shape.
CanonicalName fit_8_3(std::string_view part) {
  std::size_t dot = part.find('.');
  std::string base(part.substr(0, dot));
  std::string extension = dot == std::string_view::npos ? "" : std::string(part.substr(dot + 1));
  if (base.size() > 8) {
    if (dot != std::string_view::npos) {
      return {"", k_bad_file_name}; // the inserted dot would make a second one
    }
    extension = base.substr(8);
    base.resize(8);
  }
  if (extension.size() > 3) {
    extension.resize(3);
  }
  return {extension.empty() ? base : base + "." + extension, 0};
}

} // namespace

CanonicalName canonical_name(std::string_view name, Wildcards wildcards) {
  if (name.empty()) {
    return {"", k_bad_file_name_or_number};
  }
  if (name.size() > k_max_path) {
    return {"", k_bad_file_name};
  }
  if (is_dos_name(name)) {
    return {std::string(name), 0}; // the fixed names of the run are canonical already
  }
  std::string path = upper_case(name);
  std::string_view rest = path;
  if (rest.size() >= 2 && rest[1] == ':') {
    if (rest[0] < 'A' || rest[0] > 'Z') {
      return {"", k_bad_file_name};
    }
    if (rest[0] != 'C') {
      return {"", k_device_unavailable};
    }
    rest.remove_prefix(2);
  }
  std::vector<std::string_view> parts;
  while (!rest.empty()) {
    std::size_t end = rest.find_first_of("\\/");
    std::string_view part = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    if (part.empty() || part == ".") {
      continue;
    }
    if (part == "..") {
      if (parts.empty()) {
        return {"", k_bad_file_name};
      }
      parts.pop_back();
      continue;
    }
    bool is_name = rest.find_first_not_of("\\/") == std::string_view::npos;
    if (int failure = check_component(part, is_name, wildcards)) {
      return {"", failure};
    }
    parts.push_back(part);
  }
  if (parts.empty()) {
    return {"", k_bad_file_name};
  }
  if (parts.size() > 1) {
    return {"", k_path_not_found};
  }
  return fit_8_3(parts.back());
}

bool is_dos_name(std::string_view text) {
  std::size_t dot = text.find('.');
  std::string_view base = text.substr(0, dot);
  std::string_view extension =
      dot == std::string_view::npos ? std::string_view{} : text.substr(dot + 1);
  if (base.empty() || base.size() > 8 || extension.size() > 3 ||
      (dot != std::string_view::npos && extension.empty())) {
    return false;
  }
  for (std::string_view part : {base, extension}) {
    for (char c : part) {
      if (!is_name_byte(static_cast<unsigned char>(c)) || (c >= 'a' && c <= 'z')) {
        return false;
      }
    }
  }
  return true;
}

DosPattern::Form DosPattern::form_of(std::string_view name) {
  Form form;
  form.fill(' ');
  std::size_t dot = name.find('.');
  auto fill = [&form](std::string_view part, std::size_t at, std::size_t width) {
    for (std::size_t i = 0; i < width && i < part.size(); ++i) {
      if (part[i] == '*') {
        for (std::size_t j = i; j < width; ++j) {
          form[at + j] = '?';
        }
        return;
      }
      form[at + i] = part[i];
    }
  };
  fill(name.substr(0, dot), 0, 8);
  if (dot != std::string_view::npos) {
    fill(name.substr(dot + 1), 8, 3);
  }
  return form;
}

bool DosPattern::matches(const Form& name) const {
  for (std::size_t i = 0; i < m_form.size(); ++i) {
    if (m_form[i] != '?' && m_form[i] != name[i]) {
      return false;
    }
  }
  return true;
}

bool matches_pattern(std::string_view pattern, std::string_view name) {
  return DosPattern(pattern).matches(name);
}

} // namespace zorvin
