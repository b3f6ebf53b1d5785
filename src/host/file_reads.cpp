#include "host/file_reads.h"

#include <algorithm>
#include <memory>

namespace zorvin {

namespace {
constexpr std::size_t k_piece = 4096;
}

HostResult<SmallFile> read_small_file(Host& host, const HostDirectory& at, const std::string& name,
                                      std::size_t limit) {
  HostResult<HostFile> file = host.open_file(at, name, FileOpen::read);
  if (!file.ok()) {
    return {{}, file.error};
  }
  // Read straight into the result, the room doubled each time a read fills
  // it: a record of 64 KiB takes six reads, not seventeen, and a small one
  // two, as before.
  SmallFile small;
  std::size_t got = 0;
  const std::size_t most = std::max(limit, limit + 1); // one byte past the limit tells too large
  for (std::size_t room = k_piece;; room = std::min(2 * room, most)) {
    small.bytes.resize(std::max(room, got + 1));
    HostResult<std::size_t> read =
        host.read_file(file.value, got, small.bytes.data() + got, small.bytes.size() - got);
    if (!read.ok()) {
      return {{}, read.error};
    }
    if (read.value == 0) {
      break;
    }
    got += read.value;
    if (got > limit) {
      small = SmallFile{{}, true};
      got = 0;
      break;
    }
  }
  small.bytes.resize(got);
  file.value.close();
  return {std::move(small), 0};
}

HostResult<std::string> read_at(Host& host, const HostFile& file, std::uint64_t offset,
                                std::size_t count) {
  // The room is left as it comes: a journal's 256 KiB asked for, of which
  // a few hundred bytes are there, costs no filling of the rest.
  std::unique_ptr<char[]> room(new char[count]);
  std::size_t got = 0;
  while (got < count) {
    HostResult<std::size_t> read =
        host.read_file(file, offset + got, room.get() + got, count - got);
    if (!read.ok()) {
      return {{}, read.error};
    }
    if (read.value == 0) {
      break;
    }
    got += read.value;
  }
  return {std::string(room.get(), got), 0};
}

HostResult<std::string> read_last_bytes(Host& host, const HostFile& file, std::uint64_t size,
                                        std::size_t count) {
  std::uint64_t window = std::min<std::uint64_t>(size, count);
  return read_at(host, file, size - window, static_cast<std::size_t>(window));
}

} // namespace zorvin
