// The text of the program's hidden records (the queue journal, the collect
// record): lines of words, byte strings as hex, and a check line that tells
// a record written whole from one a crash cut short.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorvin {

// Bytes as lower-case hex; "-" for none.
std::string hex_of(std::string_view bytes);
// The bytes of hex_of's text; nothing when it is not such a text.
std::optional<std::string> bytes_of_hex(std::string_view text);
// Sixteen hex digits that check text (FNV-1a).
std::string check_of(std::string_view text);
// The words of a line, split at each blank.
std::vector<std::string_view> words_of(std::string_view line);
// The whole lines of bytes (each ended by LF), without their LF; a last
// line cut short is left out.
std::vector<std::string_view> whole_lines(std::string_view bytes);

} // namespace zorvin
