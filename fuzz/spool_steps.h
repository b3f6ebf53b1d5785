// The input of the spool fuzz target: steps, each a byte that names it and
// the fields it takes (a byte each, a number of two bytes, or a chunk: two
// bytes of length and the bytes), read by the target and written by the
// seed maker. An input that ends early reads as zeros and empty chunks.
//
//   request  kind, name, param, mtime, chunk   a request waiting in the spool
//   held     kind, name, param, mtime, how, chunk   one in hold/
//   file     where, form, chunk                 any other file or entry
//   command  command, argument, flags, input, chunk   one command, to its end
//   cut      command, argument, flags, input, chunk, event, number
//            the same command, killed, cut off or stopped after so many
//            host operations
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zorvin::fuzz {

enum class Step : std::uint8_t { request, held, file, command, cut, count };

// The requests the target plants: each kind made around a sender of its own.
enum class Kind : std::uint8_t {
  multisend,    // to one to four recipients
  list,         // to the members of ZORVIN.TXT
  no_text,      // the header alone
  bad_language, // answered with the language error report
  too_long,     // a line no run can send: held
  lf_only,      // line ends of LF alone: no request
  count,
};

// How a request comes into hold/: held by the program with its note, or
// without it, or put there under its held name, or under its own name.
enum class HeldHow : std::uint8_t { with_note, without_note, stamped, plain_name, count };

// Where a file step puts its chunk (or, by its form, a file made for it).
enum class Where : std::uint8_t {
  list_file,    // ZORVIN.TXT
  queue,        // MAIL.IN
  seen,         // .zorvin.seen
  sent_0,       // .zorvin.sent.0
  sent_1,       // .zorvin.sent.1
  submit_file,  // .zorvin.submit.N
  target,       // /out/QUEUE, where --collect hands over
  other_target, // /other/QUEUE, on another file system
  note,         // the note of a held file
  stray_note,   // a note without its held file
  request_like, // a file under a request's name that the target does not follow
  work_file,    // CX2SA.DIR, CX2SA.DDR, DESTINO.2SA, MENSAJE.2SA, ANEXO.2SA
  held_raw,     // a file in hold/ under the chunk as its name
  special,      // an entry that is no plain file
  count,
};

enum class Command : std::uint8_t {
  run,
  drain,
  queue,
  queue_json,
  check,
  collect,
  hold,
  release,
  submit,
  count,
};

enum class Event : std::uint8_t { kill, power_clean, power_torn, stop, count };

class StepReader {
public:
  explicit StepReader(std::string_view bytes) : m_bytes(bytes) {}
  bool done() const { return m_at >= m_bytes.size(); }
  std::uint8_t byte() {
    return m_at < m_bytes.size() ? static_cast<std::uint8_t>(m_bytes[m_at++]) : 0;
  }
  template <typename Choice> Choice choice() {
    return static_cast<Choice>(byte() % static_cast<std::uint8_t>(Choice::count));
  }
  std::uint16_t number() {
    std::uint16_t low = byte();
    return static_cast<std::uint16_t>(low | (byte() << 8));
  }
  std::string_view chunk() {
    std::size_t size = number();
    std::string_view chunk = m_bytes.substr(std::min(m_at, m_bytes.size()), size);
    m_at += chunk.size();
    return chunk;
  }

private:
  std::string_view m_bytes;
  std::size_t m_at = 0;
};

class StepWriter {
public:
  StepWriter& request(Kind kind, std::uint8_t name, std::uint8_t param, std::uint8_t mtime,
                      std::string_view tail = {}) {
    return put(Step::request).put(kind).put(name).put(param).put(mtime).chunk(tail);
  }
  StepWriter& held(Kind kind, std::uint8_t name, std::uint8_t param, std::uint8_t mtime,
                   HeldHow how, std::uint8_t reason = 0, std::string_view tail = {}) {
    put(Step::held).put(kind).put(name).put(param).put(mtime);
    return put(static_cast<std::uint8_t>(static_cast<std::uint8_t>(how) + 4 * reason)).chunk(tail);
  }
  StepWriter& file(Where where, std::uint8_t form, std::string_view bytes = {}) {
    return put(Step::file).put(where).put(form).chunk(bytes);
  }
  StepWriter& command(Command command, std::uint8_t argument = 0, std::uint8_t flags = 0,
                      std::uint8_t input = 0, std::string_view bytes = {}) {
    return put(Step::command).put(command).put(argument).put(flags).put(input).chunk(bytes);
  }
  StepWriter& cut(Command command, std::uint8_t argument, Event event, std::uint16_t after,
                  std::uint8_t input = 0, std::string_view bytes = {}) {
    put(Step::cut).put(command).put(argument).put(std::uint8_t{0}).put(input).chunk(bytes);
    return put(event).number(after);
  }
  const std::string& bytes() const { return m_bytes; }

private:
  template <typename Value> StepWriter& put(Value value) {
    m_bytes.push_back(static_cast<char>(value));
    return *this;
  }
  StepWriter& number(std::uint16_t value) {
    return put(static_cast<std::uint8_t>(value & 0xFF)).put(static_cast<std::uint8_t>(value >> 8));
  }
  StepWriter& chunk(std::string_view bytes) {
    number(static_cast<std::uint16_t>(std::min<std::size_t>(bytes.size(), 0xFFFF)));
    m_bytes.append(bytes.substr(0, 0xFFFF));
    return *this;
  }

  std::string m_bytes;
};

} // namespace zorvin::fuzz
