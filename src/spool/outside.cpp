#include "spool/outside.h"

#include <cerrno>

namespace zorvin {

namespace {

// The directory that holds path, as a path of its own.
std::string directory_of(const std::string& path) {
  std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) {
    return ".";
  }
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Whether path is a symbolic link that names nothing: the entry itself,
// looked at in the directory that holds it.
bool is_dangling_link(Host& host, const std::string& path) {
  HostResult<HostDirectory> directory =
      host.open_directory(k_paths, directory_of(path), DirectoryOpen::look);
  if (!directory.ok()) {
    return false;
  }
  HostResult<FileInfo> entry =
      host.entry_info(directory.value, path.substr(path.find_last_of('/') + 1));
  return entry.ok() && entry.value.kind == EntryKind::symlink;
}

} // namespace

HostResult<FileInfo> outside_info(Host& host, const std::string& path) {
  return host.entry_info(k_paths, path);
}

HostResult<HostFile> open_outside(Host& host, const std::string& path, OutsideOpen mode) {
  HostResult<HostFile> file = host.open_file(k_paths, path,
                                             mode == OutsideOpen::read     ? FileOpen::read
                                             : mode == OutsideOpen::append ? FileOpen::append
                                                                           : FileOpen::append_new);
  if (!file.ok() || mode == OutsideOpen::read) {
    return file;
  }
  // Another hand-over into the same file finishes first.
  if (HostStatus locked = host.lock(file.value, LockMode::exclusive); !locked.ok()) {
    return {{}, locked.error};
  }
  return file;
}

HostStatus move_outside(Host& host, const std::string& name, const std::string& path) {
  if (HostStatus moved = host.rename_file(k_here, name, k_paths, path); !moved.ok()) {
    return moved;
  }
  if (HostStatus synced = sync_outside_directory(host, path); !synced.ok()) {
    return synced;
  }
  return host.sync_directory(k_here);
}

HostStatus sync_outside_directory(Host& host, const std::string& path) {
  HostResult<HostDirectory> directory =
      host.open_directory(k_paths, directory_of(path), DirectoryOpen::existing);
  if (!directory.ok()) {
    return {directory.error};
  }
  return host.sync_directory(directory.value);
}

std::optional<std::string> entry_named_by(Host& host, const HostDirectory& directory,
                                          const std::string& path) {
  std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) {
    return path;
  }
  std::string name = path.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") {
    return std::nullopt;
  }
  HostResult<FileInfo> leads_to = host.entry_info(k_paths, directory_of(path));
  HostResult<FileInfo> own = host.directory_info(directory);
  if (!leads_to.ok() || !own.ok() || leads_to.value.kind != EntryKind::directory ||
      leads_to.value.device != own.value.device || leads_to.value.inode != own.value.inode) {
    return std::nullopt;
  }
  return name;
}

HostResult<std::string> outside_directory_path(Host& host, const std::string& path) {
  HostResult<std::string> real = host.real_path(path);
  if (real.ok()) {
    return {directory_of(real.value), 0};
  }
  if (real.error != ENOENT) {
    return real;
  }
  if (is_dangling_link(host, path)) {
    return {{}, k_refused_symlink};
  }
  for (std::string directory = directory_of(path);; directory = directory_of(directory)) {
    real = host.real_path(directory);
    if (real.ok() || real.error != ENOENT || directory == "/" || directory == ".") {
      return real;
    }
  }
}

bool lies_under_spool(Host& host, const std::string& path) {
  HostResult<std::string> spool = host.real_path(".");
  HostResult<std::string> under = outside_directory_path(host, path);
  return spool.ok() && under.ok() && spool.value != "/" &&
         (under.value == spool.value || under.value.starts_with(spool.value + "/"));
}

HostStatus write_outside_whole(Host& host, const std::string& path, std::string_view bytes) {
  std::size_t slash = path.find_last_of('/');
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  const std::string hidden = (slash == std::string::npos ? "" : path.substr(0, slash + 1)) + "." +
                             base + "." + std::to_string(host.now_ns()) + ".tmp";
  HostResult<HostFile> file = host.open_file(k_paths, hidden, FileOpen::create_new);
  if (!file.ok()) {
    return {file.error};
  }
  HostStatus done{host.write_file(file.value, 0, bytes).error};
  if (done.ok()) {
    done = host.sync_file(file.value);
  }
  if (HostStatus closed = file.value.close(); done.ok()) {
    done = closed;
  }
  if (done.ok()) {
    done = host.replace_file(k_paths, hidden, k_paths, path);
  }
  if (!done.ok()) {
    host.remove_file(k_paths, hidden);
  }
  return done;
}

HostResult<FileInfo> outside_directory_info(Host& host, const std::string& path) {
  std::string directory;
  if (HostResult<std::string> real = host.real_path(path); real.ok()) {
    directory = directory_of(real.value);
  } else if (real.error == ENOENT) {
    if (is_dangling_link(host, path)) {
      return {{}, k_refused_symlink};
    }
    directory = directory_of(path);
  } else {
    return {{}, real.error};
  }
  return host.entry_info(k_paths, directory);
}

} // namespace zorvin
