#include "spool/behind.h"

#include "base/record_text.h"
#include "host/file_reads.h"
#include "spool/names.h"

#include <string>
#include <string_view>

namespace zorvin {

namespace {

constexpr std::string_view k_magic = "zorvin behind 1";
// Far more lines than failed requests ever wait; a larger file is none of
// the program's.
constexpr std::size_t k_largest_record = 1024 * 1024;

struct Behind {
  FileInfo file; // name, device, inode, size, modification time
  std::int64_t at_ns = 0;
};

bool same_place(const FileInfo& a, const FileInfo& b) {
  return a.name == b.name && a.device == b.device && a.inode == b.inode && a.size == b.size &&
         a.mtime_ns == b.mtime_ns;
}

std::string line_of(const Behind& behind) {
  const FileInfo& file = behind.file;
  return std::to_string(file.device) + " " + std::to_string(file.inode) + " " +
         std::to_string(file.size) + " " + std::to_string(file.mtime_ns) + " " +
         std::to_string(behind.at_ns) + " " + hex_of(file.name) + "\n";
}

std::optional<Behind> parse_line(std::string_view line) {
  std::vector<std::string_view> words = words_of(line);
  Behind behind;
  FileInfo& file = behind.file;
  std::optional<std::string> name;
  if (words.size() != 6 || !parse_number(words[0], file.device) ||
      !parse_number(words[1], file.inode) || !parse_number(words[2], file.size) ||
      !parse_number(words[3], file.mtime_ns) || !parse_number(words[4], behind.at_ns) ||
      !(name = bytes_of_hex(words[5]))) {
    return std::nullopt;
  }
  file.name = std::move(*name);
  return behind;
}

// The record's lines; none when it is missing, damaged or cannot be read.
std::vector<Behind> read_record(Host& host) {
  HostResult<SmallFile> record =
      read_small_file(host, k_here, std::string(k_behind_file), k_largest_record);
  if (!record.ok() || record.value.too_large) {
    return {};
  }
  std::optional<Framed> framed = unframe_record(record.value.bytes, k_magic);
  if (!framed) {
    return {};
  }
  std::vector<Behind> lines;
  for (std::string_view line : framed->lines) {
    if (std::optional<Behind> behind = parse_line(line)) {
      lines.push_back(std::move(*behind));
    } else {
      return {};
    }
  }
  return lines;
}

} // namespace

HostStatus record_behind(Host& host, const FileInfo& request, std::int64_t now_ns) {
  std::string body;
  for (const Behind& behind : read_record(host)) {
    HostResult<FileInfo> now = host.entry_info(k_here, behind.file.name);
    if (now.ok() && same_place(now.value, behind.file) && !same_place(behind.file, request)) {
      body += line_of(behind);
    }
  }
  body += line_of({request, now_ns});
  HostResult<HostFile> file = host.open_file(k_here, std::string(k_behind_file), FileOpen::replace);
  if (!file.ok()) {
    return {file.error};
  }
  HostStatus written{host.write_file(file.value, 0, framed_record(k_magic, body)).error};
  HostStatus closed = file.value.close();
  return written.ok() ? closed : written;
}

std::vector<std::optional<std::int64_t>> behind_times(Host& host,
                                                      const std::vector<FileInfo>& files) {
  std::vector<std::optional<std::int64_t>> times(files.size());
  std::vector<Behind> record = read_record(host);
  for (std::size_t i = 0; i < files.size(); ++i) {
    for (const Behind& behind : record) {
      if (same_place(files[i], behind.file)) {
        times[i] = behind.at_ns;
      }
    }
  }
  return times;
}

} // namespace zorvin
