#include "spool/run_lock.h"

#include "spool/names.h"

#include <cerrno>

namespace zorvin {

namespace {

const std::string& lock_name() {
  static const std::string k_name(k_lock_file);
  return k_name;
}

// The lock file opened for reading: written to by nothing, it needs no more.
// One with several links is refused, as every shared file the program would
// write is: the lock stays the program's own.
HostResult<HostFile> open_to_read(Host& host) {
  HostResult<HostFile> file = host.open_file(k_here, lock_name(), FileOpen::read);
  if (!file.ok()) {
    return file;
  }
  HostResult<FileInfo> info = host.file_info(file.value);
  if (!info.ok()) {
    return {{}, info.error};
  }
  if (info.value.links > 1) {
    return {{}, k_refused_links};
  }
  return file;
}

} // namespace

HostStatus RunLock::hold() {
  m_nothing = false;
  if (m_held) {
    return {};
  }
  HostResult<HostFile> file;
  if (!m_spool_names.empty()) {
    // The lock file as it stands (never made here), and only where the
    // directory is a spool, made.
    file = m_host.open_file(k_here, lock_name(), FileOpen::append);
    if (file.error == ENOENT && holds_nothing_of_a_spool(m_host, m_spool_names)) {
      m_nothing = true;
      return {};
    }
  }
  if (m_spool_names.empty() || file.error == ENOENT) {
    file = m_host.open_file(k_here, lock_name(), FileOpen::update);
  }
  if (file.error == EACCES || file.error == EROFS) {
    file = open_to_read(m_host); // flock needs no write access
  }
  if (file.error == EACCES || file.error == EROFS || file.error == ENOENT) {
    // A spool the process may not write to: the directory itself is locked.
    if (HostStatus locked = m_host.lock(k_here, LockMode::exclusive); !locked.ok()) {
      return locked;
    }
    m_held = true;
    return {};
  }
  if (!file.ok()) {
    return {file.error};
  }
  if (HostStatus locked = m_host.lock(file.value, LockMode::exclusive); !locked.ok()) {
    return locked;
  }
  m_file = std::move(file.value);
  m_held = true;
  return {};
}

void RunLock::release() {
  m_file.close();
  m_held = false;
}

HostStatus test_run_lock(Host& host) {
  HostResult<HostFile> file = open_to_read(host);
  if (!file.ok()) {
    return {file.error};
  }
  return host.lock(file.value, LockMode::shared_now);
}

} // namespace zorvin
