#include "dos/text_end.h"

#include "host/file_reads.h"

namespace zorvin {

std::uint64_t append_start(std::uint64_t length, std::string_view last_bytes) {
  std::size_t mark = last_bytes.find(k_eof_mark);
  return mark == std::string_view::npos ? length : length - last_bytes.size() + mark;
}

HostResult<AppendPoint> append_point(Host& host, const HostFile& file, std::uint64_t size) {
  HostResult<std::string> last = read_last_bytes(host, file, size, k_append_window);
  if (!last.ok()) {
    return {{}, last.error};
  }
  // A file shorter than it said (cut meanwhile) ends where the read ended.
  std::uint64_t length =
      size - (std::min<std::uint64_t>(size, k_append_window) - last.value.size());
  AppendPoint point;
  point.at = append_start(length, last.value);
  point.tail = last.value.substr(static_cast<std::size_t>(point.at - (length - last.value.size())));
  return {std::move(point), 0};
}

} // namespace zorvin
