#include "run/dos_directory.h"

#include "run/dos_name.h"
#include "run/text_ops.h"

#include <algorithm>
#include <cerrno>

namespace zorvin {

int DosDirectory::scan() {
  HostResult<std::vector<HostEntry>> listing = m_host.list_directory();
  if (!listing.ok()) {
    return listing.error;
  }
  std::unordered_multimap<std::string, std::string> files;
  files.reserve(listing.value.size());
  for (HostEntry& entry : listing.value) {
    if (entry.kind != EntryKind::file) {
      continue;
    }
    std::string dos_name = upper_case(entry.name);
    if (is_dos_name(dos_name)) {
      files.emplace(std::move(dos_name), std::move(entry.name));
    }
  }
  m_scan = std::move(files);
  return 0;
}

HostResult<std::optional<std::string>> DosDirectory::find(const std::string& dos_name) {
  if (!m_scan) {
    // The exact spelling first, so that most look-ups need no scan at all.
    HostResult<HostEntry> exact = m_host.entry_info(dos_name);
    if (exact.ok() && exact.value.kind == EntryKind::file) {
      return {dos_name, 0};
    }
    if (!exact.ok() && exact.error != ENOENT) {
      return {std::nullopt, exact.error};
    }
    if (int error = scan()) {
      return {std::nullopt, error};
    }
  }
  auto [first, last] = m_scan->equal_range(dos_name);
  const std::string* best = nullptr;
  for (auto it = first; it != last; ++it) {
    if (it->second == dos_name) {
      return {dos_name, 0};
    }
    if (best == nullptr || it->second < *best) {
      best = &it->second;
    }
  }
  if (best == nullptr) {
    return {std::nullopt, 0};
  }
  return {*best, 0};
}

int DosDirectory::matching_files(std::string_view pattern, std::vector<DosEntry>& matches) {
  if (!m_scan) {
    if (int error = scan()) {
      return error;
    }
  }
  for (const auto& [dos_name, host_name] : *m_scan) {
    if (matches_pattern(pattern, dos_name)) {
      matches.push_back({dos_name, host_name});
    }
  }
  return 0;
}

void DosDirectory::created(const std::string& dos_name, const std::string& host_name) {
  if (m_scan) {
    m_scan->emplace(dos_name, host_name);
  }
}

void DosDirectory::removed(const std::string& host_name) {
  if (!m_scan) {
    return;
  }
  auto [first, last] = m_scan->equal_range(upper_case(host_name));
  for (auto it = first; it != last; ++it) {
    if (it->second == host_name) {
      m_scan->erase(it);
      return;
    }
  }
}

} // namespace zorvin
