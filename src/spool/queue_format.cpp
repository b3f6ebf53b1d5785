#include "spool/queue_format.h"

#include "base/text_ops.h"
#include "dos/text_end.h"

#include <algorithm>

namespace zorvin {

namespace {

// A block ends with its terminator line, which begins a line.
constexpr std::string_view k_block_end = "\r\n/EX\r\n";
constexpr std::size_t k_scan_piece = 128 * 1024;

} // namespace

bool is_terminator_line(std::string_view line) {
  return begins_upper_cased(line, k_terminator);
}

void QueueScanner::feed(std::string_view piece) {
  const std::uint64_t start = m_length;
  m_length += piece.size();
  std::string_view last = piece.substr(piece.size() - std::min(piece.size(), k_append_window));
  m_last.append(last);
  m_last.erase(0, m_last.size() - std::min(m_last.size(), k_append_window));
  if (m_content_ended) {
    return;
  }
  std::size_t mark = piece.find(k_eof_mark);
  std::string_view content = piece.substr(0, mark);
  if (mark != std::string_view::npos) {
    m_content_ended = true;
    m_content_end = start + mark;
  }
  // Every block end found here ends after the carry, which is shorter than
  // one: none is counted twice, and each ends within this piece.
  std::string text = m_carry + std::string(content);
  const std::uint64_t text_end = start + content.size();
  std::size_t checked = 0; // of content
  for (std::size_t at = text.find(k_block_end); at != std::string::npos;
       at = text.find(k_block_end, at + 1)) {
    ++m_blocks;
    m_whole_end = text_end - (text.size() - at - k_block_end.size());
    if (m_with_check) {
      const std::size_t ends = static_cast<std::size_t>(m_whole_end - start);
      m_check.add(content.substr(checked, ends - checked));
      checked = ends;
      m_whole_check = m_check;
    }
  }
  if (m_with_check) {
    m_check.add(content.substr(checked));
  }
  m_carry = text.substr(text.size() - std::min(text.size(), k_block_end.size() - 1));
}

QueueShape QueueScanner::shape() const {
  QueueShape shape;
  shape.length = m_length;
  shape.blocks = m_blocks;
  shape.whole_end = m_whole_end;
  shape.content_end = m_content_ended ? m_content_end : m_length;
  shape.append_at = append_start(m_length, m_last);
  if (m_with_check) {
    shape.whole_check = m_whole_check.digits();
  }
  return shape;
}

NotWhole why_not_whole(const QueueShape& shape) {
  const std::string lock = "under the run lock (flock .zorvin.lock), ";
  if (shape.whole_end != shape.content_end) {
    const std::string whole = std::to_string(shape.whole_end);
    return {"MAIL.IN ends in part of a block: the " +
                std::to_string(shape.content_end - shape.whole_end) + " bytes after its first " +
                whole + ", where its last whole block ends, are no whole block",
            lock + "cut MAIL.IN back to " + whole + " bytes or end that block"};
  }
  if (shape.content_end != shape.append_at) {
    return {"MAIL.IN has a Ctrl-Z after its first " + std::to_string(shape.content_end) +
                " bytes, " + std::to_string(shape.length - shape.content_end) +
                " bytes before its end (more than " + std::to_string(k_append_window) +
                "): its reader stops there while runs append after it, so the blocks after it "
                "reach no reader",
            lock + "take that Ctrl-Z and whatever else is no block out of MAIL.IN"};
  }
  return {};
}

QueueShape shape_of(std::string_view bytes) {
  QueueScanner scanner;
  scanner.feed(bytes);
  return scanner.shape();
}

HostResult<QueueShape> scan_queue(Host& host, const HostFile& file, bool with_check) {
  QueueScanner scanner(with_check);
  std::string buffer(k_scan_piece, '\0');
  for (std::uint64_t at = 0;;) {
    HostResult<std::size_t> got = host.read_file(file, at, buffer.data(), buffer.size());
    if (!got.ok()) {
      return {{}, got.error};
    }
    if (got.value == 0) {
      return {scanner.shape(), 0};
    }
    scanner.feed(std::string_view(buffer).substr(0, got.value));
    at += got.value;
  }
}

} // namespace zorvin
