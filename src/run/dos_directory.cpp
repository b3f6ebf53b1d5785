#include "run/dos_directory.h"

#include "run/dos_name.h"
#include "run/text_ops.h"

#include <algorithm>
#include <cerrno>

namespace zorvin {

HostResult<std::optional<std::string>> DosDirectory::find(const std::string& dos_name) {
  // The exact spelling first, so that most look-ups need no scan.
  HostResult<HostEntry> exact = m_host.entry_info(dos_name);
  if (exact.ok() && exact.value.kind == EntryKind::file) {
    return {dos_name, 0};
  }
  if (!exact.ok() && exact.error != ENOENT) {
    return {std::nullopt, exact.error};
  }
  if (!m_last_scan) {
    HostResult<std::vector<DosEntry>> files = visible_files();
    if (!files.ok()) {
      return {std::nullopt, files.error};
    }
  }
  for (const DosEntry& entry : *m_last_scan) {
    if (entry.dos_name == dos_name) {
      return {entry.host_name, 0};
    }
  }
  return {std::nullopt, 0};
}

HostResult<std::vector<DosEntry>> DosDirectory::visible_files() {
  HostResult<std::vector<HostEntry>> listing = m_host.list_directory();
  if (!listing.ok()) {
    return {{}, listing.error};
  }
  std::vector<DosEntry> files;
  for (HostEntry& entry : listing.value) {
    if (entry.kind != EntryKind::file) {
      continue;
    }
    std::string dos_name = upper_case(entry.name);
    if (is_dos_name(dos_name)) {
      files.push_back({std::move(dos_name), std::move(entry.name)});
    }
  }
  std::sort(files.begin(), files.end(),
            [](const DosEntry& a, const DosEntry& b) { return a.host_name < b.host_name; });
  m_last_scan = files;
  return {std::move(files), 0};
}

void DosDirectory::removed(const std::string& host_name) {
  if (m_last_scan) {
    std::erase_if(*m_last_scan,
                  [&host_name](const DosEntry& entry) { return entry.host_name == host_name; });
  }
}

} // namespace zorvin
