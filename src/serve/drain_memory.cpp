#include "serve/drain_memory.h"

#include "spool/names.h"

#include <iterator>

namespace zorvin {

HostResult<std::vector<Candidate>> DrainMemory::waiting(Host& host, DosDirectory& view) {
  HostResult<std::vector<ListedFile>> listed =
      listed_files(host, view, canonical_request_pattern());
  if (!listed.ok()) {
    return {{}, listed.error};
  }
  m_listing.assign(std::make_move_iterator(listed.value.begin()),
                   std::make_move_iterator(listed.value.end()));
  listed.value.clear();
  m_listed_at.clear();
  for (auto file = m_listing.begin(); file != m_listing.end(); ++file) {
    m_listed_at[file->host_name] = file;
  }
  std::vector<Candidate> candidates;
  for (const ListedFile& file : m_listing) {
    std::string base = file.dos_name.substr(0, file.dos_name.find('.'));
    if (!names_a_request(base) || left_out(file.info)) {
      continue;
    }
    // The file a run opens under this name.
    const FileInfo* opens = &file.info;
    HostResult<DosFile> opened = view.find(file.dos_name);
    if (opened.ok() && opened.value.host_name && *opened.value.host_name != file.host_name) {
      auto shown = m_listed_at.find(*opened.value.host_name);
      if (shown != m_listed_at.end()) {
        opens = &shown->second->info;
      }
    }
    if (opens != &file.info && left_out(*opens)) {
      continue;
    }
    candidates.push_back({std::move(base), file.info, *opens});
  }
  return {std::move(candidates), 0};
}

bool DrainMemory::passed_over(const FileInfo& file) {
  auto [at, added] = m_skipped.try_emplace(file.name, file);
  if (added || !same_file(at->second, file)) {
    at->second = file;
    return true;
  }
  return false;
}

void DrainMemory::tried(const FileInfo& request, std::string_view waits_for) {
  m_taken[request.name] = {request.inode, std::string(waits_for)};
}

bool DrainMemory::tried_by_name(const std::string& host_name) {
  auto listed = m_listed_at.find(host_name);
  if (listed == m_listed_at.end() || was_tried(listed->second->info)) {
    return false;
  }
  tried(listed->second->info);
  return true;
}

void DrainMemory::moved(const std::string& host_name, Fate fate) {
  auto entry = m_listed_at.find(host_name);
  if (entry == m_listed_at.end()) {
    return;
  }
  if (fate == Fate::served || fate == Fate::held) {
    m_listing.erase(entry->second);
    m_listed_at.erase(entry);
  } else if (fate == Fate::behind) {
    // Its modification time set to now, or its place kept so: last.
    m_listing.splice(m_listing.end(), m_listing, entry->second);
  }
}

void DrainMemory::forget_tried() {
  m_taken.clear();
  m_skipped.clear();
}

void DrainMemory::forget_waiting_for(std::string_view standing_file) {
  std::erase_if(m_taken,
                [&](const auto& taken) { return taken.second.waits_for == standing_file; });
}

bool DrainMemory::was_tried(const FileInfo& info) const {
  auto found = m_taken.find(info.name);
  return found != m_taken.end() && found->second.inode == info.inode;
}

bool DrainMemory::was_skipped(const FileInfo& info) const {
  auto found = m_skipped.find(info.name);
  return found != m_skipped.end() && same_file(found->second, info);
}

bool DrainMemory::left_out(const FileInfo& info) const {
  return was_tried(info) || was_skipped(info) || m_left_alone.count(info.name) != 0;
}

} // namespace zorvin
