// The text of the program's hidden records (the queue journal, the hand-over
// record): a magic line that names the record and its version, lines of
// words (numbers in decimal, byte strings as hex), and a check line that
// tells a record written whole from one a crash cut short.
#pragma once

#include <charconv>
#include <cstdint>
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
// The same check taken piece by piece, for bytes too many to hold: the
// pieces added in order check as check_of checks them together.
class Checksum {
public:
  void add(std::string_view piece);
  std::string digits() const;

private:
  std::uint64_t m_hash = 14695981039346656037u; // FNV-1a 64
};
// The words of a line, split at each blank.
std::vector<std::string_view> words_of(std::string_view line);
// The whole lines of bytes (each ended by LF), without their LF; a last
// line cut short is left out.
std::vector<std::string_view> whole_lines(std::string_view bytes);

// A record: the magic line, the body (whole lines, each ended by LF) and the
// check line over both.
std::string framed_record(std::string_view magic, std::string_view body);
// A framed record read back: its body lines, without their LF, and the
// bytes that follow its check line.
struct Framed {
  std::vector<std::string_view> lines;
  std::string_view rest;
};
// The record at the start of bytes, when its magic line is magic, it has
// body_lines body lines and its check line matches them; nothing otherwise.
std::optional<Framed> unframe_record(std::string_view bytes, std::string_view magic,
                                     std::size_t body_lines);

// The record at the start of bytes whose body runs to its first line that
// begins "check ", when its magic line is magic and that check line matches.
std::optional<Framed> unframe_record(std::string_view bytes, std::string_view magic);

// A decimal number that is all of text.
template <typename Number> bool parse_number(std::string_view text, Number& value) {
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size() && !text.empty();
}

} // namespace zorvin
