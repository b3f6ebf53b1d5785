#include "report/safe_text.h"

namespace zorvin {

std::string safe_text(std::string_view bytes) {
  constexpr std::string_view k_hex = "0123456789abcdef";
  std::string shown;
  shown.reserve(bytes.size());
  for (unsigned char c : bytes) {
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      shown += static_cast<char>(c);
      continue;
    }
    shown += '\\';
    switch (c) {
    case '\\':
      shown += '\\';
      break;
    case '\a':
      shown += 'a';
      break;
    case '\b':
      shown += 'b';
      break;
    case '\t':
      shown += 't';
      break;
    case '\n':
      shown += 'n';
      break;
    case '\v':
      shown += 'v';
      break;
    case '\f':
      shown += 'f';
      break;
    case '\r':
      shown += 'r';
      break;
    default:
      shown += 'x';
      shown += k_hex[c >> 4];
      shown += k_hex[c & 0xF];
    }
  }
  return shown;
}

} // namespace zorvin
