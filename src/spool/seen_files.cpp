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

constexpr std::uint64_t k_fnv_prime = 1099511628211u;

// A whole number stirred into the hash at once (the finaliser of
// splitmix64), so that a mark costs little more than its name's bytes.
std::uint64_t stir(std::uint64_t hash, std::uint64_t number) {
  std::uint64_t z = hash ^ (number + 0x9E3779B97F4A7C15u);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
  return z ^ (z >> 31);
}

} // namespace

std::uint64_t seen_mark(const FileInfo& file) {
  std::uint64_t hash = 14695981039346656037u; // FNV-1a over the name
  for (unsigned char c : file.name) {
    hash = (hash ^ c) * k_fnv_prime;
  }
  for (std::uint64_t number : {static_cast<std::uint64_t>(file.kind), file.device, file.inode,
                               file.size, static_cast<std::uint64_t>(file.mtime_ns)}) {
    hash = stir(hash, number);
  }
  return hash;
}

bool is_seen(const SeenMarks& marks, std::uint64_t mark) {
  return std::binary_search(marks.begin(), marks.end(), mark);
}

void settle_marks(SeenMarks& marks) {
  std::sort(marks.begin(), marks.end());
  marks.erase(std::unique(marks.begin(), marks.end()), marks.end());
}

std::string seen_text(const SeenMarks& marks) {
  constexpr std::string_view k_digits = "0123456789abcdef";
  std::string body(marks.size() * 17, '\n');
  char* at = body.data();
  for (std::uint64_t mark : marks) {
    for (int i = 15; i >= 0; --i, mark >>= 4) {
      at[i] = k_digits[mark & 0xF];
    }
    at += 17;
  }
  return framed_record(k_magic, body);
}

SeenMarks parse_seen(std::string_view bytes) {
  // The magic line, marks of sixteen hex digits a line, the check line:
  // read as they stand, without splitting the text into lines first.
  const std::string magic = std::string(k_magic) + "\n";
  std::size_t check = bytes.rfind("check ");
  if (!bytes.starts_with(magic) || check == std::string_view::npos || check < magic.size() ||
      (check - magic.size()) % 17 != 0 ||
      bytes.substr(check) != "check " + check_of(bytes.substr(0, check)) + "\n") {
    return {};
  }
  SeenMarks marks;
  marks.reserve((check - magic.size()) / 17);
  for (std::size_t at = magic.size(); at < check; at += 17) {
    std::uint64_t mark = 0;
    auto [end, error] = std::from_chars(bytes.data() + at, bytes.data() + at + 16, mark, 16);
    if (error != std::errc() || end != bytes.data() + at + 16 || bytes[at + 16] != '\n') {
      return {};
    }
    marks.push_back(mark);
  }
  if (!std::is_sorted(marks.begin(), marks.end())) {
    settle_marks(marks);
  }
  return marks;
}

SeenMarks read_seen(Host& host) {
  HostResult<SmallFile> memory =
      read_small_file(host, k_here, std::string(k_seen_file), k_largest_memory);
  if (!memory.ok() || memory.value.too_large) {
    return {};
  }
  return parse_seen(memory.value.bytes);
}

HostStatus write_seen(Host& host, const SeenMarks& marks) {
  HostResult<HostFile> file = host.open_file(k_here, std::string(k_seen_file), FileOpen::replace);
  if (!file.ok()) {
    return {file.error};
  }
  HostStatus written{host.write_file(file.value, 0, seen_text(marks)).error};
  HostStatus closed = file.value.close();
  return written.ok() ? closed : written;
}

} // namespace zorvin
