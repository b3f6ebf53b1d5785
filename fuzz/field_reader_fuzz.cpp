// The field reader against a plain rendering of its rules: the file ends at
// its first 0x1A byte; blanks before a field are skipped and nothing but
// blanks left fails with 62; a quoted field runs to the next double quote,
// after which blanks and one comma or one CR (with a LF) are consumed; an
// unquoted field runs to a comma or a CR (with a LF), drops its LF bytes and
// a CR right after a LF, and loses leading blanks and TABs and trailing
// blanks; a field longer than the string limit fails with 5.
#include "channels/readers.h"
#include "dos/failure.h"
#include "piece_source.h"

#include <algorithm>
#include <string_view>
#include <vector>

namespace {

using namespace zorvin;
using zorvin::fuzz::finding;

struct Expected {
  std::vector<std::string> fields;
  int failure = 0; // of the read after the last field: 5 or 62
};

class Fields {
public:
  explicit Fields(std::string_view bytes) : m_bytes(bytes.substr(0, bytes.find('\x1A'))) {}

  Expected all() {
    Expected expected;
    while (m_at < m_bytes.size()) {
      skip_blanks();
      if (m_at == m_bytes.size()) {
        expected.failure = k_input_past_end;
        break;
      }
      std::string field = peek() == '"' ? quoted() : unquoted();
      if (m_too_long) {
        expected.failure = k_illegal_function_call;
        break;
      }
      expected.fields.push_back(std::move(field));
    }
    return expected;
  }

private:
  int peek() const {
    return m_at < m_bytes.size() ? static_cast<unsigned char>(m_bytes[m_at]) : -1;
  }
  void skip_blanks() {
    while (peek() == ' ') {
      ++m_at;
    }
  }
  void add(std::string& field, std::string_view bytes) {
    field.append(bytes);
    m_too_long = m_too_long || field.size() > k_max_string;
  }
  std::string quoted() {
    std::string field;
    ++m_at;
    std::size_t close = std::min(m_bytes.find('"', m_at), m_bytes.size());
    add(field, m_bytes.substr(m_at, close - m_at));
    m_at = close;
    if (peek() == '"') {
      ++m_at;
    }
    skip_blanks();
    if (peek() == ',') {
      ++m_at;
    } else if (peek() == '\r') {
      ++m_at;
      if (peek() == '\n') {
        ++m_at;
      }
    }
    return field;
  }
  std::string unquoted() {
    std::string field;
    bool after_lf = false;
    while (peek() >= 0) {
      // Ordinary bytes in one go.
      std::size_t plain = std::min(m_bytes.find_first_of(",\r\n", m_at), m_bytes.size());
      if (plain > m_at) {
        add(field, m_bytes.substr(m_at, plain - m_at));
        after_lf = false;
        m_at = plain;
        continue;
      }
      char c = m_bytes[m_at++];
      if (c == ',') {
        break;
      }
      if (c == '\r') {
        if (after_lf) {
          after_lf = false;
          continue;
        }
        if (peek() == '\n') {
          ++m_at;
        }
        break;
      }
      after_lf = c == '\n';
      if (!after_lf) {
        add(field, std::string_view(&c, 1));
      }
    }
    std::size_t first = field.find_first_not_of(" \t");
    if (first == std::string::npos) {
      return {};
    }
    return field.substr(first, field.find_last_not_of(' ') - first + 1);
  }

  std::string_view m_bytes;
  std::size_t m_at = 0;
  bool m_too_long = false;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::ReaderInput input = fuzz::reader_input(data, size);
  Expected expected = Fields(input.bytes).all();
  fuzz::PieceSource source(input.bytes, input.piece);
  ReadWindow window{&source};
  std::size_t read = 0;
  std::string field;
  while (!at_end(window)) {
    ReadStatus status = read_field(window, field);
    int failure = status == ReadStatus::too_long       ? k_illegal_function_call
                  : status == ReadStatus::nothing_left ? k_input_past_end
                                                       : 0;
    if (failure != 0) {
      if (failure != expected.failure || read != expected.fields.size()) {
        finding("an unexpected failure");
      }
      return 0;
    }
    if (read >= expected.fields.size() || field != expected.fields[read]) {
      finding("a field differs from the rules");
    }
    ++read;
  }
  if (expected.failure != 0 || read != expected.fields.size()) {
    finding("the end came too early or too late");
  }
  return 0;
}
