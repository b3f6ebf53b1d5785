#include "dos/command_interpreter.h"

#include "base/civil_time.h"
#include "base/text_ops.h"
#include "dos/dos_name.h"

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

namespace zorvin {

namespace {

std::string_view trim(std::string_view text) {
  std::size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) {
    return {};
  }
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

std::string right_aligned(std::uint64_t value, std::size_t width) {
  std::string digits = std::to_string(value);
  return digits.size() >= width ? digits : std::string(width - digits.size(), ' ') + digits;
}

std::string two_digits(long value) {
  return std::string(1, static_cast<char>('0' + value / 10)) + static_cast<char>('0' + value % 10);
}

// "MM-DD-YY  H:MMa" in UTC.
std::string date_and_time(std::int64_t mtime_ns) {
  CivilTime t = civil_time(mtime_ns);
  long hour12 = t.hour % 12 == 0 ? 12 : t.hour % 12;
  std::string hour_text = hour12 < 10 ? " " + std::to_string(hour12) : std::to_string(hour12);
  return two_digits(t.month) + "-" + two_digits(t.day) + "-" +
         two_digits(static_cast<long>(((t.year % 100) + 100) % 100)) + "  " + hour_text + ":" +
         two_digits(t.minute) + (t.hour < 12 ? "a" : "p");
}

std::string entry_line(const ListedFile& file) {
  std::size_t dot = file.dos_name.find('.');
  std::string base = file.dos_name.substr(0, dot);
  std::string extension = dot == std::string::npos ? "" : file.dos_name.substr(dot + 1);
  base.resize(8, ' ');
  extension.resize(3, ' ');
  return base + " " + extension + " " + right_aligned(file.size, 9) + "  " +
         date_and_time(file.mtime_ns);
}

// Nothing when the directory cannot be read: a listing that leaves out
// files it could not see would look like an empty queue.
std::optional<std::string> listing(Host& host, DosDirectory& directory,
                                   const std::string& pattern) {
  HostResult<std::vector<ListedFile>> listed = listed_files(host, directory, pattern);
  if (!listed.ok()) {
    return std::nullopt;
  }
  return listing_text(host, listed.value);
}

// The listing's order for the files the process does not own, when the
// directory gives any a time of its own.
void order_foreign_files(Host& host, DosDirectory& directory, std::vector<ListedFile>& listed) {
  if (!directory.order_times()) {
    return;
  }
  const std::uint32_t user = host.user_id();
  std::vector<FileInfo> foreign;
  std::vector<std::size_t> at;
  for (std::size_t i = 0; i < listed.size(); ++i) {
    if (listed[i].info.owner != user) {
      foreign.push_back(listed[i].info);
      at.push_back(i);
    }
  }
  if (foreign.empty()) {
    return;
  }
  std::vector<std::optional<std::int64_t>> times = directory.order_times()(foreign);
  for (std::size_t i = 0; i < at.size() && i < times.size(); ++i) {
    if (times[i]) {
      listed[at[i]].order_ns = *times[i];
    }
  }
}

} // namespace

std::string listing_text(Host& host, const std::vector<ListedFile>& matched) {
  std::string text = "\r\n Volume in drive C has no label\r\n"
                     " Volume Serial Number is 0000-0000\r\n"
                     " Directory of C:\\\r\n\r\n";
  if (matched.empty()) {
    return text + "File not found\r\n";
  }
  std::uint64_t total = 0;
  for (const ListedFile& file : matched) {
    text += entry_line(file) + "\r\n";
    total += file.size;
  }
  HostResult<std::uint64_t> free = host.free_space(k_here);
  text += right_aligned(matched.size(), 9) + " file(s) " + right_aligned(total, 14) + " bytes\r\n";
  text += std::string(18, ' ') + right_aligned(free.ok() ? free.value : 0, 14) + " bytes free\r\n";
  return text;
}

namespace {

// Writes the listing to the redirection target, which is emptied first as
// any redirection does. A listing that could not be made or written whole is
// removed, so that the caller finds no listing rather than a stale or partial
// one. Returns the host's refusal of the target, when it refuses it: nothing
// is written through a link, into a special file or into a file that has
// more than one link, and the entry is left as it is.
int write_listing(Host& host, DosDirectory& directory, const std::string& target,
                  const std::string& pattern) {
  HostResult<DosFile> found = directory.find(target);
  if (found.ok() && found.value.refusal != 0) {
    return found.value.refusal;
  }
  bool exists = found.ok() && found.value.host_name;
  std::string host_name = exists ? *found.value.host_name : target;
  HostResult<HostFile> file = host.open_file(k_here, host_name, FileOpen::replace);
  if (!file.ok()) {
    return refusal_text(file.error).empty() ? 0 : file.error;
  }
  if (!exists) {
    directory.created(target, host_name);
  }
  std::optional<std::string> text = listing(host, directory, pattern);
  bool whole = text && host.write_file(file.value, 0, *text).ok();
  whole = file.value.close().ok() && whole;
  if (!whole && host.remove_file(k_here, host_name).ok()) {
    directory.removed(host_name);
  }
  return 0;
}

} // namespace

HostResult<std::vector<ListedFile>> listed_files(Host& host, DosDirectory& directory,
                                                 const std::string& pattern) {
  std::vector<ListedFile> matched;
  std::vector<DosEntry> files;
  if (HostStatus scanned = directory.matching_files(pattern, files); !scanned.ok()) {
    return {{}, scanned.error};
  }
  for (const DosEntry& entry : files) {
    HostResult<FileInfo> info = host.entry_info(k_here, entry.host_name);
    if (info.error == ENOENT) {
      continue; // served, moved or removed since the scan
    }
    if (!info.ok()) {
      return {{}, info.error};
    }
    if (info.value.kind == EntryKind::file) {
      matched.push_back({entry.dos_name, entry.host_name, info.value.size, info.value.mtime_ns,
                         info.value, info.value.mtime_ns});
    }
  }
  order_foreign_files(host, directory, matched);
  // Oldest first, so that requests are served in the order they arrived.
  std::sort(matched.begin(), matched.end(), [](const ListedFile& a, const ListedFile& b) {
    if (a.order_ns != b.order_ns) {
      return a.order_ns < b.order_ns;
    }
    return a.dos_name != b.dos_name ? a.dos_name < b.dos_name : a.host_name < b.host_name;
  });
  return {std::move(matched), 0};
}

BuiltinResult run_builtin_command(Host& host, DosDirectory& directory, std::string_view command) {
  std::size_t redirect = command.find('>');
  std::string_view request = trim(command.substr(0, redirect));
  std::string verb = upper_case(request.substr(0, request.find(' ')));
  if (verb != "DIR") {
    return {false, 0, {}};
  }
  std::string_view pattern = trim(request.substr(verb.size()));
  CanonicalName canonical = canonical_name(pattern.empty() ? "*.*" : pattern, Wildcards::allowed);
  if (redirect == std::string_view::npos) {
    std::string text = canonical.failure == 0
                           ? listing(host, directory, canonical.name).value_or("")
                           : std::string("File not found\r\n");
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    host.write_console(text);
    return {};
  }
  CanonicalName target = canonical_name(trim(command.substr(redirect + 1)), Wildcards::refused);
  BuiltinResult result;
  if (target.failure == 0) {
    result.target = target.name;
    result.refusal =
        write_listing(host, directory, target.name, canonical.failure == 0 ? canonical.name : "");
  }
  return result;
}

} // namespace zorvin
