// The line reader against a plain rendering of its rules: the file ends at its
// first 0x1A byte; a line ends at a CR, which takes a LF right after it along;
// a LF stays in the line, and so does a CR right after it; NUL bytes are
// dropped; a line longer than the string limit fails with 5.
#include "memory_host.h"
#include "reader_input.h"
#include "run/dos_directory.h"
#include "run/text_files.h"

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
      // Ordinary bytes in one go, or the filler before the fetch boundary
      // would make each input slow.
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
      if (line.size() > TextFiles::k_max_string) {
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
  std::string bytes = fuzz::reader_input(data, size);
  Expected expected = expected_lines(bytes);
  testing::MemoryHost host;
  host.put("INPUT.TXT", bytes);
  {
    DosDirectory directory(host);
    TextFiles files(host, directory);
    files.open("INPUT.TXT", 1, Mode::input);
    if (files.length(1) != bytes.size()) {
      finding("length is not the file's size");
    }
    std::size_t read = 0;
    try {
      while (!files.at_end(1)) {
        std::string line = files.read_line(1);
        if (read >= expected.lines.size() || line != expected.lines[read]) {
          finding("a line differs from the rules");
        }
        ++read;
      }
      if (expected.too_long || read != expected.lines.size()) {
        finding("the end came too early or too late");
      }
    } catch (const RunFailure& failure) {
      if (!expected.too_long || failure.number != k_illegal_function_call ||
          read != expected.lines.size()) {
        finding("an unexpected failure");
      }
    }
    files.close_all();
  }
  if (host.open_handles() != 0) {
    finding("a handle is left open");
  }
  return 0;
}
