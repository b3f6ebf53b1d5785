// Bytes held in memory, read with the readers of readers.h as a file would
// be read. A header of its own: the readers' own code must not see an
// implementation of ByteSource, or the compiler guesses the readers' refills
// go to it and stops inlining them.
#pragma once

#include "channels/readers.h"

#include <string_view>

namespace zorvin {

// Handed over whole, at the first refill.
class WholeBytes final : public ByteSource {
public:
  // The bytes must outlive the source.
  explicit WholeBytes(std::string_view bytes) : m_bytes(bytes) {}
  void refill(ReadWindow& window) override {
    window.data = m_bytes.data();
    window.begin = m_given ? m_bytes.size() : 0;
    window.end = m_bytes.size();
    m_given = true;
  }

private:
  std::string_view m_bytes;
  bool m_given = false;
};

} // namespace zorvin
