#include "host/file_reads.h"

#include <algorithm>

namespace zorvin {

namespace {
constexpr std::size_t k_piece = 4096;
}

HostResult<SmallFile> read_small_file(Host& host, const std::string& name, std::size_t limit) {
  HostResult<int> file = host.open_file(name, HostOpen::read);
  if (!file.ok()) {
    return {{}, file.error};
  }
  SmallFile small;
  char buffer[k_piece];
  int error = 0;
  for (;;) {
    HostResult<std::size_t> got = host.read_file(file.value, buffer, sizeof buffer);
    if (!got.ok()) {
      error = got.error;
      break;
    }
    if (got.value == 0) {
      break;
    }
    small.bytes.append(buffer, got.value);
    if (small.bytes.size() > limit) {
      small = SmallFile{{}, true};
      break;
    }
  }
  host.close_file(file.value);
  if (error != 0) {
    return {{}, error};
  }
  return {std::move(small), 0};
}

HostResult<std::string> read_at(Host& host, int file, std::uint64_t offset, std::size_t count) {
  std::string bytes(count, '\0');
  if (count == 0) {
    return {std::move(bytes), 0};
  }
  if (int error = host.seek_file(file, offset)) {
    return {{}, error};
  }
  std::size_t got = 0;
  while (got < bytes.size()) {
    HostResult<std::size_t> read = host.read_file(file, bytes.data() + got, bytes.size() - got);
    if (!read.ok()) {
      return {{}, read.error};
    }
    if (read.value == 0) {
      break;
    }
    got += read.value;
  }
  bytes.resize(got);
  return {std::move(bytes), 0};
}

HostResult<std::string> read_last_bytes(Host& host, int file, std::uint64_t size,
                                        std::size_t count) {
  std::uint64_t window = std::min<std::uint64_t>(size, count);
  return read_at(host, file, size - window, static_cast<std::size_t>(window));
}

} // namespace zorvin
