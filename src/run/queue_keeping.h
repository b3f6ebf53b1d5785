// Whole queue blocks: a channel that appends queue blocks to MAIL.IN
// remembers where each block it writes ends, so that a block a failure cuts
// short can be taken out again and the mail system never sees half a block.
#pragma once

#include "host/host.h"

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

namespace zorvin {

class BlockKeeping {
public:
  // opened_at is where the channel began to write when it was opened, tail
  // what stood in the file from there on then (a 0x1A byte and what followed
  // it), and start the position from which blocks are kept.
  BlockKeeping(std::uint64_t opened_at, std::string_view tail, std::uint64_t start);

  // A whole block ends at end; written bytes of the channel have reached the
  // file so far.
  void block_ended(std::uint64_t end, std::uint64_t written);
  // The channel's output has reached the file up to written.
  void reached_file(std::uint64_t written);

  // With written bytes in the file, cuts it back to the end of the last whole
  // block that reached it; when none did, puts it back as it was when the
  // channel was opened (its tail written again). Returns 0 or the host error.
  int cut_back(Host& host, int handle, std::uint64_t written) const;

private:
  std::uint64_t m_opened_at;
  std::string m_tail;
  std::uint64_t m_safe_end;
  std::deque<std::uint64_t> m_pending_ends; // ends of blocks not yet wholly written
};

} // namespace zorvin
