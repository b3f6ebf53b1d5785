#include "host/real_host.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

extern char** environ;

namespace zorvin {

namespace {

// The lock file starts with a dot, so the DOS view of the directory never
// sees it (it is not a valid 8.3 name).
constexpr const char* k_lock_name = ".zorvin.lock";

EntryKind kind_of(mode_t mode) {
  if (S_ISREG(mode)) {
    return EntryKind::file;
  }
  return S_ISDIR(mode) ? EntryKind::directory : EntryKind::other;
}

void write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return; // a console that cannot be written to is not the run's concern
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

} // namespace

RealHost::RealHost() {
  std::signal(SIGINT, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
  std::signal(SIGPIPE, SIG_IGN);
}

RealHost::~RealHost() {
  flush_console();
  if (m_lock_fd >= 0) {
    ::close(m_lock_fd);
  }
}

HostResult<int> RealHost::open_file(const std::string& name, HostOpen mode) {
  int flags = O_CLOEXEC;
  switch (mode) {
  case HostOpen::read:
    flags |= O_RDONLY;
    break;
  case HostOpen::replace:
    flags |= O_WRONLY | O_CREAT | O_TRUNC;
    break;
  case HostOpen::update:
    flags |= O_RDWR | O_CREAT;
    break;
  }
  int fd = ::open(name.c_str(), flags, 0666);
  if (fd < 0) {
    return {-1, errno};
  }
  return {fd, 0};
}

HostResult<std::size_t> RealHost::read_file(int file, char* buffer, std::size_t size) {
  for (;;) {
    ssize_t n = ::read(file, buffer, size);
    if (n >= 0) {
      return {static_cast<std::size_t>(n), 0};
    }
    if (errno != EINTR) {
      return {0, errno};
    }
  }
}

HostResult<std::size_t> RealHost::write_file(int file, const char* data, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    ssize_t n = ::write(file, data + done, size - done);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return {done, errno};
    }
    if (n == 0) {
      return {done, ENOSPC};
    }
    done += static_cast<std::size_t>(n);
  }
  return {done, 0};
}

int RealHost::seek_file(int file, std::uint64_t offset) {
  return ::lseek(file, static_cast<off_t>(offset), SEEK_SET) < 0 ? errno : 0;
}

HostResult<std::uint64_t> RealHost::file_size(int file) {
  struct stat st {};
  if (::fstat(file, &st) != 0) {
    return {0, errno};
  }
  return {static_cast<std::uint64_t>(st.st_size), 0};
}

int RealHost::truncate_file(int file, std::uint64_t size) {
  return ::ftruncate(file, static_cast<off_t>(size)) != 0 ? errno : 0;
}

int RealHost::close_file(int file) {
  // Linux releases the descriptor even when close reports an error; EINTR is
  // therefore not retried.
  return ::close(file) != 0 && errno != EINTR ? errno : 0;
}

HostResult<HostEntry> RealHost::entry_info(const std::string& name) {
  struct stat st {};
  if (::stat(name.c_str(), &st) != 0) {
    return {{}, errno};
  }
  HostEntry entry;
  entry.name = name;
  entry.kind = kind_of(st.st_mode);
  entry.mtime_ns =
      static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  entry.size = static_cast<std::uint64_t>(st.st_size);
  return {entry, 0};
}

int RealHost::remove_file(const std::string& name) {
  return ::unlink(name.c_str()) != 0 ? errno : 0;
}

HostResult<std::vector<HostEntry>> RealHost::list_directory() {
  DIR* dir = ::opendir(".");
  if (dir == nullptr) {
    return {{}, errno};
  }
  std::vector<HostEntry> entries;
  errno = 0;
  while (dirent* item = ::readdir(dir)) {
    std::string_view name = item->d_name;
    if (name == "." || name == "..") {
      continue;
    }
    HostEntry entry;
    entry.name = std::string(name);
    if (item->d_type == DT_REG) {
      entry.kind = EntryKind::file;
    } else if (item->d_type == DT_DIR) {
      entry.kind = EntryKind::directory;
    } else {
      // Unknown or a symbolic link: what it names decides.
      struct stat st {};
      entry.kind = ::fstatat(::dirfd(dir), item->d_name, &st, 0) == 0 ? kind_of(st.st_mode)
                                                                      : EntryKind::other;
    }
    entries.push_back(std::move(entry));
    errno = 0;
  }
  int error = errno;
  ::closedir(dir);
  return {std::move(entries), error};
}

HostResult<std::uint64_t> RealHost::free_space() {
  struct statvfs fs {};
  if (::statvfs(".", &fs) != 0) {
    return {0, errno};
  }
  return {static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize, 0};
}

std::optional<std::string> RealHost::environment(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) {
    return std::nullopt;
  }
  return std::string(value);
}

int RealHost::run_program(const std::string& program, const std::vector<std::string>& arguments) {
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
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGXFSZ);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);

  pid_t pid = 0;
  int error = ::posix_spawn(&pid, program.c_str(), nullptr, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  if (error != 0) {
    return error;
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      return errno;
    }
  }
  // glibc reports a program that could not be executed as exit status 127.
  if (WIFEXITED(status) && WEXITSTATUS(status) == 127 && ::access(program.c_str(), X_OK) != 0) {
    return ENOENT;
  }
  return 0;
}

void RealHost::flush_console() {
  write_all(STDOUT_FILENO, m_console);
  m_console.clear();
}

void RealHost::write_console(std::string_view text) {
  constexpr std::size_t k_console_block = 64 * 1024;
  m_console.append(text);
  if (m_console.size() >= k_console_block) {
    flush_console();
  }
}

void RealHost::write_error(std::string_view text) {
  flush_console();
  write_all(STDERR_FILENO, text);
}

bool RealHost::is_interactive() {
  return ::isatty(STDIN_FILENO) && ::isatty(STDOUT_FILENO);
}

void RealHost::wait_for_key() {
  flush_console();
  termios saved{};
  bool raw = ::tcgetattr(STDIN_FILENO, &saved) == 0;
  if (raw) {
    termios one_key = saved;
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

void RealHost::hold_run_lock() {
  if (m_lock_fd >= 0) {
    return;
  }
  int fd = ::open(k_lock_name, O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) {
    fd = ::open(k_lock_name, O_RDONLY | O_CLOEXEC); // flock needs no write access
  }
  if (fd < 0) {
    // A directory the run may not write to: lock the directory itself.
    fd = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  }
  if (fd < 0) {
    return; // nothing to lock with; the run then fails on its first file anyway
  }
  while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
  }
  m_lock_fd = fd;
}

} // namespace zorvin
