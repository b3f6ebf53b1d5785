// A byte source that hands bytes to a reader in pieces of a chosen size, so
// that a line or a field split between two refills of the read window is met
// at every place a test or the fuzzer picks.
#pragma once

#include "channels/readers.h"

#include <algorithm>
#include <cstddef>
#include <string_view>

namespace zorvin::testing {

class PieceSource final : public ByteSource {
public:
  // The bytes must outlive the source.
  PieceSource(std::string_view bytes, std::size_t piece) : m_bytes(bytes), m_piece(piece) {}

  void refill(ReadWindow& window) override {
    std::size_t n = std::min(m_piece, m_bytes.size() - m_at);
    window.data = m_bytes.data() + m_at;
    window.begin = 0;
    window.end = n;
    m_at += n;
  }

private:
  std::string_view m_bytes;
  std::size_t m_piece;
  std::size_t m_at = 0;
};

} // namespace zorvin::testing
