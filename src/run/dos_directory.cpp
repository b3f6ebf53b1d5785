#include "run/dos_directory.h"

#include "run/dos_name.h"
#include "run/text_ops.h"

#include <algorithm>
#include <cerrno>

namespace zorvin {

int DosDirectory::scan() {
  HostResult<std::vector<FileInfo>> listing = m_host.list_directory();
  if (!listing.ok()) {
    return listing.error;
  }
  Scan seen;
  seen.files.reserve(listing.value.size());
  for (FileInfo& entry : listing.value) {
    std::string dos_name = upper_case(entry.name);
    if (!is_dos_name(dos_name)) {
      continue;
    }
    if (entry.kind == EntryKind::file) {
      seen.files.emplace(std::move(dos_name), std::move(entry.name));
    } else {
      seen.others.emplace(std::move(dos_name),
                          std::make_pair(std::move(entry.name), refusal_for(entry.kind)));
    }
  }
  m_scan = std::move(seen);
  return 0;
}

HostResult<DosFile> DosDirectory::find(const std::string& dos_name) {
  if (!m_scan) {
    // The exact spelling first, so that most look-ups need no scan at all.
    HostResult<FileInfo> exact = m_host.entry_info(dos_name);
    if (exact.ok() && exact.value.kind == EntryKind::file) {
      return {DosFile{dos_name, 0, {}}, 0};
    }
    if (!exact.ok() && exact.error != ENOENT) {
      return {{}, exact.error};
    }
    if (int error = scan()) {
      return {{}, error};
    }
  }
  auto [first, last] = m_scan->files.equal_range(dos_name);
  const std::string* best = nullptr;
  for (auto it = first; it != last; ++it) {
    if (it->second == dos_name) {
      return {DosFile{dos_name, 0, {}}, 0};
    }
    if (best == nullptr || it->second < *best) {
      best = &it->second;
    }
  }
  if (best != nullptr) {
    return {DosFile{*best, 0, {}}, 0};
  }
  DosFile none;
  auto [other, other_end] = m_scan->others.equal_range(dos_name);
  for (auto it = other; it != other_end; ++it) {
    if (none.taken_by.empty() || it->second.first < none.taken_by) {
      none.taken_by = it->second.first;
      none.refusal = it->second.second;
    }
  }
  return {none, 0};
}

int DosDirectory::matching_files(std::string_view pattern, std::vector<DosEntry>& matches) {
  if (!m_scan) {
    if (int error = scan()) {
      return error;
    }
  }
  for (const auto& [dos_name, host_name] : m_scan->files) {
    if (matches_pattern(pattern, dos_name)) {
      matches.push_back({dos_name, host_name});
    }
  }
  return 0;
}

void DosDirectory::created(const std::string& dos_name, const std::string& host_name) {
  if (m_scan) {
    m_scan->files.emplace(dos_name, host_name);
  }
}

void DosDirectory::removed(const std::string& host_name) {
  if (!m_scan) {
    return;
  }
  auto [first, last] = m_scan->files.equal_range(upper_case(host_name));
  for (auto it = first; it != last; ++it) {
    if (it->second == host_name) {
      m_scan->files.erase(it);
      return;
    }
  }
}

} // namespace zorvin
