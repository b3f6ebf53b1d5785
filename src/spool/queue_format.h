// MAIL.IN's format, read and written by every part of the program through
// this one owner: queue blocks of an address line ("SP " and the address),
// the message lines, and the terminator line "/EX", each line ended by CR LF.
//
// MAIL.IN is a DOS text file (dos/text_end.h): its reader stops at the first
// 0x1A byte, and a run appends at a 0x1A within the last 128 bytes, else at
// the end. Its whole blocks are the blocks that end before the reader's end.
// It is whole when all there is to read is whole blocks and the next append
// follows them directly: nothing stands past them but the 0x1A tail that the
// next append writes over.
#pragma once

#include "base/record_text.h"
#include "host/host.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace zorvin {

inline constexpr std::string_view k_address_prefix = "SP ";
inline constexpr std::string_view k_terminator = "/EX";

// True for a line that begins with "/EX" in any letter case: written into a
// message, it would end the queue block early.
bool is_terminator_line(std::string_view line);

// The bytes of a block's address line for an address of this many bytes.
inline std::uint64_t address_line_size(std::size_t address) {
  return k_address_prefix.size() + address + 2;
}

struct QueueShape {
  std::uint64_t length = 0;      // the file's bytes
  std::uint64_t blocks = 0;      // whole blocks before the reader's end
  std::uint64_t whole_end = 0;   // where the last of them ends; 0 when none
  std::uint64_t content_end = 0; // the reader's end: the first 0x1A, else the length
  std::uint64_t append_at = 0;   // where the next run appends
  // The check (base/record_text.h) of the bytes before whole_end, when the
  // scan was asked for it.
  std::string whole_check;
  bool whole() const { return whole_end == content_end && content_end == append_at; }
};

// Why MAIL.IN of a shape that is not whole is not, and what the operator
// does about it: part of a block at its end, or a 0x1A too far from its end
// for runs to append at, so that what they append after it reaches no
// reader. Both empty for a whole shape.
struct NotWhole {
  std::string what;   // "MAIL.IN ends in part of a block: ..."
  std::string remedy; // "under the run lock (...), cut MAIL.IN back to ..."
};
NotWhole why_not_whole(const QueueShape& shape);

// Reads MAIL.IN's bytes piece by piece, in order, keeping no more than a few
// of them.
class QueueScanner {
public:
  // with_check: the shape gives the check of the bytes before its whole end.
  explicit QueueScanner(bool with_check = false) : m_with_check(with_check) {}
  void feed(std::string_view piece);
  QueueShape shape() const;

private:
  std::uint64_t m_length = 0;
  std::uint64_t m_blocks = 0;
  std::uint64_t m_whole_end = 0;
  bool m_content_ended = false;
  std::uint64_t m_content_end = 0;
  // The content's last bytes, for a block end that two pieces share; the
  // file's start counts as a line start.
  std::string m_carry = "\r\n";
  std::string m_last; // the file's last bytes, for the append point
  bool m_with_check = false;
  Checksum m_check;       // of the content fed so far
  Checksum m_whole_check; // of the bytes before m_whole_end
};

// The shape of MAIL.IN's bytes.
QueueShape shape_of(std::string_view bytes);
// The shape of an open MAIL.IN, read from its start in bounded pieces
// (with_check: its whole_check too): 0 or the host error of a read.
HostResult<QueueShape> scan_queue(Host& host, const HostFile& file, bool with_check = false);

} // namespace zorvin
