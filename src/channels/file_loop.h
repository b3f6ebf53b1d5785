// The file-bounded loop every pass over a file's lines or fields makes.
#pragma once

#include "channels/text_files.h"
#include "dos/failure.h"

#include <cstdint>

namespace zorvin {

// How a file-bounded loop ended.
enum class LoopEnd {
  at_end,        // the channel was at its end when a pass began
  count_ran_out, // the count passed the file's length before that
  left,          // a pass asked to leave
};

// Makes passes n = first, first + 1, ... for as long as n does not exceed the
// length in bytes of the file on channel, taken once before the first pass;
// each pass first tests at_end on the channel and leaves the loop when it is
// true. pass(n) returns true to go on, false to leave. The count bounds every
// loop by the file it reads, whatever the file holds.
template <typename Pass>
LoopEnd file_loop(TextFiles& files, int channel, std::uint64_t first, Pass&& pass,
                  Location where = {}) {
  const std::uint64_t length = files.length(channel, where);
  for (std::uint64_t n = first; n <= length; ++n) {
    if (files.at_end(channel, where)) {
      return LoopEnd::at_end;
    }
    if (!pass(n)) {
      return LoopEnd::left;
    }
  }
  return LoopEnd::count_ran_out;
}

} // namespace zorvin
