// MAIL.IN's bytes as a hand-over and its recovery meet them in the target:
// read in bounded pieces (the hand-over of any MAIL.IN needs no more memory
// than a piece), checked, and compared with MAIL.IN's own.
#pragma once

#include "host/host.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace zorvin {

// MAIL.IN and the target are read and copied in pieces of this size.
inline constexpr std::size_t k_handover_piece = 128 * 1024;
// What a file that ends with a whole block ends with.
inline constexpr std::string_view k_block_end = "\r\n/EX\r\n";

// Hands count bytes of an open file from offset to each, a bounded piece at
// a time; how many there were (fewer when the file ends first), or the host
// error of a read.
HostResult<std::uint64_t> read_pieces(Host& host, const HostFile& file, std::uint64_t offset,
                                      std::uint64_t count,
                                      const std::function<void(std::string_view)>& each);

// Whether count bytes of an open file from offset check as check.
HostResult<bool> checks_as(Host& host, const HostFile& file, std::uint64_t offset,
                           std::uint64_t count, const std::string& check);

// How count bytes of the file out from offset compare with MAIL.IN's first
// count bytes: ours when each is MAIL.IN's, or, where holes are allowed, NUL
// (a byte whose file's length reached the disk before it did), and whether
// any was such a hole.
struct Compared {
  bool ours = false;
  bool holes = false;
};
enum class Holes { refused, allowed };
HostResult<Compared> compare_with_queue(Host& host, const HostFile& out, std::uint64_t offset,
                                        std::uint64_t count, const HostFile& queue, Holes holes);

// How many bytes MAIL.IN's first whole block holds; nothing when it holds
// none.
HostResult<std::optional<std::uint64_t>> first_block_size(Host& host, const HostFile& queue,
                                                          std::uint64_t size);

} // namespace zorvin
