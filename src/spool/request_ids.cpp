#include "spool/request_ids.h"

#include "base/record_text.h"
#include "host/file_reads.h"
#include "spool/names.h"

#include <algorithm>
#include <cerrno>
#include <new>
#include <utility>

namespace zorvin {

namespace {

constexpr std::string_view k_magic = "zorvin ids 1";
// Far more lines than requests ever wait; a larger file is none of the
// program's.
constexpr std::size_t k_largest_record = 4 * 1024 * 1024;
// 2024-01-01T00:00:00Z, in seconds since 1970.
constexpr std::int64_t k_id_epoch_s = 1'704'067'200;
constexpr std::string_view k_digits = "0123456789abcdefghjkmnpqrstvwxyz";
constexpr std::size_t k_id_size = 10;

std::string request_line(const RequestRecord& entry) {
  return "request " + std::to_string(entry.device) + " " + std::to_string(entry.inode) + " " +
         std::to_string(entry.size) + " " + std::to_string(entry.mtime_ns) + " " + entry.id + " " +
         std::to_string(entry.arrived_ns) + " " + std::to_string(entry.failures) + " " +
         (entry.held ? "hold " : "spool ") + hex_of(entry.name) + "\n";
}

bool is_id(std::string_view text) {
  return text.size() == k_id_size && std::all_of(text.begin(), text.end(), [](char c) {
           return k_digits.find(c) != std::string_view::npos;
         });
}

std::optional<RequestRecord> parse_request(const std::vector<std::string_view>& words) {
  RequestRecord entry;
  std::optional<std::string> name;
  if (words.size() != 10 || !parse_number(words[1], entry.device) ||
      !parse_number(words[2], entry.inode) || !parse_number(words[3], entry.size) ||
      !parse_number(words[4], entry.mtime_ns) || !is_id(words[5]) ||
      !parse_number(words[6], entry.arrived_ns) || !parse_number(words[7], entry.failures) ||
      (words[8] != "spool" && words[8] != "hold") || !(name = bytes_of_hex(words[9]))) {
    return std::nullopt;
  }
  entry.id = std::string(words[5]);
  entry.held = words[8] == "hold";
  entry.name = std::move(*name);
  return entry;
}

// Whether the entry is the file: its identity, which a hold keeps. Not by
// the device number, which a reboot or a mount may change (on btrfs every
// mount does) while the spool and its hold/ stay the files they were.
bool same_identity(const RequestRecord& entry, const FileInfo& file) {
  return entry.inode == file.inode && entry.size == file.size && entry.mtime_ns == file.mtime_ns;
}

// A new entry for the request, under a new id.
RequestRecord new_entry(const FileInfo& request, std::string id, std::int64_t arrived_ns) {
  RequestRecord entry;
  entry.device = request.device;
  entry.inode = request.inode;
  entry.size = request.size;
  entry.mtime_ns = request.mtime_ns;
  entry.id = std::move(id);
  entry.arrived_ns = arrived_ns;
  entry.name = request.name;
  return entry;
}

} // namespace

std::string id_text(std::uint64_t number) {
  std::string text(k_id_size, '0');
  for (std::size_t at = k_id_size; at-- > 0; number /= 32) {
    text[at] = k_digits[number % 32];
  }
  return text;
}

std::string id_record_text(const IdRecord& record) {
  std::string body = "last " + std::to_string(record.last) + "\n";
  for (const RequestRecord& entry : record.requests) {
    body += request_line(entry);
  }
  for (const std::string& id : record.queued) {
    body += "queued " + id + "\n";
  }
  return framed_record(k_magic, body);
}

std::optional<IdRecord> parse_id_record(std::string_view bytes) {
  std::optional<Framed> framed = unframe_record(bytes, k_magic);
  if (!framed || framed->lines.empty()) {
    return std::nullopt;
  }
  IdRecord record;
  std::vector<std::string_view> first = words_of(framed->lines.front());
  if (first.size() != 2 || first[0] != "last" || !parse_number(first[1], record.last)) {
    return std::nullopt;
  }
  for (std::size_t i = 1; i < framed->lines.size(); ++i) {
    std::vector<std::string_view> words = words_of(framed->lines[i]);
    if (words.size() == 2 && words[0] == "queued" && is_id(words[1])) {
      record.queued.emplace_back(words[1]);
    } else if (std::optional<RequestRecord> entry;
               !words.empty() && words[0] == "request" && (entry = parse_request(words))) {
      record.requests.push_back(std::move(*entry));
    } else {
      return std::nullopt;
    }
  }
  return record;
}

IdRecord read_id_record(Host& host) {
  HostResult<SmallFile> bytes =
      read_small_file(host, k_here, std::string(k_ids_file), k_largest_record);
  if (!bytes.ok() || bytes.value.too_large) {
    return {};
  }
  std::optional<IdRecord> record = parse_id_record(bytes.value.bytes);
  return record ? std::move(*record) : IdRecord{};
}

FileInfo identity_of(const HeldFile& held) {
  FileInfo info;
  info.name = held.name;
  info.device = held.device;
  info.inode = held.inode;
  info.size = held.size;
  info.mtime_ns = held.arrived_ns;
  return info;
}

const RequestRecord* find_request(const IdRecord& record, const FileInfo& file) {
  for (const RequestRecord& entry : record.requests) {
    if (same_identity(entry, file)) {
      return &entry;
    }
  }
  return nullptr;
}

IdRecord& RequestIds::record() {
  if (!m_record) {
    m_record = read_id_record(m_host);
    m_places_known = false;
    // Of the queued ids, only those of requests the record still holds can
    // be served again (a batch whose commit failed): kept apart, so that
    // neither the lookup nor the memory grows with every id queued until
    // the hand-over.
    std::unordered_set<std::string_view> held_ids;
    for (const RequestRecord& entry : m_record->requests) {
      held_ids.insert(entry.id);
    }
    m_queued_ids.clear();
    for (const std::string& id : m_record->queued) {
      if (held_ids.contains(id)) {
        m_queued_ids.insert(id);
      }
    }
  }
  return *m_record;
}

RequestRecord* RequestIds::entry_of(const FileInfo& file) {
  std::vector<RequestRecord>& requests = record().requests;
  if (!m_places_known) {
    m_places_of_inode.clear();
    for (std::size_t place = 0; place < requests.size(); ++place) {
      m_places_of_inode.emplace(requests[place].inode, place);
    }
    m_places_known = true;
  }
  // The first entry that is the file, as a walk through the record finds it.
  RequestRecord* first = nullptr;
  auto [from, to] = m_places_of_inode.equal_range(file.inode);
  for (auto it = from; it != to; ++it) {
    RequestRecord& entry = requests[it->second];
    if (same_identity(entry, file) && (first == nullptr || &entry < first)) {
      first = &entry;
    }
  }
  return first;
}

std::string RequestIds::issue() {
  IdRecord& ids = record();
  const std::int64_t since_epoch_us = m_host.now_ns() / 1000 - k_id_epoch_s * 1'000'000;
  ids.last =
      std::max(ids.last + 1, static_cast<std::uint64_t>(std::max<std::int64_t>(since_epoch_us, 0)));
  return id_text(ids.last);
}

const RequestRecord& RequestIds::take(const FileInfo& request, DosDirectory& view) {
  if (!m_record) {
    record();
    HostResult<DosFile> queue = view.find(std::string(k_queue_file));
    if (queue.ok() && !queue.value.host_name && !m_record->queued.empty()) {
      m_record->queued.clear();
      m_queued_ids.clear();
      m_changed = true;
    }
  }
  if (RequestRecord* entry = entry_of(request)) {
    if (entry->held || entry->name != request.name) {
      entry->held = false;
      entry->name = request.name;
      m_changed = true;
    }
    return *entry;
  }
  m_changed = true;
  std::vector<RequestRecord>& requests = m_record->requests;
  requests.push_back(new_entry(request, issue(), std::min(request.mtime_ns, m_host.now_ns())));
  m_places_of_inode.emplace(requests.back().inode, requests.size() - 1);
  return requests.back();
}

const RequestRecord& RequestIds::dropped_off(const FileInfo& request) {
  if (RequestRecord* stale = entry_of(request)) {
    // Another file's entry that this one's identity happens to match: the
    // new request is not that one.
    *stale = RequestRecord{};
  }
  m_changed = true;
  std::erase_if(m_record->requests, [](const RequestRecord& e) { return e.id.empty(); });
  m_places_known = false;
  return m_record->requests.emplace_back(new_entry(request, issue(), m_host.now_ns()));
}

std::string RequestIds::tail_of(const FileInfo& file) {
  const RequestRecord* entry = entry_of(file);
  return entry ? " [id " + entry->id + "]" : std::string();
}

void RequestIds::served(const FileInfo& request) {
  // The entry stays until the record is written without the files gone: a
  // batch whose commit fails leaves the request waiting under its id.
  const RequestRecord* entry = entry_of(request);
  if (entry && m_queued_ids.insert(entry->id).second) {
    m_record->queued.push_back(entry->id);
    m_changed = true;
  }
}

void RequestIds::set_aside(const FileInfo& request, const std::optional<FileInfo>& now,
                           bool failed) {
  if (RequestRecord* entry = entry_of(request)) {
    entry->failures += failed ? 1 : 0;
    if (now) {
      entry->size = now->size;
      entry->mtime_ns = now->mtime_ns;
    }
    m_changed = true;
  }
}

void RequestIds::held(const FileInfo& request, const std::string& held_name) {
  if (RequestRecord* entry = entry_of(request)) {
    entry->held = true;
    entry->name = held_name;
    m_changed = true;
  }
}

void RequestIds::released(const FileInfo& held_file, const std::string& name) {
  if (RequestRecord* entry = entry_of(held_file)) {
    entry->held = false;
    entry->name = name;
    m_changed = true;
  }
}

void RequestIds::deleted(const FileInfo& held_file) {
  IdRecord& ids = record();
  const std::size_t before = ids.requests.size();
  std::erase_if(ids.requests,
                [&](const RequestRecord& entry) { return same_identity(entry, held_file); });
  m_places_known = false;
  m_changed = m_changed || ids.requests.size() != before;
}

std::vector<std::string> RequestIds::hand_over() {
  std::vector<std::string> queued = std::exchange(record().queued, {});
  m_queued_ids.clear();
  m_changed = m_changed || !queued.empty();
  return queued;
}

HostStatus RequestIds::write(DosDirectory& view, const std::set<std::string>* held_names) {
  std::optional<IdRecord> ids = std::exchange(m_record, std::nullopt);
  if (!ids || !std::exchange(m_changed, false)) {
    return {};
  }
  try {
    return write_over(view, held_names, *ids);
  } catch (const std::bad_alloc&) {
    return {ENOMEM};
  }
}

HostStatus RequestIds::write_over(DosDirectory& view, const std::set<std::string>* held_names,
                                  IdRecord& ids_in) {
  IdRecord* ids = &ids_in;
  std::vector<DosEntry> waiting;
  if (HostStatus listed = view.matching_files(canonical_request_pattern(), waiting); listed.ok()) {
    std::set<std::string> names;
    for (DosEntry& entry : waiting) {
      names.insert(std::move(entry.host_name));
    }
    std::erase_if(ids->requests, [&](const RequestRecord& entry) {
      return entry.held ? held_names != nullptr && !held_names->contains(entry.name)
                        : !names.contains(entry.name);
    });
  }
  HostResult<HostFile> file = m_host.open_file(k_here, std::string(k_ids_file), FileOpen::replace);
  if (!file.ok()) {
    return {file.error};
  }
  HostStatus written{m_host.write_file(file.value, 0, id_record_text(*ids)).error};
  HostStatus closed = file.value.close();
  return written.ok() ? closed : written;
}

} // namespace zorvin
