#include "channels/readers.h"

#include <array>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zorvin {

namespace {

// The bytes the line reader must look at one by one; every other byte is
// plain data.
constexpr std::array<bool, 256> k_line_special = [] {
  std::array<bool, 256> special{};
  for (char c : {'\r', '\n', '\0', k_eof_mark}) {
    special[static_cast<unsigned char>(c)] = true;
  }
  return special;
}();

// The first byte from p on that the line reader must look at, or stop. The
// special bytes are all below 0x20, so a block of bytes none of which is
// below it is passed over at once: sixteen at a time where the processor has
// SSE2, eight at a time in a machine word elsewhere. A block that holds such a
// byte is looked at byte by byte from its start (a TAB is below 0x20 and plain).
const char* skip_plain(const char* p, const char* stop) {
#if defined(__SSE2__)
  const __m128i k_below = _mm_set1_epi8(0x1F);
  while (stop - p >= 16) {
    __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    int low = _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(bytes, k_below), bytes));
    while (low != 0) {
      int i = __builtin_ctz(static_cast<unsigned>(low));
      if (k_line_special[static_cast<unsigned char>(p[i])]) {
        return p + i;
      }
      low &= low - 1;
    }
    p += 16;
  }
#else
  constexpr std::uint64_t k_ones = 0x0101010101010101u;
  constexpr std::uint64_t k_highs = 0x8080808080808080u;
  while (stop - p >= 8) {
    std::uint64_t word;
    std::memcpy(&word, p, sizeof word);
    if (((word - k_ones * 0x20) & ~word & k_highs) != 0) { // some byte below 0x20
      for (int i = 0; i < 8; ++i) {
        if (k_line_special[static_cast<unsigned char>(p[i])]) {
          return p + i;
        }
      }
    }
    p += 8;
  }
#endif
  while (p < stop && !k_line_special[static_cast<unsigned char>(*p)]) {
    ++p;
  }
  return p;
}

void meet_eof_mark(ReadWindow& window) {
  window.ended = true;
  window.source->met_eof_mark();
}

// The field reader's rest of a quoted field, after its opening quote.
ReadStatus read_quoted(ReadWindow& window, std::string& field) {
  for (int c = peek(window); c >= 0 && c != '"'; c = peek(window)) {
    ++window.begin;
    field.push_back(static_cast<char>(c));
    if (field.size() > k_max_string) {
      return ReadStatus::too_long;
    }
  }
  if (peek(window) == '"') {
    ++window.begin;
  }
  while (peek(window) == ' ') {
    ++window.begin;
  }
  int next = peek(window);
  if (next == ',') {
    ++window.begin;
  } else if (next == '\r') {
    ++window.begin;
    if (peek(window) == '\n') {
      ++window.begin;
    }
  }
  return ReadStatus::ok;
}

// The bytes the unquoted field reader must look at one by one.
constexpr std::array<bool, 256> k_field_special = [] {
  std::array<bool, 256> special{};
  for (char c : {',', '\r', '\n', k_eof_mark}) {
    special[static_cast<unsigned char>(c)] = true;
  }
  return special;
}();

// The field reader's unquoted field, up to a comma or a line end.
ReadStatus read_unquoted(ReadWindow& window, std::string& field) {
  bool after_lf = false;
  for (int c = peek(window); c >= 0; c = peek(window)) {
    if (!after_lf) {
      // Plain data runs up to the next byte that means something.
      const char* start = window.data + window.begin;
      const char* stop = window.data + window.end;
      const char* p = start;
      while (p < stop && !k_field_special[static_cast<unsigned char>(*p)]) {
        ++p;
      }
      if (p > start) {
        field.append(start, p);
        window.begin += static_cast<std::size_t>(p - start);
        if (field.size() > k_max_string) {
          return ReadStatus::too_long;
        }
        continue;
      }
    }
    ++window.begin;
    if (c == ',') {
      break;
    }
    if (c == '\r') {
      if (after_lf) {
        after_lf = false; // a CR right after a LF is dropped and ends nothing
        continue;
      }
      if (peek(window) == '\n') {
        ++window.begin;
      }
      break;
    }
    after_lf = c == '\n';
    if (!after_lf) {
      field.push_back(static_cast<char>(c));
      if (field.size() > k_max_string) {
        return ReadStatus::too_long;
      }
    }
  }
  std::size_t first = field.find_first_not_of(" \t");
  if (first == std::string::npos) {
    field.clear();
    return ReadStatus::ok;
  }
  std::size_t last = field.find_last_not_of(' ');
  field = field.substr(first, last - first + 1);
  return ReadStatus::ok;
}

} // namespace

int peek(ReadWindow& window) {
  if (window.ended) {
    return -1;
  }
  if (window.begin == window.end) {
    window.source->refill(window);
    if (window.begin == window.end) {
      window.ended = true;
      return -1;
    }
  }
  char c = window.data[window.begin];
  if (c == k_eof_mark) {
    meet_eof_mark(window);
    return -1;
  }
  return static_cast<unsigned char>(c);
}

ReadStatus read_line(ReadWindow& window, std::string& line) {
  line.clear();
  if (peek(window) < 0) {
    return ReadStatus::nothing_left;
  }
  bool after_lf = false;
  for (;;) {
    if (window.begin == window.end && peek(window) < 0) {
      return ReadStatus::ok; // a last line without terminator
    }
    const char* start = window.data + window.begin;
    const char* stop = window.data + window.end;
    const char* p = skip_plain(start, stop);
    if (p > start) {
      window.begin += static_cast<std::size_t>(p - start);
      line.append(start, p);
      if (line.size() > k_max_string) {
        return ReadStatus::too_long;
      }
      after_lf = false;
    }
    if (p == stop) {
      continue;
    }
    char c = *p;
    if (c == k_eof_mark) {
      meet_eof_mark(window);
      return ReadStatus::ok;
    }
    ++window.begin;
    if (c == '\0') {
      continue; // dropped, and invisible to the CR-after-LF rule
    }
    if (c == '\n' || after_lf) {
      line.push_back(c); // a LF, or a CR right after a LF: data, not a line end
      if (line.size() > k_max_string) {
        return ReadStatus::too_long;
      }
      after_lf = c == '\n';
      continue;
    }
    if (peek(window) == '\n') {
      ++window.begin;
    }
    return ReadStatus::ok;
  }
}

ReadStatus read_field(ReadWindow& window, std::string& field) {
  field.clear();
  while (peek(window) == ' ') {
    ++window.begin;
  }
  int first = peek(window);
  if (first < 0) {
    return ReadStatus::nothing_left;
  }
  if (first == '"') {
    ++window.begin;
    return read_quoted(window, field);
  }
  return read_unquoted(window, field);
}

PlainLines plain_lines(std::string_view bytes, std::uint64_t max_lines, LineTest stop_before) {
  const char* start = bytes.data();
  const char* stop = start + bytes.size();
  const char* line_start = start;
  PlainLines run;
  for (const char* p = start; p < stop && run.lines < max_lines;) {
    p = skip_plain(p, stop);
    std::size_t length = static_cast<std::size_t>(p - line_start);
    if (stop - p < 2 || p[0] != '\r' || p[1] != '\n' || length > k_max_string ||
        (stop_before != nullptr && stop_before(std::string_view(line_start, length)))) {
      break;
    }
    p += 2;
    line_start = p;
    run.bytes = static_cast<std::size_t>(p - start);
    ++run.lines;
  }
  return run;
}

} // namespace zorvin
