#include "spool/seen_files.h"

#include "base/record_text.h"
#include "host/file_reads.h"
#include "spool/names.h"

#include <algorithm>
#include <charconv>
#include <vector>

namespace zorvin {

namespace {

constexpr std::string_view k_magic = "zorvin seen 1";
// Some hundred thousand files; a larger file is no memory of the program's.
constexpr std::size_t k_largest_memory = 4 * 1024 * 1024;

void mix(std::uint64_t& hash, std::string_view bytes) {
  for (unsigned char c : bytes) {
    hash = (hash ^ c) * 1099511628211u;
  }
  hash = (hash ^ 0xFF) * 1099511628211u; // ends each part, so that parts never run together
}

} // namespace

std::uint64_t seen_mark(const FileInfo& file) {
  std::uint64_t hash = 14695981039346656037u; // FNV-1a
  mix(hash, file.name);
  for (std::uint64_t number : {static_cast<std::uint64_t>(file.kind), file.device, file.inode,
                               file.size, static_cast<std::uint64_t>(file.mtime_ns)}) {
    mix(hash, std::to_string(number));
  }
  return hash;
}

std::string seen_text(const SeenMarks& marks) {
  // In order, so that the same memory is always the same bytes.
  std::vector<std::uint64_t> sorted(marks.begin(), marks.end());
  std::sort(sorted.begin(), sorted.end());
  std::string body;
  body.reserve(sorted.size() * 17);
  char digits[17];
  for (std::uint64_t mark : sorted) {
    auto [end, error] = std::to_chars(digits, digits + 16, mark, 16);
    (void)error;
    body.append(16 - static_cast<std::size_t>(end - digits), '0');
    body.append(digits, end);
    body += '\n';
  }
  return framed_record(k_magic, body);
}

SeenMarks parse_seen(std::string_view bytes) {
  SeenMarks marks;
  std::optional<Framed> framed = unframe_record(bytes, k_magic);
  if (!framed) {
    return marks;
  }
  for (std::string_view line : framed->lines) {
    std::uint64_t mark = 0;
    auto [end, error] = std::from_chars(line.data(), line.data() + line.size(), mark, 16);
    if (error != std::errc() || end != line.data() + line.size() || line.size() != 16) {
      return {};
    }
    marks.insert(mark);
  }
  return marks;
}

SeenMarks read_seen(Host& host) {
  HostResult<SmallFile> memory = read_small_file(host, std::string(k_seen_file), k_largest_memory);
  if (!memory.ok() || memory.value.too_large) {
    return {};
  }
  return parse_seen(memory.value.bytes);
}

int write_seen(Host& host, const SeenMarks& marks) {
  HostResult<int> file = host.open_file(std::string(k_seen_file), HostOpen::replace);
  if (!file.ok()) {
    return file.error;
  }
  std::string text = seen_text(marks);
  int error = host.write_file(file.value, text.data(), text.size()).error;
  int closed = host.close_file(file.value);
  return error != 0 ? error : closed;
}

} // namespace zorvin
