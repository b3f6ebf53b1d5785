// Reading through the host: a small file read whole, and bytes of an open
// file at an offset. Everything that reads a small record, or the last bytes
// of a file, reads it here.
#pragma once

#include "host/host.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace zorvin {

// A file read whole; too_large (and no bytes) when it holds more than the
// limit, which no file of its kind ever does.
struct SmallFile {
  std::string bytes;
  bool too_large = false;
};
// The error of the open or a read (ENOENT when there is no such file).
HostResult<SmallFile> read_small_file(Host& host, const HostDirectory& at, const std::string& name,
                                      std::size_t limit);

// Up to count bytes from offset of an open file: fewer at its end.
HostResult<std::string> read_at(Host& host, const HostFile& file, std::uint64_t offset,
                                std::size_t count);

// The last count bytes of an open file of size bytes (all of them when it is
// shorter).
HostResult<std::string> read_last_bytes(Host& host, const HostFile& file, std::uint64_t size,
                                        std::size_t count);

} // namespace zorvin
