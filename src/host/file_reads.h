// Reading through the host: a small file of the directory whole, and bytes
// of an open file at an offset. Everything that reads one of the program's
// own records, or the last bytes of a file, reads it here.
#pragma once

#include "host/host.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace zorvin {

// A file of the directory read whole; too_large (and no bytes) when it holds
// more than the limit, which no file of this kind ever does.
struct SmallFile {
  std::string bytes;
  bool too_large = false;
};
// 0, or the error of the open or a read (ENOENT when there is no such file).
HostResult<SmallFile> read_small_file(Host& host, const std::string& name, std::size_t limit);

// Up to count bytes from offset of an open file: fewer at its end. The file
// position is left after them.
HostResult<std::string> read_at(Host& host, int file, std::uint64_t offset, std::size_t count);

// The last count bytes of an open file of size bytes (all of them when it is
// shorter).
HostResult<std::string> read_last_bytes(Host& host, int file, std::uint64_t size,
                                        std::size_t count);

} // namespace zorvin
