// Runs one command and tells what it did that its exit status does not: the
// entries it created in a directory, and the lines it sent to a log socket.
// bench/run starts the program under strace with it, in a pass of its own
// that is not timed.
//
// usage: zorvin_bench_observe [--entries DIR] [--log SOCKET] COMMAND [ARG]...
//   --entries DIR  watch DIR (inotify) for every entry created in it or moved
//                  into it while the command runs, even one removed again at
//                  once
//   --log SOCKET   make SOCKET a datagram log socket (as syslog's /dev/log)
//                  and read every line sent to it, so that a program that
//                  logs there can be seen sending; it is removed at the end
//
// The command gets /dev/null for standard input, output and error. Prints
// one line:
//   status=S log_lines=N created=K names=NAME,NAME,...
// where S is the command's exit status (128 + the signal that ended it),
// names the entries created in the order they were first created (each once,
// "-" for none) and created their number.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

[[noreturn]] void fail(const char* what, const std::string& detail) {
  std::fprintf(stderr, "zorvin_bench_observe: %s: %s: %s\n", what, detail.c_str(),
               std::strerror(errno));
  std::exit(2);
}

[[noreturn]] void usage() {
  std::fprintf(stderr,
               "usage: zorvin_bench_observe [--entries DIR] [--log SOCKET] COMMAND [ARG]...\n");
  std::exit(2);
}

int open_log_socket(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) {
    errno = ENAMETOOLONG;
    fail("cannot bind", path);
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  ::unlink(path.c_str());
  if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    fail("cannot bind", path);
  }
  return fd;
}

int watch_entries(const std::string& dir) {
  int fd = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (fd < 0 || ::inotify_add_watch(fd, dir.c_str(), IN_CREATE | IN_MOVED_TO | IN_ONLYDIR) < 0) {
    fail("cannot watch", dir);
  }
  return fd;
}

struct Seen {
  long log_lines = 0;
  std::vector<std::string> created;
};

void read_log(int fd, Seen& seen) {
  char line[8192];
  while (::recv(fd, line, sizeof line, 0) >= 0) {
    ++seen.log_lines;
  }
}

void read_entries(int fd, Seen& seen) {
  alignas(inotify_event) char buffer[64 * (sizeof(inotify_event) + NAME_MAX + 1)];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) {
      return;
    }
    for (ssize_t at = 0; at < n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      std::string name = event->len > 0 ? event->name : "";
      bool known = false;
      for (const std::string& earlier : seen.created) {
        known = known || earlier == name;
      }
      if (!name.empty() && !known) {
        seen.created.push_back(name);
      }
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
}

pid_t start(char** command) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  int error = ::posix_spawnp(&pid, command[0], &actions, nullptr, command, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) {
    errno = error;
    fail("cannot start", command[0]);
  }
  return pid;
}

// Serves both until the command has ended, then reads what is left.
int wait_serving(pid_t pid, int log_fd, int entries_fd, Seen& seen) {
  for (;;) {
    pollfd fds[2] = {{log_fd, POLLIN, 0}, {entries_fd, POLLIN, 0}};
    ::poll(fds, 2, 20);
    if (log_fd >= 0) {
      read_log(log_fd, seen);
    }
    if (entries_fd >= 0) {
      read_entries(entries_fd, seen);
    }
    int status = 0;
    pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done < 0 && errno != EINTR) {
      fail("cannot wait for", "the command");
    }
    if (done == pid) {
      if (log_fd >= 0) {
        read_log(log_fd, seen);
      }
      if (entries_fd >= 0) {
        read_entries(entries_fd, seen);
      }
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
  }
}

} // namespace

int main(int argc, char** argv) {
  std::string entries_dir;
  std::string log_path;
  int i = 1;
  while (i + 1 < argc && std::strncmp(argv[i], "--", 2) == 0) {
    if (std::strcmp(argv[i], "--entries") == 0) {
      entries_dir = argv[i + 1];
    } else if (std::strcmp(argv[i], "--log") == 0) {
      log_path = argv[i + 1];
    } else {
      usage();
    }
    i += 2;
  }
  if (i >= argc) {
    usage();
  }
  int log_fd = log_path.empty() ? -1 : open_log_socket(log_path);
  int entries_fd = entries_dir.empty() ? -1 : watch_entries(entries_dir);
  Seen seen;
  int status = wait_serving(start(argv + i), log_fd, entries_fd, seen);
  if (log_fd >= 0) {
    ::unlink(log_path.c_str());
  }
  std::string names;
  for (const std::string& name : seen.created) {
    names += (names.empty() ? "" : ",") + name;
  }
  std::printf("status=%d log_lines=%ld created=%zu names=%s\n", status, seen.log_lines,
              seen.created.size(), names.empty() ? "-" : names.c_str());
  return 0;
}
