#include "memory_host.h"

#include <algorithm>
#include <cerrno>

namespace zorvin::testing {

void MemoryHost::put(const std::string& name, std::string bytes, std::int64_t mtime_s) {
  m_files[name] = std::make_shared<File>(File{std::move(bytes), mtime_s});
}

void MemoryHost::make_directory(const std::string& name) {
  m_directories.insert(name);
}

bool MemoryHost::exists(const std::string& name) const {
  return m_files.count(name) != 0;
}

std::string MemoryHost::bytes(const std::string& name) const {
  auto it = m_files.find(name);
  return it == m_files.end() ? std::string() : it->second->bytes;
}

std::vector<std::string> MemoryHost::names() const {
  std::vector<std::string> result;
  for (const auto& [name, file] : m_files) {
    result.push_back(name);
  }
  return result;
}

std::string_view op_name(HostOp op) {
  constexpr std::string_view k_names[] = {"open",  "read", "write",  "seek", "size", "truncate",
                                          "close", "info", "remove", "list", "free", "program"};
  return k_names[static_cast<std::size_t>(op)];
}

const MemoryHost::Fault* MemoryHost::begin(HostOp op, const std::string& name) {
  ++m_count;
  m_log.push_back(std::string(op_name(op)) + " " + name);
  for (std::size_t i = 0; i < m_faults.size(); ++i) {
    const Fault& fault = m_faults[i];
    bool by_count = fault.at != 0 && fault.at == m_count;
    bool by_name = fault.at == 0 && fault.op == op && (fault.name.empty() || fault.name == name);
    if (by_count || by_name) {
      ++m_fired[i];
      return &fault;
    }
  }
  return nullptr;
}

std::vector<MemoryHost::Fault> MemoryHost::unfired_faults() const {
  std::vector<Fault> unfired;
  for (std::size_t i = 0; i < m_faults.size(); ++i) {
    if (m_fired[i] == 0) {
      unfired.push_back(m_faults[i]);
    }
  }
  return unfired;
}

std::uint64_t MemoryHost::used_bytes() const {
  std::uint64_t used = 0;
  for (const auto& [name, file] : m_files) {
    used += file->bytes.size();
  }
  return used;
}

HostResult<int> MemoryHost::open_file(const std::string& name, HostOpen mode) {
  if (const Fault* fault = begin(HostOp::open, name)) {
    return {-1, fault->error};
  }
  if (m_directories.count(name)) {
    return {-1, EISDIR};
  }
  auto it = m_files.find(name);
  if (it == m_files.end()) {
    if (mode == HostOpen::read) {
      return {-1, ENOENT};
    }
    it = m_files.emplace(name, std::make_shared<File>(File{"", m_clock_s++})).first;
  } else if (mode == HostOpen::replace) {
    it->second->bytes.clear();
    it->second->mtime_s = m_clock_s++;
  }
  int handle = m_next_handle++;
  m_handles[handle] = Handle{it->second, name, mode, 0};
  return {handle, 0};
}

HostResult<std::size_t> MemoryHost::read_file(int file, char* buffer, std::size_t size) {
  auto it = m_handles.find(file);
  const Fault* fault = begin(HostOp::read, it == m_handles.end() ? "" : it->second.name);
  if (it == m_handles.end()) {
    return {0, EBADF};
  }
  if (fault) {
    return {0, fault->error};
  }
  Handle& handle = it->second;
  if (handle.mode == HostOpen::replace) {
    return {0, EBADF};
  }
  const std::string& bytes = handle.file->bytes;
  if (handle.position >= bytes.size()) {
    return {0, 0};
  }
  std::size_t n = std::min<std::size_t>(size, bytes.size() - handle.position);
  std::copy_n(bytes.data() + handle.position, n, buffer);
  handle.position += n;
  return {n, 0};
}

HostResult<std::size_t> MemoryHost::write_file(int file, const char* data, std::size_t size) {
  auto it = m_handles.find(file);
  const Fault* fault = begin(HostOp::write, it == m_handles.end() ? "" : it->second.name);
  if (it == m_handles.end() || it->second.mode == HostOpen::read) {
    return {0, EBADF};
  }
  Handle& handle = it->second;
  std::size_t allowed = size;
  int error = 0;
  if (fault) {
    allowed = std::min(size, fault->partial);
    error = fault->error;
  }
  if (m_capacity) {
    std::uint64_t used = used_bytes();
    std::uint64_t room = used >= *m_capacity ? 0 : *m_capacity - used;
    if (allowed > room) {
      allowed = static_cast<std::size_t>(room);
      error = ENOSPC;
    }
  }
  std::string& bytes = handle.file->bytes;
  if (bytes.size() < handle.position) {
    bytes.resize(handle.position, '\0');
  }
  bytes.replace(handle.position, std::min<std::uint64_t>(allowed, bytes.size() - handle.position),
                data, allowed);
  handle.position += allowed;
  handle.file->mtime_s = m_clock_s++;
  return {allowed, error};
}

int MemoryHost::seek_file(int file, std::uint64_t offset) {
  auto it = m_handles.find(file);
  const Fault* fault = begin(HostOp::seek, it == m_handles.end() ? "" : it->second.name);
  if (it == m_handles.end()) {
    return EBADF;
  }
  if (fault) {
    return fault->error;
  }
  it->second.position = offset;
  return 0;
}

HostResult<std::uint64_t> MemoryHost::file_size(int file) {
  auto it = m_handles.find(file);
  const Fault* fault = begin(HostOp::size, it == m_handles.end() ? "" : it->second.name);
  if (it == m_handles.end()) {
    return {0, EBADF};
  }
  if (fault) {
    return {0, fault->error};
  }
  return {it->second.file->bytes.size(), 0};
}

int MemoryHost::truncate_file(int file, std::uint64_t size) {
  auto it = m_handles.find(file);
  const Fault* fault = begin(HostOp::truncate, it == m_handles.end() ? "" : it->second.name);
  if (it == m_handles.end() || it->second.mode == HostOpen::read) {
    return EBADF;
  }
  if (fault) {
    return fault->error;
  }
  std::string& bytes = it->second.file->bytes;
  bytes.resize(std::min<std::uint64_t>(size, bytes.size()));
  return 0;
}

int MemoryHost::close_file(int file) {
  auto it = m_handles.find(file);
  const Fault* fault = begin(HostOp::close, it == m_handles.end() ? "" : it->second.name);
  if (it == m_handles.end()) {
    return EBADF;
  }
  m_handles.erase(it); // released even when the close reports an error
  return fault ? fault->error : 0;
}

HostResult<HostEntry> MemoryHost::entry_info(const std::string& name) {
  if (const Fault* fault = begin(HostOp::info, name)) {
    return {{}, fault->error};
  }
  if (m_directories.count(name)) {
    return {HostEntry{name, EntryKind::directory, 0, 0}, 0};
  }
  auto it = m_files.find(name);
  if (it == m_files.end()) {
    return {{}, ENOENT};
  }
  return {HostEntry{name, EntryKind::file, it->second->mtime_s * 1'000'000'000,
                    it->second->bytes.size()},
          0};
}

int MemoryHost::remove_file(const std::string& name) {
  if (const Fault* fault = begin(HostOp::remove, name)) {
    return fault->error;
  }
  if (m_directories.count(name)) {
    return EISDIR;
  }
  return m_files.erase(name) != 0 ? 0 : ENOENT;
}

HostResult<std::vector<HostEntry>> MemoryHost::list_directory() {
  if (const Fault* fault = begin(HostOp::list, "")) {
    return {{}, fault->error};
  }
  std::vector<HostEntry> entries;
  for (const auto& [name, file] : m_files) {
    entries.push_back({name, EntryKind::file, 0, 0});
  }
  for (const std::string& name : m_directories) {
    entries.push_back({name, EntryKind::directory, 0, 0});
  }
  // No set order on a real host either: never sorted here.
  std::reverse(entries.begin(), entries.end());
  return {std::move(entries), 0};
}

HostResult<std::uint64_t> MemoryHost::free_space() {
  if (const Fault* fault = begin(HostOp::free, "")) {
    return {0, fault->error};
  }
  std::uint64_t capacity = m_capacity.value_or(100'000'000);
  std::uint64_t used = used_bytes();
  return {used >= capacity ? 0 : capacity - used, 0};
}

std::optional<std::string> MemoryHost::environment(const std::string& name) {
  auto it = m_environment.find(name);
  if (it == m_environment.end()) {
    return std::nullopt;
  }
  return it->second;
}

int MemoryHost::run_program(const std::string& program, const std::vector<std::string>& arguments) {
  if (const Fault* fault = begin(HostOp::program, program)) {
    return fault->error;
  }
  return on_program ? on_program(*this, program, arguments) : ENOENT;
}

} // namespace zorvin::testing
