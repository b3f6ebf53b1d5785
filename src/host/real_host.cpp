#include "host/real_host.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <memory>
#include <new>
#include <poll.h>
#include <pwd.h>
#include <set>
#include <spawn.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <syslog.h>
#include <termios.h>
#include <unistd.h>

// Passed on by run_program, so that the started program sees the same environment.
extern char** environ;

namespace zorvin {

namespace {

// Given back when memory runs out, so that the failure can be raised,
// reported and cleaned up after.
constexpr std::size_t k_reserve_size = 256 * 1024;

// Process-wide by nature: a signal handler and the new-handler have no other
// way to reach what they change.
volatile std::sig_atomic_t g_stop_signal = 0;
// Set aside by the RealHost constructor when null. Once released it stays null until another
// RealHost is constructed, so it covers one shortage.
void* g_reserve = nullptr;

// Stores the number and nothing more, as little else is allowed inside a signal handler. A later
// signal overwrites an earlier one: SIGTERM followed by SIGHUP leaves SIGHUP.
extern "C" void note_stop_signal(int signal) {
  g_stop_signal = signal;
}

// May be called repeatedly: free does nothing with the null pointer that the first call leaves
// behind.
void release_reserve() {
  std::free(g_reserve);
  g_reserve = nullptr;
}

// Memory ran out: what was set aside makes room to raise and report it.
void on_out_of_memory() {
  release_reserve();
  // A new-handler that returned would make operator new try again. The throw ends the allocation
  // that failed, and the freed reserve serves those that follow.
  throw std::bad_alloc();
}

// An errno value as the host reports it: when memory ran out, the memory set
// aside is given back for the failure that follows.
int host_error(int error) {
  // System calls report ENOMEM without passing through the new-handler, so the reserve is released
  // here too. Other values, the refusals included, pass unchanged.
  if (error == ENOMEM) {
    release_reserve();
  }
  return error;
}

EntryKind kind_of(mode_t mode) {
  if (S_ISREG(mode)) {
    return EntryKind::file;
  }
  if (S_ISDIR(mode)) {
    return EntryKind::directory;
  }
  if (S_ISLNK(mode)) {
    return EntryKind::symlink;
  }
  if (S_ISFIFO(mode)) {
    return EntryKind::fifo;
  }
  if (S_ISSOCK(mode)) {
    return EntryKind::socket;
  }
  return S_ISCHR(mode) || S_ISBLK(mode) ? EntryKind::device : EntryKind::other;
}

EntryKind kind_of_type(unsigned char type) {
  switch (type) {
  case DT_REG:
    return EntryKind::file;
  case DT_DIR:
    return EntryKind::directory;
  case DT_LNK:
    return EntryKind::symlink;
  case DT_FIFO:
    return EntryKind::fifo;
  case DT_SOCK:
    return EntryKind::socket;
  case DT_CHR:
  case DT_BLK:
    return EntryKind::device;
  // DT_UNKNOWN lands here as well, which is why list_directory asks fstatat when the file system
  // does not tell the type.
  default:
    return EntryKind::other;
  }
}

std::int64_t nanoseconds(const timespec& time) {
  // The cast comes before the product, so that it is computed in 64 bits: 2 s and 5 ns give
  // 2'000'000'005.
  return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

FileInfo info_of(const std::string& name, const struct stat& st) {
  FileInfo info;
  info.name = name;
  info.kind = kind_of(st.st_mode);
  info.mtime_ns = nanoseconds(st.st_mtim);
  info.ctime_ns = nanoseconds(st.st_ctim);
  info.size = static_cast<std::uint64_t>(st.st_size);
  info.device = static_cast<std::uint64_t>(st.st_dev);
  info.inode = static_cast<std::uint64_t>(st.st_ino);
  info.links = static_cast<std::uint64_t>(st.st_nlink);
  info.owner = static_cast<std::uint32_t>(st.st_uid);
  return info;
}

// Only entries of the directory itself: a name holds no slash.
bool is_entry_name(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

// The refusal for a handle that is not a plain file the program may use;
// what fstat said of it, when seen is given.
int refusal_of_handle(int fd, bool to_write, struct stat* seen = nullptr) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    return errno;
  }
  if (seen != nullptr) {
    *seen = st;
  }
  if (int refusal = refusal_for(kind_of(st.st_mode))) {
    return refusal;
  }
  // Writing through one name changes what is seen under a file's other names, so the link count
  // matters when to_write is set.
  return to_write && st.st_nlink > 1 ? k_refused_links : 0;
}

// The open flags of a mode, but for those every open adds.
int flags_of(FileOpen mode) {
  switch (mode) {
  case FileOpen::read:
    return O_RDONLY;
  case FileOpen::replace:
    return O_WRONLY | O_CREAT;
  case FileOpen::update:
    return O_RDWR | O_CREAT;
  case FileOpen::create_new:
    return O_RDWR | O_CREAT | O_EXCL;
  case FileOpen::append:
    return O_RDWR | O_APPEND;
  case FileOpen::append_new:
    break;
  }
  return O_RDWR | O_APPEND | O_CREAT | O_EXCL;
}

// Whether names in the directory are paths (k_paths).
bool is_path(const HostDirectory& directory) {
  return directory.id() == HostDirectory::k_paths_id;
}

void write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return; // a console that cannot be written to stops nothing
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

} // namespace

RealHost::RealHost() {
  // Once ignored, these signals no longer end the process: a write past the file size limit fails
  // with EFBIG instead, and one to a closed pipe with EPIPE. stop_on_interrupt later replaces the
  // setting for SIGINT.
  std::signal(SIGINT, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
  std::signal(SIGPIPE, SIG_IGN);
  // No SA_RESTART: a process waiting for a lock wakes up to the stop.
  struct sigaction stop {};
  stop.sa_handler = note_stop_signal;
  sigemptyset(&stop.sa_mask);
  ::sigaction(SIGTERM, &stop, nullptr);
  ::sigaction(SIGHUP, &stop, nullptr);
  // A parent may have left them blocked: they must reach the process all the same.
  sigset_t stops;
  // Unblocked after the handlers are installed: a signal already pending is delivered at this
  // point, and its default action would end the process.
  sigemptyset(&stops);
  sigaddset(&stops, SIGTERM);
  sigaddset(&stops, SIGHUP);
  ::sigprocmask(SIG_UNBLOCK, &stops, nullptr);
  if (g_reserve == nullptr) {
    g_reserve = std::malloc(k_reserve_size);
  }
  std::set_new_handler(on_out_of_memory);
  // Neither a missing reserve nor a directory that cannot be opened throws. The error is kept in a
  // member, and directory_info returns the one of the directory.
  if (g_reserve == nullptr) {
    m_start_error = ENOMEM;
  }
  m_directory = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (m_directory < 0) {
    m_directory_error = errno;
  }
}

RealHost::~RealHost() {
  flush_console();
  if (m_watch_fd >= 0) {
    ::close(m_watch_fd);
  }
  if (m_directory >= 0) {
    ::close(m_directory);
  }
  if (m_log_open) {
    ::closelog();
  }
  if (m_log_batch_fd >= 0) {
    ::close(m_log_batch_fd);
  }
}

HostStatus RealHost::enter_directory(const std::string& path) {
  if (::chdir(path.c_str()) != 0) {
    return {errno};
  }
  // Entered: a directory that cannot be read is now the working directory
  // all the same, as it is for a process started in it (directory_info then
  // says why it cannot be read).
  if (m_directory >= 0) {
    ::close(m_directory);
  }
  m_directory = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  m_directory_error = m_directory < 0 ? errno : 0;
  return {};
}

int RealHost::descriptor_of(const HostDirectory& directory) const {
  switch (directory.id()) {
  case HostDirectory::k_here_id:
    return m_directory;
  case HostDirectory::k_paths_id:
    return AT_FDCWD;
  default:
    return directory.id();
  }
}

int RealHost::check_plain(const HostDirectory& at, const std::string& name, bool to_write) {
  if (!is_path(at) && !is_entry_name(name)) {
    return EINVAL;
  }
  struct stat st {};
  if (::fstatat(descriptor_of(at), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return errno;
  }
  if (int refusal = refusal_for(kind_of(st.st_mode))) {
    return refusal;
  }
  return to_write && st.st_nlink > 1 ? k_refused_links : 0;
}

HostResult<HostFile> RealHost::open_file(const HostDirectory& at, const std::string& name,
                                         FileOpen mode) {
  if (is_path(at)) {
    return open_path(name, mode);
  }
  const bool to_write = mode != FileOpen::read;
  const bool must_be_new = mode == FileOpen::create_new || mode == FileOpen::append_new;
  if (!is_entry_name(name)) {
    return {{}, EINVAL};
  }
  // The open itself says what a look first would: made or found, absent
  // (for a mode that makes nothing), or a link (no link is followed); the
  // handle then tells the kind and the links, and a file is emptied only
  // once it is known to be a plain file that may be written. Never waiting
  // on a FIFO or a device.
  int fd = ::openat(descriptor_of(at), name.c_str(),
                    flags_of(mode) | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0666);
  if (fd >= 0) {
    return take_opened(fd, mode, to_write);
  }
  const int error = errno;
  if (error == ENOENT) {
    return {{}, ENOENT};
  }
  // Refused: the entry is looked at only now, to say what refused it (an
  // entry of another kind is named as such, whatever the open said).
  int checked = check_plain(at, name, to_write);
  if (must_be_new && error == EEXIST) {
    return {{},
            checked != 0 && checked != ENOENT && checked != k_refused_links ? host_error(checked)
                                                                            : EEXIST};
  }
  if (checked != 0 && checked != ENOENT) {
    return {{}, host_error(checked)};
  }
  if (error == ELOOP) {
    return {{}, k_refused_symlink};
  }
  return {{}, host_error(error == ENXIO ? k_refused_fifo : error)};
}

HostResult<HostFile> RealHost::open_path(const std::string& path, FileOpen mode) {
  int fd = ::open(path.c_str(), flags_of(mode) | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0666);
  if (fd < 0) {
    return {{}, host_error(errno == ENXIO ? k_refused_fifo : errno)};
  }
  return take_opened(fd, mode, false);
}

HostResult<HostFile> RealHost::take_opened(int fd, FileOpen mode, bool to_write) {
  HostFile file(*this, fd);
  struct stat seen {};
  if (int refusal = refusal_of_handle(fd, to_write, &seen)) {
    return {{}, refusal};
  }
  // A file just made, or empty already, needs no emptying.
  if (mode == FileOpen::replace && seen.st_size != 0) {
    if (::ftruncate(fd, 0) != 0) {
      return {{}, host_error(errno)};
    }
    return {std::move(file), 0};
  }
  // The caller asks for it next, most often: it is as it was just now.
  m_fresh_fd = fd;
  m_fresh_stat = seen;
  return {std::move(file), 0};
}

HostResult<std::size_t> RealHost::read_file(const HostFile& file, std::uint64_t offset,
                                            char* buffer, std::size_t size) {
  for (;;) {
    ssize_t n = file.id() == m_input_fd
                    ? ::read(file.id(), buffer, size)
                    : ::pread(file.id(), buffer, size, static_cast<off_t>(offset));
    if (n >= 0) {
      return {static_cast<std::size_t>(n), 0};
    }
    // A read that waits (standard input from a pipe or a terminal) ends at a
    // stop signal.
    if (errno != EINTR || g_stop_signal != 0) {
      return {0, host_error(errno)};
    }
  }
}

HostResult<std::size_t> RealHost::write_file(const HostFile& file, std::uint64_t offset,
                                             std::string_view bytes) {
  forget_fresh(file.id());
  // On Linux a write to a file opened to append goes to its end, whatever
  // the offset.
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::pwrite(file.id(), bytes.data() + done, bytes.size() - done,
                         static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return {done, host_error(errno)};
    }
    if (n == 0) {
      return {done, ENOSPC};
    }
    done += static_cast<std::size_t>(n);
  }
  return {done, 0};
}

HostResult<FileInfo> RealHost::file_info(const HostFile& file) {
  if (file.id() == m_fresh_fd) {
    m_fresh_fd = -1;
    return {info_of({}, m_fresh_stat), 0};
  }
  struct stat st {};
  if (::fstat(file.id(), &st) != 0) {
    return {{}, host_error(errno)};
  }
  return {info_of({}, st), 0};
}

HostStatus RealHost::truncate_file(const HostFile& file, std::uint64_t size) {
  forget_fresh(file.id());
  return {::ftruncate(file.id(), static_cast<off_t>(size)) != 0 ? host_error(errno) : 0};
}

HostStatus RealHost::sync_file(const HostFile& file) {
  // EIO is not retried: what it covered is in an unknown state. The length
  // is flushed with the bytes; the file's times need not be.
  while (::fdatasync(file.id()) != 0) {
    if (errno != EINTR) {
      return {host_error(errno)};
    }
  }
  return {};
}

HostStatus RealHost::lock(const HostHandle& handle, LockMode mode) {
  int fd = handle.id() == HostDirectory::k_here_id ? m_directory : handle.id();
  if (handle.id() == HostDirectory::k_paths_id) {
    return {EINVAL};
  }
  if (mode == LockMode::shared_now) {
    return {::flock(fd, LOCK_SH | LOCK_NB) != 0 ? errno : 0};
  }
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR || g_stop_signal != 0) {
      return {host_error(errno)};
    }
  }
  return {};
}

HostStatus RealHost::close_handle(int id) {
  forget_fresh(id);
  if (id == m_input_fd) {
    m_input_fd = -1;
  }
  // Linux releases the descriptor even when close reports an error; EINTR is
  // therefore not retried.
  return {::close(id) != 0 && errno != EINTR ? host_error(errno) : 0};
}

HostResult<HostDirectory> RealHost::open_directory(const HostDirectory& at, const std::string& name,
                                                   DirectoryOpen mode) {
  if (!is_path(at) && !is_entry_name(name)) {
    return {{}, EINVAL};
  }
  const int from = descriptor_of(at);
  if (mode == DirectoryOpen::create && ::mkdirat(from, name.c_str(), 0750) != 0 &&
      errno != EEXIST) {
    return {{}, host_error(errno)};
  }
  int flags = (mode == DirectoryOpen::look ? O_PATH : O_RDONLY) | O_DIRECTORY | O_CLOEXEC |
              (is_path(at) ? 0 : O_NOFOLLOW);
  int fd = ::openat(from, name.c_str(), flags);
  if (fd >= 0) {
    return {HostDirectory(*this, fd), 0};
  }
  int error = errno;
  struct stat st {};
  if (!is_path(at) && (error == ELOOP || error == ENOTDIR) &&
      ::fstatat(from, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    EntryKind kind = kind_of(st.st_mode);
    error = kind == EntryKind::file ? k_refused_file : refusal_for(kind);
  }
  return {{}, host_error(error)};
}

HostStatus RealHost::list_directory(const HostDirectory& directory, const EachEntry& each) {
  if (is_path(directory)) {
    return {EINVAL};
  }
  const int from = descriptor_of(directory);
  int fd = ::dup(from);
  if (fd < 0) {
    return {host_error(errno)};
  }
  DIR* opened = ::fdopendir(fd);
  if (opened == nullptr) {
    int error = errno;
    ::close(fd);
    return {host_error(error)};
  }
  // Closed however the listing ends, each's exceptions included.
  std::unique_ptr<DIR, int (*)(DIR*)> dir(opened, ::closedir);
  ::rewinddir(dir.get());
  std::string name;
  errno = 0;
  while (dirent* item = ::readdir(dir.get())) {
    name = item->d_name;
    if (name == "." || name == "..") {
      errno = 0;
      continue;
    }
    EntryKind kind = kind_of_type(item->d_type);
    if (item->d_type == DT_UNKNOWN) {
      struct stat st {};
      kind = ::fstatat(from, item->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 ? kind_of(st.st_mode)
                                                                          : EntryKind::other;
    }
    each(name, kind);
    errno = 0;
  }
  return {host_error(errno)};
}

HostResult<FileInfo> RealHost::entry_info(const HostDirectory& at, const std::string& name) {
  if (!is_path(at) && !is_entry_name(name)) {
    return {{}, EINVAL};
  }
  struct stat st {};
  if (::fstatat(descriptor_of(at), name.c_str(), &st, is_path(at) ? 0 : AT_SYMLINK_NOFOLLOW) != 0) {
    return {{}, host_error(errno)};
  }
  return {info_of(name, st), 0};
}

HostStatus RealHost::check_access(const HostDirectory& at, const std::string& name, Access access) {
  if (!is_path(at) && !is_entry_name(name) && name != ".") {
    return {EINVAL};
  }
  int mode = (access == Access::read ? R_OK : W_OK) | X_OK;
  return {::faccessat(descriptor_of(at), name.c_str(), mode, AT_EACCESS) != 0 ? host_error(errno)
                                                                              : 0};
}

HostStatus RealHost::remove_file(const HostDirectory& at, const std::string& name) {
  if (int checked = check_plain(at, name, false)) {
    return {host_error(checked)};
  }
  return {::unlinkat(descriptor_of(at), name.c_str(), 0) != 0 ? host_error(errno) : 0};
}

HostStatus RealHost::touch_file(const HostDirectory& at, const std::string& name) {
  if (int checked = check_plain(at, name, false)) {
    return {host_error(checked)};
  }
  const timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_NOW}};
  return {::utimensat(descriptor_of(at), name.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0
              ? host_error(errno)
              : 0};
}

HostStatus RealHost::rename_file(const HostDirectory& from, const std::string& name,
                                 const HostDirectory& to, const std::string& new_name) {
  // The new name is new where it goes, or nothing moves.
  return move_plain(from, name, to, new_name, RENAME_NOREPLACE);
}

HostStatus RealHost::replace_file(const HostDirectory& from, const std::string& name,
                                  const HostDirectory& to, const std::string& new_name) {
  return move_plain(from, name, to, new_name, 0);
}

HostStatus RealHost::rename_entry(const HostDirectory& from, const std::string& name,
                                  const HostDirectory& to, const std::string& new_name) {
  // No look first: whatever stands under the name moves (a link itself),
  // and the caller looks at what the new name holds.
  if ((!is_path(from) && !is_entry_name(name)) || (!is_path(to) && !is_entry_name(new_name))) {
    return {EINVAL};
  }
  return {::renameat2(descriptor_of(from), name.c_str(), descriptor_of(to), new_name.c_str(),
                      RENAME_NOREPLACE) != 0
              ? host_error(errno)
              : 0};
}

HostStatus RealHost::remove_entry(const HostDirectory& at, const std::string& name) {
  if (!is_path(at) && !is_entry_name(name)) {
    return {EINVAL};
  }
  // Without AT_REMOVEDIR the call itself refuses a directory, and removes a
  // link, never what it names.
  if (::unlinkat(descriptor_of(at), name.c_str(), 0) == 0) {
    return {};
  }
  return {errno == EISDIR ? k_refused_directory : host_error(errno)};
}

HostStatus RealHost::move_plain(const HostDirectory& from, const std::string& name,
                                const HostDirectory& to, const std::string& new_name,
                                unsigned flags) {
  if (int checked = check_plain(from, name, false)) {
    return {host_error(checked)};
  }
  if (!is_path(to) && !is_entry_name(new_name)) {
    return {EINVAL};
  }
  return {::renameat2(descriptor_of(from), name.c_str(), descriptor_of(to), new_name.c_str(),
                      flags) != 0
              ? host_error(errno)
              : 0};
}

HostStatus RealHost::sync_directory(const HostDirectory& directory) {
  if (is_path(directory)) {
    return {EINVAL};
  }
  while (::fsync(descriptor_of(directory)) != 0) {
    if (errno != EINTR) {
      return {host_error(errno)};
    }
  }
  return {};
}

HostResult<FileInfo> RealHost::directory_info(const HostDirectory& directory) {
  if (is_path(directory)) {
    return {{}, EINVAL};
  }
  const int fd = descriptor_of(directory);
  if (fd < 0) {
    return {{}, m_directory_error};
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    return {{}, host_error(errno)};
  }
  // Removed while the process holds it open: no name leads to it any more.
  if (st.st_nlink == 0) {
    return {{}, ENOENT};
  }
  // Made unreadable since it was opened.
  if (::faccessat(fd, ".", R_OK | X_OK, AT_EACCESS) != 0) {
    return {{}, host_error(errno)};
  }
  return {info_of(".", st), 0};
}

HostResult<std::uint64_t> RealHost::free_space(const HostDirectory& directory) {
  struct statvfs fs {};
  if (is_path(directory)) {
    return {0, EINVAL};
  }
  if (::fstatvfs(descriptor_of(directory), &fs) != 0) {
    return {0, host_error(errno)};
  }
  return {static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize, 0};
}

HostResult<std::string> RealHost::real_path(const std::string& path) {
  char* real = ::realpath(path.c_str(), nullptr);
  if (real == nullptr) {
    return {{}, host_error(errno)};
  }
  std::string resolved = real;
  std::free(real);
  return {std::move(resolved), 0};
}

std::string RealHost::directory_path() {
  std::string path(4096, '\0');
  // Fails when the path does not fit the buffer or the directory has been removed.
  if (::getcwd(path.data(), path.size()) == nullptr) {
    return ".";
  }
  path.resize(std::char_traits<char>::length(path.c_str()));
  return path;
}

HostStatus RealHost::watch_directory(const HostDirectory& directory) {
  if (m_watch_fd >= 0) {
    return {};
  }
  if (is_path(directory)) {
    return {EINVAL};
  }
  int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) {
    return {host_error(errno)};
  }
  // The directory as the process holds it, whatever its path is now.
  const int watched = descriptor_of(directory);
  std::string self = "/proc/self/fd/" + std::to_string(watched);
  if (::inotify_add_watch(fd, self.c_str(),
                          IN_MOVED_TO | IN_CREATE | IN_OPEN | IN_MODIFY | IN_CLOSE | IN_ATTRIB |
                              IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR) < 0) {
    int error = errno;
    ::close(fd);
    return {host_error(error)};
  }
  m_watch_fd = fd;
  m_watched_fd = watched;
  return {};
}

HostResult<Host::Appeared> RealHost::wait_for_entries(std::int64_t timeout_ns) {
  Appeared appeared;
  if (m_watch_fd < 0) {
    return {appeared, EBADF};
  }
  pollfd wait{m_watch_fd, POLLIN, 0};
  int timeout_ms = static_cast<int>(std::min<std::int64_t>(timeout_ns / 1'000'000, 1 << 30));
  if (::poll(&wait, 1, g_stop_signal != 0 ? 0 : timeout_ms) < 0 && errno != EINTR) {
    return {appeared, host_error(errno)};
  }
  // A name is being written while one who opened it, or made it, wrote to
  // it and has not closed it: opened as it was made, or written to through
  // an open; anything else (moved or linked in, closed after writing, its
  // times or rights changed) is there to be read.
  std::set<std::string> named;
  alignas(inotify_event) char buffer[16 * 1024];
  for (;;) {
    ssize_t got = ::read(m_watch_fd, buffer, sizeof buffer);
    if (got <= 0) {
      break; // EAGAIN: all read
    }
    for (ssize_t at = 0; at < got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      if ((event->mask & IN_Q_OVERFLOW) != 0) {
        appeared.overflowed = true;
        m_opened.clear(); // what was open is no longer known
        continue;
      }
      if ((event->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) != 0) {
        appeared.gone = true;
        continue;
      }
      if (event->len == 0) {
        appeared.changed = true; // the directory's own entry
        continue;
      }
      const std::string name(event->name);
      Opened& opened = m_opened[name];
      if ((event->mask & IN_OPEN) != 0) {
        ++opened.opens;
      } else if ((event->mask & (IN_CREATE | IN_MODIFY)) != 0) {
        opened.written = true;
      } else if ((event->mask & IN_CLOSE) != 0) {
        opened.opens = std::max(0, opened.opens - 1);
      }
      // An open, or a close after reading (the runs' own reads among
      // them), tells nothing new of the name.
      if ((event->mask & (IN_OPEN | IN_CLOSE_NOWRITE)) == 0) {
        named.insert(name);
      }
    }
  }
  for (const std::string& name : named) {
    auto opened = m_opened.find(name);
    const bool writing =
        opened != m_opened.end() && opened->second.opens > 0 && opened->second.written;
    (writing ? appeared.writing : appeared.names).push_back(name);
  }
  std::erase_if(m_opened, [](const auto& opened) { return opened.second.opens == 0; });
  // A directory removed while it is held open is told by no event.
  struct stat st {};
  if (::fstat(m_watched_fd, &st) == 0 && st.st_nlink == 0) {
    appeared.gone = true;
  }
  return {std::move(appeared), 0};
}

HostResult<HostFile> RealHost::open_standard_input() {
  int fd = ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) {
    return {{}, host_error(errno)};
  }
  m_input_fd = fd;
  return {HostFile(*this, fd), 0};
}

std::optional<std::string> RealHost::environment(const std::string& name) {
  // An unset variable gives nullopt, while one set to nothing gives an empty string.
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) {
    return std::nullopt;
  }
  return std::string(value);
}

HostStatus RealHost::run_program(const std::string& program,
                                 const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& argument : arguments) {
    argv.push_back(const_cast<char*>(argument.c_str()));
  }
  argv.push_back(nullptr);

  // The interpreter gets the signals it would have had without this program.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int signal : {SIGINT, SIGXFSZ, SIGPIPE, SIGTERM, SIGHUP}) {
    sigaddset(&defaults, signal);
  }
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);

  pid_t pid = 0;
  int error = ::posix_spawn(&pid, program.c_str(), nullptr, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  if (error != 0) {
    return {host_error(error)};
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      return {errno};
    }
  }
  // glibc reports a program that could not be executed as exit status 127.
  if (WIFEXITED(status) && WEXITSTATUS(status) == 127 && ::access(program.c_str(), X_OK) != 0) {
    return {ENOENT};
  }
  return {};
}

void RealHost::flush_console() {
  write_all(STDOUT_FILENO, m_console);
  m_console.clear();
}

void RealHost::write_console(std::string_view text) {
  constexpr std::size_t k_console_block = 64 * 1024;
  m_console.append(text);
  // Gathering saves a system call for each small piece. The test follows the append, so 60'000
  // bytes held and 10'000 added go out together as 70'000.
  if (m_console.size() >= k_console_block) {
    flush_console();
  }
}

void RealHost::write_error(std::string_view text) {
  // Sent first, so that on a shared terminal the error appears after the text written before it.
  flush_console();
  write_all(STDERR_FILENO, text);
}

bool RealHost::is_interactive() {
  return ::isatty(STDIN_FILENO) && ::isatty(STDOUT_FILENO);
}

void RealHost::wait_for_key() {
  flush_console();
  termios saved{};
  // Fails when standard input is not a terminal. No settings are then changed or restored, and a
  // byte or the end of the input ends the wait.
  bool raw = ::tcgetattr(STDIN_FILENO, &saved) == 0;
  if (raw) {
    termios one_key = saved;
    // Without ICANON a key is delivered before Enter is pressed, and without ECHO it is not shown.
    // VMIN 1 and VTIME 0 make the read wait for one byte with no time limit.
    one_key.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    one_key.c_cc[VMIN] = 1;
    one_key.c_cc[VTIME] = 0;
    ::tcsetattr(STDIN_FILENO, TCSANOW, &one_key);
  }
  char key = 0;
  while (::read(STDIN_FILENO, &key, 1) < 0 && errno == EINTR) {
  }
  if (raw) {
    ::tcsetattr(STDIN_FILENO, TCSANOW, &saved);
  }
}

namespace {

int priority_of(LogLevel level) {
  return level == LogLevel::error     ? LOG_ERR
         : level == LogLevel::warning ? LOG_WARNING
         : level == LogLevel::notice  ? LOG_NOTICE
         : level == LogLevel::info    ? LOG_INFO
                                      : LOG_DEBUG;
}

// The line as syslog(3) sends it: "<PRIORITY>Mmm dd hh:mm:ss zorvin[PID]: TEXT".
std::string datagram_of(int priority, std::string_view text, int pid, std::time_t now) {
  std::tm local{};
  ::localtime_r(&now, &local);
  char stamp[32];
  std::size_t stamped = std::strftime(stamp, sizeof stamp, "%h %e %T", &local);
  std::string datagram = "<" + std::to_string(LOG_MAIL | priority) + ">";
  datagram.append(stamp, stamped);
  datagram += " zorvin[" + std::to_string(pid) + "]: ";
  datagram += text;
  return datagram;
}

} // namespace

bool RealHost::log(LogLevel level, std::string_view text) {
  if (!m_log_open) {
    // syslog(3) drops a line without a word when the socket is missing (in
    // a container, a chroot): the caller is told, to put it elsewhere.
    struct stat st {};
    m_log_socket = ::stat("/dev/log", &st) == 0 && S_ISSOCK(st.st_mode);
    ::openlog("zorvin", LOG_PID, LOG_MAIL);
    m_log_open = true;
  }
  if (!m_log_socket) {
    return false;
  }
  ::syslog(priority_of(level), "%.*s", static_cast<int>(text.size()), text.data());
  return true;
}

bool RealHost::log_lines(const std::vector<LogLine>& lines) {
  if (lines.empty()) {
    return true;
  }
  // Whether there is a socket at all, as log finds out; the first line goes
  // as log sends it.
  if (!log(lines.front().level, lines.front().text)) {
    return false;
  }
  std::size_t sent = 1;
  if (m_log_batch_fd == -1) {
    m_log_batch_fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, "/dev/log");
    if (m_log_batch_fd >= 0 &&
        ::connect(m_log_batch_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) !=
            0) {
      ::close(m_log_batch_fd);
      m_log_batch_fd = -2;
    }
    m_log_batch_fd = m_log_batch_fd < 0 ? -2 : m_log_batch_fd;
    m_pid = static_cast<int>(::getpid());
  }
  if (m_log_batch_fd >= 0) {
    const std::time_t now = ::time(nullptr);
    std::vector<std::string> datagrams;
    datagrams.reserve(lines.size() - sent);
    for (std::size_t i = sent; i < lines.size(); ++i) {
      datagrams.push_back(datagram_of(priority_of(lines[i].level), lines[i].text, m_pid, now));
    }
    std::vector<iovec> pieces(datagrams.size());
    std::vector<mmsghdr> messages(datagrams.size());
    for (std::size_t i = 0; i < datagrams.size(); ++i) {
      pieces[i] = {datagrams[i].data(), datagrams[i].size()};
      messages[i] = {};
      messages[i].msg_hdr.msg_iov = &pieces[i];
      messages[i].msg_hdr.msg_iovlen = 1;
    }
    std::size_t at = 0;
    while (at < messages.size()) {
      int n =
          ::sendmmsg(m_log_batch_fd, messages.data() + at,
                     static_cast<unsigned>(std::min<std::size_t>(messages.size() - at, 1024)), 0);
      if (n <= 0) {
        break; // the rest as syslog(3) sends them, which waits and retries
      }
      at += static_cast<std::size_t>(n);
    }
    sent += at;
  }
  for (std::size_t i = sent; i < lines.size(); ++i) {
    ::syslog(priority_of(lines[i].level), "%.*s", static_cast<int>(lines[i].text.size()),
             lines[i].text.data());
  }
  return true;
}

std::int64_t RealHost::now_ns() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return nanoseconds(now);
}

std::uint32_t RealHost::user_id() {
  return static_cast<std::uint32_t>(::geteuid());
}

std::optional<std::string> RealHost::user_name(std::uint32_t id) {
  std::string buffer(16 * 1024, '\0');
  passwd entry{};
  passwd* found = nullptr;
  // An unknown id is no error to getpwuid_r: it returns 0 and leaves found null. The name lies in
  // buffer, so it is copied out before returning.
  if (::getpwuid_r(static_cast<uid_t>(id), &entry, buffer.data(), buffer.size(), &found) != 0 ||
      found == nullptr || found->pw_name == nullptr) {
    return std::nullopt;
  }
  return std::string(found->pw_name);
}

int RealHost::stop_signal() {
  return g_stop_signal;
}

// Replaces the SIG_IGN set by the constructor. As there, the handler is in place before the
// unblock, and without SA_RESTART the key also interrupts a waiting flock.
void RealHost::stop_on_interrupt() {
  struct sigaction stop {};
  stop.sa_handler = note_stop_signal;
  sigemptyset(&stop.sa_mask);
  ::sigaction(SIGINT, &stop, nullptr);
  sigset_t interrupt;
  sigemptyset(&interrupt);
  sigaddset(&interrupt, SIGINT);
  ::sigprocmask(SIG_UNBLOCK, &interrupt, nullptr);
}

} // namespace zorvin
