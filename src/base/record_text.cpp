#include "base/record_text.h"

#include <charconv>
#include <cstdint>

namespace zorvin {

std::string hex_of(std::string_view bytes) {
  if (bytes.empty()) {
    return "-";
  }
  constexpr char k_digits[] = "0123456789abcdef";
  std::string text;
  for (unsigned char c : bytes) {
    text += k_digits[c >> 4];
    text += k_digits[c & 15];
  }
  return text;
}

std::optional<std::string> bytes_of_hex(std::string_view text) {
  if (text == "-") {
    return std::string();
  }
  if (text.empty() || text.size() % 2 != 0) {
    return std::nullopt;
  }
  std::string bytes;
  for (std::size_t i = 0; i < text.size(); i += 2) {
    unsigned value = 0;
    auto [end, error] = std::from_chars(text.data() + i, text.data() + i + 2, value, 16);
    if (error != std::errc() || end != text.data() + i + 2) {
      return std::nullopt;
    }
    bytes += static_cast<char>(value);
  }
  return bytes;
}

std::string check_of(std::string_view text) {
  Checksum check;
  check.add(text);
  return check.digits();
}

void Checksum::add(std::string_view piece) {
  std::uint64_t hash = m_hash;
  for (unsigned char c : piece) {
    hash = (hash ^ c) * 1099511628211u;
  }
  m_hash = hash;
}

std::string Checksum::digits() const {
  constexpr char k_digits[] = "0123456789abcdef";
  std::string digits(16, '0');
  std::uint64_t hash = m_hash;
  for (int i = 15; i >= 0; --i, hash >>= 4) {
    digits[static_cast<std::size_t>(i)] = k_digits[hash & 15];
  }
  return digits;
}

std::vector<std::string_view> words_of(std::string_view line) {
  std::vector<std::string_view> words;
  while (!line.empty()) {
    std::size_t end = line.find(' ');
    words.push_back(line.substr(0, end));
    line = end == std::string_view::npos ? std::string_view{} : line.substr(end + 1);
  }
  return words;
}

std::vector<std::string_view> whole_lines(std::string_view bytes) {
  std::vector<std::string_view> lines;
  for (std::size_t at = 0; at < bytes.size();) {
    std::size_t end = bytes.find('\n', at);
    if (end == std::string_view::npos) {
      break;
    }
    lines.push_back(bytes.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

std::string framed_record(std::string_view magic, std::string_view body) {
  std::string text = std::string(magic) + "\n" + std::string(body);
  return text + "check " + check_of(text) + "\n";
}

std::optional<Framed> unframe_record(std::string_view bytes, std::string_view magic,
                                     std::size_t body_lines) {
  std::vector<std::string_view> lines = whole_lines(bytes);
  if (lines.size() < body_lines + 2 || lines[0] != magic) {
    return std::nullopt;
  }
  std::size_t checked = 0;
  for (std::size_t i = 0; i <= body_lines; ++i) {
    checked += lines[i].size() + 1;
  }
  if (lines[body_lines + 1] != "check " + check_of(bytes.substr(0, checked))) {
    return std::nullopt;
  }
  Framed framed;
  framed.lines.assign(lines.begin() + 1,
                      lines.begin() + 1 + static_cast<std::ptrdiff_t>(body_lines));
  framed.rest = bytes.substr(checked + lines[body_lines + 1].size() + 1);
  return framed;
}

std::optional<Framed> unframe_record(std::string_view bytes, std::string_view magic) {
  std::vector<std::string_view> lines = whole_lines(bytes);
  for (std::size_t i = 1; i < lines.size(); ++i) {
    if (lines[i].starts_with("check ")) {
      return unframe_record(bytes, magic, i - 1);
    }
  }
  return std::nullopt;
}

} // namespace zorvin
