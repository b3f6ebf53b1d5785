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
  std::vector<DosEntry> files;
  files.reserve(listing.value.size());
  for (HostEntry& entry : listing.value) {
    if (entry.kind != EntryKind::file) {
      continue;
    }
    std::string dos_name = upper_case(entry.name);
    if (is_dos_name(dos_name)) {
      files.push_back({std::move(dos_name), std::move(entry.name)});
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
  const std::string* best = nullptr;
  for (const DosEntry& entry : *m_scan) {
    if (entry.dos_name == dos_name && (best == nullptr || entry.host_name == dos_name ||
                                       (*best != dos_name && entry.host_name < *best))) {
      best = &entry.host_name;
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
  for (const DosEntry& entry : *m_scan) {
    if (matches_pattern(pattern, entry.dos_name)) {
      matches.push_back(entry);
    }
  }
  return 0;
}

void DosDirectory::created(const std::string& dos_name, const std::string& host_name) {
  if (m_scan) {
    m_scan->push_back({dos_name, host_name});
  }
}

void DosDirectory::removed(const std::string& host_name) {
  if (m_scan) {
    std::erase_if(*m_scan,
                  [&host_name](const DosEntry& entry) { return entry.host_name == host_name; });
  }
}

} // namespace zorvin
