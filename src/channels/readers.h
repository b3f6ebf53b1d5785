// The line reader and the field reader, over plain bytes.
//
// They know nothing of channels or of the host: they take bytes from a read
// window that a ByteSource fills, and report their own failures as a status.
// Whatever the source throws (a host read that fails) passes through them.
#pragma once

#include "dos/text_end.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zorvin {

// The longest line or field the readers deliver; one byte more is too long.
inline constexpr std::size_t k_max_string = 32'766;

struct ReadWindow;

// Where a window's bytes come from.
class ByteSource {
public:
  virtual ~ByteSource() = default;
  // Points window.data at the next bytes of the file, with begin and end
  // around them; leaves begin == end at the file's physical end.
  virtual void refill(ReadWindow& window) = 0;
  // Told once, when a reader meets a 0x1A byte.
  virtual void met_eof_mark() {}
};

// The bytes of one file read ahead: data[begin, end).
struct ReadWindow {
  ByteSource* source = nullptr;
  const char* data = nullptr;
  std::size_t begin = 0;
  std::size_t end = 0;
  // The end was met (the physical end or a 0x1A byte); it stays met.
  bool ended = false;
};

enum class ReadStatus {
  ok,
  nothing_left, // nothing (or, for a field, nothing but blanks) is left
  too_long,     // the line or field would be longer than k_max_string
};

// The next byte without taking it, or -1 at the end (a 0x1A byte included).
int peek(ReadWindow& window);
inline bool at_end(ReadWindow& window) {
  return peek(window) < 0;
}

// The next line, without its terminator. A line ends at a CR, and a LF right
// after that CR goes with it; a LF anywhere else stays in the line, and so
// does a CR right after such a LF; NUL bytes are dropped; a last line without
// a terminator ends at the end of the file.
ReadStatus read_line(ReadWindow& window, std::string& line);

// The next comma-delimited field. Blanks are skipped first; a field that
// begins with a double quote runs to the next double quote, and then blanks
// and one comma or one CR (with a LF after it) are taken too. Any other field
// runs to a comma or a CR (a LF after it taken too), LF bytes dropped and a CR
// right after a LF dropped without ending it, and loses its leading blanks,
// TABs and its trailing blanks.
ReadStatus read_field(ReadWindow& window, std::string& field);

// The run of whole lines at the start of bytes, at most max_lines of them,
// that end in CR LF and hold none of the bytes the line reader treats
// specially (NUL, CR, LF, 0x1A), each no longer than k_max_string: the line
// reader gives them back unchanged, so they can be copied as they stand.
// With stop given, the run ends before the first line (without its line end)
// that stop holds true for.
struct PlainLines {
  std::size_t bytes = 0;
  std::uint64_t lines = 0;
};
using LineTest = bool (*)(std::string_view line);
PlainLines plain_lines(std::string_view bytes, std::uint64_t max_lines, LineTest stop = nullptr);

} // namespace zorvin
