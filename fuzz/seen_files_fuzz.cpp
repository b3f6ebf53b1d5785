// The memory of the files passed over (.zorvin.seen), both ways. The input
// read as marks, eight bytes each: their text reads back as the same marks,
// settled. The input read as a memory's bytes: whatever marks the parser
// takes from them are settled, and their text reads back as the same marks.
#include "finding.h"
#include "spool/seen_files.h"

#include <algorithm>
#include <cstring>

namespace {

using namespace zorvin;
using zorvin::fuzz::finding;

bool settled(const SeenMarks& marks) {
  return std::adjacent_find(marks.begin(), marks.end(),
                            [](std::uint64_t a, std::uint64_t b) { return a >= b; }) == marks.end();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  SeenMarks marks(size / 8);
  if (!marks.empty()) {
    std::memcpy(marks.data(), data, marks.size() * 8);
  }
  settle_marks(marks);
  if (parse_seen(seen_text(marks)) != marks) {
    finding("the text of marks the program keeps does not read back as them");
  }

  SeenMarks read = parse_seen(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!settled(read)) {
    finding("a memory read back holds marks out of order or twice");
  }
  if (parse_seen(seen_text(read)) != read) {
    finding("the marks read from a memory do not print back to the same marks");
  }
  return 0;
}
