// The file the reader fuzz targets read, made from the fuzzer's input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace zorvin::fuzz {

// The readers fetch 128 KiB at a time; input placed across that boundary
// tests what a line or field split between two fetches gives.
inline constexpr std::size_t k_fetch_size = 128 * 1024;

// The input without its first byte. When that byte's four low bits are 0001,
// the input follows a filler of whole lines that ends 0 to 15 bytes (the rest
// of the first byte) before the fetch boundary, so that it straddles it. (Few
// inputs do: reading the filler makes them slow.)
inline std::string reader_input(const std::uint8_t* data, std::size_t size) {
  if (size == 0) {
    return {};
  }
  std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
  if ((data[0] & 15) != 1) {
    return input;
  }
  std::size_t filler = k_fetch_size - (data[0] >> 4);
  std::string text;
  text.reserve(filler + input.size());
  while (text.size() + 10'000 <= filler) {
    text.append(9'998, 'x').append("\r\n");
  }
  text.append(filler - text.size(), 'y'); // runs on into the input's first line
  return text + input;
}

// Stops the fuzzer with a finding.
[[noreturn]] inline void finding(const char* what) {
  std::fprintf(stderr, "finding: %s\n", what);
  std::abort();
}

} // namespace zorvin::fuzz
