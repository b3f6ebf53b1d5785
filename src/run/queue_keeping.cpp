#include "run/queue_keeping.h"

namespace zorvin {

BlockKeeping::BlockKeeping(std::uint64_t opened_at, std::string_view tail, std::uint64_t start)
    : m_opened_at(opened_at), m_tail(tail), m_safe_end(start) {}

void BlockKeeping::block_ended(std::uint64_t end, std::uint64_t written) {
  m_pending_ends.push_back(end);
  reached_file(written);
}

void BlockKeeping::reached_file(std::uint64_t written) {
  while (!m_pending_ends.empty() && m_pending_ends.front() <= written) {
    m_safe_end = m_pending_ends.front();
    m_pending_ends.pop_front();
  }
}

int BlockKeeping::cut_back(Host& host, int handle, std::uint64_t written) const {
  if (written <= m_safe_end) {
    return 0;
  }
  if (int error = host.truncate_file(handle, m_safe_end)) {
    return error;
  }
  if (m_safe_end == m_opened_at && !m_tail.empty()) {
    if (int error = host.seek_file(handle, m_opened_at)) {
      return error;
    }
    HostResult<std::size_t> put = host.write_file(handle, m_tail.data(), m_tail.size());
    if (!put.ok()) {
      return put.error;
    }
  }
  return 0;
}

} // namespace zorvin
