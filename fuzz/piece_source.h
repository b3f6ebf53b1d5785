// The file the reader fuzz targets read, made from the fuzzer's input, and
// the byte source that hands it to a reader in pieces.
#pragma once

#include "byte_pieces.h"
#include "channels/readers.h"
#include "finding.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace zorvin::fuzz {

using testing::PieceSource;

// The input's first byte is the size of the pieces (0: the whole file in one
// piece); the rest is the file.
struct ReaderInput {
  std::string_view bytes;
  std::size_t piece = 0;
};

inline ReaderInput reader_input(const std::uint8_t* data, std::size_t size) {
  if (size == 0) {
    return {};
  }
  std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  return {bytes, data[0] == 0 ? std::max<std::size_t>(bytes.size(), 1) : data[0]};
}

} // namespace zorvin::fuzz
