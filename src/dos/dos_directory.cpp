#include "dos/dos_directory.h"

#include "base/text_ops.h"
#include "dos/dos_name.h"

#include <algorithm>
#include <cerrno>

namespace zorvin {

DosDirectory::DosDirectory(Host& host, std::vector<std::string> kept)
    : m_host(host), m_kept(std::move(kept)) {
  for (const std::string& pattern : m_kept) {
    m_kept_patterns.emplace_back(pattern);
  }
}

bool DosDirectory::kept(std::string_view dos_name) const {
  if (m_kept_patterns.empty()) {
    return true;
  }
  DosPattern::Form form = DosPattern::form_of(dos_name);
  for (const DosPattern& pattern : m_kept_patterns) {
    if (pattern.matches(form)) {
      return true;
    }
  }
  return false;
}

template <typename Keep>
HostStatus DosDirectory::scan_into(Scan& seen, const Keep& keep, const Watch* watch) {
  return m_host.list_directory(k_here, [&](const std::string& name, EntryKind kind) {
    std::string dos_name = upper_case(name);
    bool valid = is_dos_name(dos_name);
    if (watch != nullptr) {
      (*watch)(name, dos_name, kind, valid);
    }
    if (!valid || !keep(dos_name)) {
      return;
    }
    if (kind == EntryKind::file) {
      seen.files.emplace(std::move(dos_name), name);
    } else {
      seen.others.emplace(std::move(dos_name), std::make_pair(name, refusal_for(kind)));
    }
  });
}

HostStatus DosDirectory::scan() {
  Scan seen;
  if (HostStatus scanned = scan_into(
          seen, [this](std::string_view dos_name) { return kept(dos_name); },
          m_watch ? &m_watch : nullptr);
      !scanned.ok()) {
    return scanned;
  }
  m_scan = std::move(seen);
  return {};
}

HostResult<DosFile> DosDirectory::look_up(const Scan& seen, const std::string& dos_name) {
  auto [first, last] = seen.files.equal_range(dos_name);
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
  auto [other, other_end] = seen.others.equal_range(dos_name);
  for (auto it = other; it != other_end; ++it) {
    if (none.taken_by.empty() || it->second.first < none.taken_by) {
      none.taken_by = it->second.first;
      none.refusal = it->second.second;
    }
  }
  return {none, 0};
}

HostResult<DosFile> DosDirectory::find(const std::string& dos_name) {
  bool cached = kept(dos_name);
  if (!m_scan || !cached) {
    // The exact spelling first, so that most look-ups need no scan at all.
    HostResult<FileInfo> exact = m_host.entry_info(k_here, dos_name);
    if (exact.ok() && exact.value.kind == EntryKind::file) {
      return {DosFile{dos_name, 0, {}}, 0};
    }
    if (!exact.ok() && exact.error != ENOENT) {
      return {{}, exact.error};
    }
  }
  if (!cached) {
    Scan seen;
    if (HostStatus scanned = scan_into(
            seen, [&](std::string_view name) { return name == dos_name; }, nullptr);
        !scanned.ok()) {
      return {{}, scanned.error};
    }
    return look_up(seen, dos_name);
  }
  if (!m_scan) {
    if (HostStatus scanned = scan(); !scanned.ok()) {
      return {{}, scanned.error};
    }
  }
  return look_up(*m_scan, dos_name);
}

HostStatus DosDirectory::matching_files(std::string_view pattern, std::vector<DosEntry>& matches) {
  const DosPattern wanted(pattern);
  auto add = [&](const Scan& seen) {
    for (const auto& [dos_name, host_name] : seen.files) {
      if (wanted.matches(dos_name)) {
        matches.push_back({dos_name, host_name});
      }
    }
  };
  if (!m_kept.empty() && std::find(m_kept.begin(), m_kept.end(), pattern) == m_kept.end()) {
    Scan seen;
    if (HostStatus scanned = scan_into(
            seen, [&](std::string_view name) { return wanted.matches(name); }, nullptr);
        !scanned.ok()) {
      return scanned;
    }
    add(seen);
    return {};
  }
  if (!m_scan) {
    if (HostStatus scanned = scan(); !scanned.ok()) {
      return scanned;
    }
  }
  if (pattern.find_first_of("*?") == std::string_view::npos && is_dos_name(pattern)) {
    // A name and no wildcard: the files of that name alone.
    auto [first, last] = m_scan->files.equal_range(std::string(pattern));
    for (auto it = first; it != last; ++it) {
      matches.push_back({it->first, it->second});
    }
    return {};
  }
  auto [cached, fresh] = m_scan->matched.try_emplace(std::string(pattern), pattern);
  if (fresh) {
    std::vector<DosEntry> all;
    std::swap(all, matches);
    add(*m_scan);
    std::swap(all, matches);
    for (const DosEntry& entry : all) {
      cached->second.add(entry.dos_name, entry.host_name);
    }
  }
  const std::vector<DosEntry>& kept = cached->second.entries();
  matches.insert(matches.end(), kept.begin(), kept.end());
  return {};
}

HostStatus DosDirectory::look() {
  return m_scan ? HostStatus{} : scan();
}

bool DosDirectory::writable() {
  if (!m_writable) {
    m_writable = m_host.check_access(k_here, ".", Access::write).ok();
  }
  return *m_writable;
}

std::vector<std::pair<std::string, std::string>> DosDirectory::hidden_spellings() const {
  std::vector<std::pair<std::string, std::string>> hidden;
  if (!m_scan) {
    return hidden;
  }
  // Equal keys stand together in the map.
  for (auto it = m_scan->files.begin(); it != m_scan->files.end();) {
    auto next = std::next(it);
    if (next == m_scan->files.end() || next->first != it->first) {
      it = next;
      continue;
    }
    auto [first, last] = m_scan->files.equal_range(it->first);
    const std::string shown = *look_up(*m_scan, it->first).value.host_name;
    for (auto entry = first; entry != last; ++entry) {
      if (entry->second != shown) {
        hidden.emplace_back(entry->second, shown);
      }
    }
    it = last;
  }
  return hidden;
}

std::optional<std::string> find_plain_file(DosDirectory& directory, const std::string& dos_name,
                                           const Location& where) {
  DosFile found = value_or_raise(directory.find(dos_name), where, dos_name);
  if (found.refusal != 0) {
    raise_host_failure(found.refusal, where, dos_name);
  }
  return found.host_name;
}

void DosDirectory::created(const std::string& dos_name, const std::string& host_name) {
  if (m_scan && kept(dos_name)) {
    m_scan->files.emplace(dos_name, host_name);
    const DosPattern::Form form = DosPattern::form_of(dos_name);
    for (auto& [pattern, matched] : m_scan->matched) {
      if (matched.pattern().matches(form)) {
        matched.add(dos_name, host_name);
      }
    }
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
      for (auto& [pattern, matched] : m_scan->matched) {
        matched.remove(host_name);
      }
      return;
    }
  }
}

void DosDirectory::Matches::add(const std::string& dos_name, const std::string& host_name) {
  if (m_at.try_emplace(host_name, m_entries.size()).second) {
    m_entries.push_back({dos_name, host_name});
  }
}

void DosDirectory::Matches::remove(const std::string& host_name) {
  auto found = m_at.find(host_name);
  if (found == m_at.end()) {
    return;
  }
  const std::size_t place = found->second;
  m_at.erase(found);
  if (place + 1 != m_entries.size()) {
    m_entries[place] = std::move(m_entries.back());
    m_at[m_entries[place].host_name] = place;
  }
  m_entries.pop_back();
}

} // namespace zorvin
