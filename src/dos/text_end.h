// Where a DOS text file ends. Byte 0x1A ends a file for reading: neither it
// nor anything after it is ever delivered. An append begins at the first
// 0x1A within the file's last 128 bytes, writing over it and what follows,
// or else at the file's end; nothing is cut off before that point.
#pragma once

#include "host/host.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace zorvin {

inline constexpr char k_eof_mark = '\x1A';
// How far back from a file's end an append looks for a 0x1A byte.
inline constexpr std::size_t k_append_window = 128;

// Where an append to a file of length bytes begins, given its last bytes
// (the last k_append_window of them, or all when it is shorter).
std::uint64_t append_start(std::uint64_t length, std::string_view last_bytes);

// Where an append to an open file begins, and what stands there from that
// point to the end (a 0x1A tail, or nothing), read through the host.
struct AppendPoint {
  std::uint64_t at = 0;
  std::string tail;
};
HostResult<AppendPoint> append_point(Host& host, const HostFile& file, std::uint64_t size);

} // namespace zorvin
