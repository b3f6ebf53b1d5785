#include "host/host.h"

namespace zorvin {

int refusal_for(EntryKind kind) {
  switch (kind) {
  case EntryKind::file:
    return 0;
  case EntryKind::directory:
    return k_refused_directory;
  case EntryKind::symlink:
    return k_refused_symlink;
  case EntryKind::fifo:
    return k_refused_fifo;
  case EntryKind::socket:
    return k_refused_socket;
  case EntryKind::device:
    return k_refused_device;
  case EntryKind::other:
    break;
  }
  return k_refused_other;
}

std::string_view refusal_text(int error) {
  switch (error) {
  case k_refused_directory:
    return "is a directory";
  case k_refused_symlink:
    return "is a symbolic link";
  case k_refused_fifo:
    return "is a FIFO";
  case k_refused_socket:
    return "is a socket";
  case k_refused_device:
    return "is a device";
  case k_refused_other:
    return "is not a plain file";
  case k_refused_links:
    return "has more than one link";
  case k_refused_file:
    return "is a plain file";
  default:
    return {};
  }
}

bool same_file(const FileInfo& a, const FileInfo& b) {
  return a.device == b.device && a.inode == b.inode && a.ctime_ns == b.ctime_ns &&
         a.mtime_ns == b.mtime_ns && a.size == b.size;
}

} // namespace zorvin
