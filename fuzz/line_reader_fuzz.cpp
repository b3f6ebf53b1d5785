// The line reader against a plain rendering of its rules: the file ends at its
// first 0x1A byte; a line ends at a CR, which takes a LF right after it along;
// a LF stays in the line, and so does a CR right after it; NUL bytes are
// dropped; a line longer than the string limit fails with 5.
#include "channels/readers.h"
#include "piece_source.h"

#include <algorithm>
#include <string_view>
#include <vector>

namespace {

using namespace zorvin;
using zorvin::fuzz::finding;

struct Expected {
  std::vector<std::string> lines;
  bool too_long = false; // the line after the last one fails with 5
};

Expected expected_lines(std::string_view bytes) {
  bytes = bytes.substr(0, bytes.find('\x1A'));
  Expected expected;
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::string line;
    bool after_lf = false;
    while (i < bytes.size()) {
      // Ordinary bytes in one go.
      std::size_t plain =
          std::min(bytes.find_first_of(std::string_view("\0\r\n", 3), i), bytes.size());
      if (plain > i) {
        line.append(bytes.substr(i, plain - i));
        after_lf = false;
        i = plain;
      } else {
        char c = bytes[i++];
        if (c == '\r' && !after_lf) {
          if (i < bytes.size() && bytes[i] == '\n') {
            ++i;
          }
          break;
        }
        if (c != '\0') {
          line.push_back(c);
          after_lf = c == '\n';
        }
      }
      if (line.size() > k_max_string) {
        expected.too_long = true;
        return expected;
      }
    }
    expected.lines.push_back(std::move(line));
  }
  return expected;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::ReaderInput input = fuzz::reader_input(data, size);
  Expected expected = expected_lines(input.bytes);
  fuzz::PieceSource source(input.bytes, input.piece);
  ReadWindow window{&source};
  std::size_t read = 0;
  std::string line;
  while (!at_end(window)) {
    ReadStatus status = read_line(window, line);
    if (status == ReadStatus::too_long) {
      if (!expected.too_long || read != expected.lines.size()) {
        finding("a line is too long where the rules have none");
      }
      return 0;
    }
    if (status != ReadStatus::ok || read >= expected.lines.size() || line != expected.lines[read]) {
      finding("a line differs from the rules");
    }
    ++read;
  }
  if (expected.too_long || read != expected.lines.size()) {
    finding("the end came too early or too late");
  }
  if (read_line(window, line) != ReadStatus::nothing_left) {
    finding("a line after the end");
  }
  return 0;
}
