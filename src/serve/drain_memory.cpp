#include "serve/drain_memory.h"

#include "spool/names.h"

#include <iterator>

namespace zorvin {

std::optional<std::vector<Candidate>> DrainMemory::waiting(Host& host, DosDirectory& view) {
  std::optional<std::vector<ListedFile>> listed =
      listed_files(host, view, canonical_request_pattern());
  if (!listed) {
    return std::nullopt;
  }
  m_listing.assign(std::make_move_iterator(listed->begin()),
                   std::make_move_iterator(listed->end()));
  listed.reset();
  m_listed_at.clear();
  std::vector<Candidate> candidates;
  for (auto file = m_listing.begin(); file != m_listing.end(); ++file) {
    m_listed_at[file->dos_name] = file;
    std::string base = file->dos_name.substr(0, file->dos_name.find('.'));
    if (names_a_request(base) && !was_taken(file->info) && !was_skipped(file->info)) {
      candidates.push_back({std::move(base), file->info});
    }
  }
  return candidates;
}

void DrainMemory::moved(const std::string& dos_name, Fate fate) {
  auto entry = m_listed_at.find(dos_name);
  if (entry == m_listed_at.end()) {
    return;
  }
  if (fate == Fate::served || fate == Fate::held) {
    m_listing.erase(entry->second);
    m_listed_at.erase(entry);
  } else if (fate == Fate::behind) {
    // Its modification time set to now: last in the order.
    m_listing.splice(m_listing.end(), m_listing, entry->second);
  }
}

void DrainMemory::forget_tried() {
  m_taken.clear();
  m_skipped.clear();
}

bool DrainMemory::was_taken(const FileInfo& info) const {
  auto found = m_taken.find(info.name);
  return found != m_taken.end() && found->second == info.inode;
}

bool DrainMemory::was_skipped(const FileInfo& info) const {
  auto found = m_skipped.find(info.name);
  return found != m_skipped.end() && same_file(found->second, info);
}

} // namespace zorvin
