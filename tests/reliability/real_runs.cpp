/*
 * Runs a built program in child processes and inspects what it leaves behind in a directory. A run
 * goes through posix_spawn when nothing in the child needs changing first, else through fork and
 * exec_program, which applies limits and credentials. Output goes to plain files that are read
 * back once the process has ended, so a talkative program cannot block on a full pipe. A process
 * id from start_program stays a zombie until a wait function reaps it, so each one needs exactly
 * one successful wait. The file helpers report absence as nullopt, while failed setup throws.
 */
#include "real_runs.h"

#include <climits>
#include <cstdlib>

#include "base/text_ops.h"
#include "log_fallback.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace fs = std::filesystem;

// Read by spawn_program, which passes on a filtered list of these strings.
extern char** environ;

namespace zorvin::reliability {

// A path that realpath cannot resolve, such as a directory already removed, is shown as it was
// given.
std::string in_directory(const std::string& directory) {
  char resolved[PATH_MAX];
  const char* path = ::realpath(directory.c_str(), resolved);
  return " (in " + std::string(path != nullptr ? path : directory.c_str()) + ")";
}

namespace {

// Serves as both the user id and the group id.
constexpr uid_t k_nobody = 65534;

// In a child process: takes the credentials a run is to have; false when it
// could not.
bool take_credentials(Credentials credentials) {
  if (credentials == Credentials::same || ::geteuid() != 0) {
    return true;
  }
  // The order matters: setuid comes last, because once the user is no longer root the process may
  // change neither its groups nor its group id.
  return ::setgroups(0, nullptr) == 0 && ::setgid(k_nobody) == 0 && ::setuid(k_nobody) == 0;
}

// Leaves an empty file behind, which the caller must unlink. mkstemp writes the chosen name over
// the six X's, so the pattern has to be a mutable string.
std::string temp_file() {
  std::string pattern = ::testing::TempDir() + "zorvin-out-XXXXXX";
  int fd = ::mkstemp(pattern.data());
  if (fd < 0) {
    throw std::runtime_error("mkstemp: " + std::string(std::strerror(errno)));
  }
  ::close(fd);
  return pattern;
}

void set_limit(int resource, std::optional<std::uint64_t> value) {
  // Soft and hard limit get the same value, so an unprivileged program cannot raise its limit
  // again. Without a value the inherited limit stays.
  if (value) {
    rlimit limit{*value, *value};
    ::setrlimit(resource, &limit);
  }
}

// In the child. The address space is limited last, just before the program
// is executed, so that nothing here runs short of it.
// argv was made before the fork: the child allocates nothing.
[[noreturn]] void exec_program(const char* program, char* const* argv, const std::string& directory,
                               const std::string& out_file, const std::string& err_file,
                               const RunOptions& options) {
  // The files are opened and the directory entered with the test's own credentials, before any are
  // given up. Relative file names resolve against the test's working directory, because chdir
  // comes after the opens.
  int in = ::open("/dev/null", O_RDONLY);
  int out = ::open(out_file.c_str(), O_WRONLY | O_TRUNC);
  int err = ::open(err_file.c_str(), O_WRONLY | O_TRUNC);
  if (in < 0 || out < 0 || err < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 ||
      ::dup2(err, 2) < 0 || ::chdir(directory.c_str()) != 0) {
    ::_exit(126);
  }
  // The program gets standard input, output and error, and no other
  // descriptor of the test's.
  ::close_range(3, ~0U, 0);
  ::unsetenv("COMSPEC");
  // This limit also covers the files that standard output and error go to.
  set_limit(RLIMIT_FSIZE, options.file_size_limit);
  set_limit(RLIMIT_NOFILE, options.open_files_limit);
  // The exit status tells where the child stopped: 126 for files or directory, 125 for
  // credentials, 127 for the exec itself.
  if (!take_credentials(options.credentials)) {
    ::_exit(125);
  }
  set_limit(RLIMIT_AS, options.address_space_limit);
  ::execv(program, argv);
  // Told apart from the dynamic loader's own exit status 127 by its message.
  constexpr std::string_view k_cannot = "real_runs: cannot execute the program\n";
  ssize_t ignored = ::write(2, k_cannot.data(), k_cannot.size());
  (void)ignored;
  ::_exit(127);
}

// Follows the shell's convention: exit(3) gives 3, and death by SIGKILL (signal 9) gives 128 + 9 =
// 137.
int exit_status_of(int status) {
  if (WIFEXITED(status)) {
    return WEXITSTATUS(status);
  }
  return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
}

// Starts the program without copying the test process (much cheaper than fork
// for a large test process), when nothing needs doing in the child first.
pid_t spawn_program(const std::string& directory, const std::string& out_file,
                    const std::string& err_file, const std::vector<int>& blocked = {},
                    const std::vector<std::string>& arguments = {},
                    const std::string& in_file = "/dev/null") {
  // The signal mask the program starts with: the test's own, with blocked
  // added.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // With nothing to block, the flag stays unset and the child simply inherits the calling thread's
  // mask.
  if (!blocked.empty()) {
    sigset_t mask;
    ::pthread_sigmask(SIG_SETMASK, nullptr, &mask);
    for (int signal : blocked) {
      sigaddset(&mask, signal);
    }
    posix_spawnattr_setsigmask(&attributes, &mask);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
  }
  // The actions run in the order added, so the three files are opened before the directory
  // changes. None of the opens creates a file: out_file and err_file must exist by now, as
  // temp_file or start_program sees to.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, in_file.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out_file.c_str(), O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, err_file.c_str(), O_WRONLY | O_TRUNC, 0);
  posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
  // Holds pointers into the test's own environment, not copies. Comparing eight characters
  // includes the equals sign, so a variable such as COMSPEC2 is kept.
  std::vector<char*> environment;
  for (char** variable = environ; *variable != nullptr; ++variable) {
    if (std::strncmp(*variable, "COMSPEC=", 8) != 0) {
      environment.push_back(*variable);
    }
  }
  environment.push_back(nullptr);
  std::string program = program_path();
  // posix_spawn wants mutable strings, hence the copies. argv points into program and words, so
  // neither may change until the call has returned.
  std::vector<std::string> words = arguments;
  std::vector<char*> argv = {program.data()};
  for (std::string& word : words) {
    argv.push_back(word.data());
  }
  argv.push_back(nullptr);
  pid_t pid = -1;
  // posix_spawn returns the error number itself, so the check below uses that and not errno.
  int error =
      ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environment.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (error != 0) {
    throw std::runtime_error("posix_spawn: " + std::string(std::strerror(error)));
  }
  return pid;
}

// Waits for the process at most timeout_seconds, then kills it.
int wait_with_timeout(pid_t pid, int timeout_seconds, bool& timed_out) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(timeout_seconds);
  // Worked out anew for every poll, so interruptions by signals do not stretch the limit. A
  // deadline passed 5 ms ago gives 0 rather than -5, since poll takes a negative timeout to mean
  // no limit.
  auto remaining_ms = [&] {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return static_cast<int>(std::max<std::int64_t>(left.count(), 0));
  };
  bool ended = false;
  // A process descriptor becomes readable when the process ends. Polling it does not reap the
  // process, which is left to wait_program.
  int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (pidfd >= 0) {
    pollfd ready{pidfd, POLLIN, 0};
    for (;;) {
      int n = ::poll(&ready, 1, remaining_ms());
      if (n < 0 && errno == EINTR) {
        continue;
      }
      // Ended, or poll cannot tell: then wait for the end without a limit.
      ended = n != 0;
      break;
    }
    ::close(pidfd);
  } else {
    // No process descriptors: look at the process now and then, up to the limit.
    int status = 0;
    while (remaining_ms() > 0) {
      // This call reaps the process when it has ended, so its status must be returned here: a
      // later wait_program would find no child and give -1.
      pid_t done = ::waitpid(pid, &status, WNOHANG);
      if (done == pid) {
        return exit_status_of(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  // A process that ends just before the kill is still unreaped, so its id cannot have passed to
  // another process, and its own status is returned.
  if (!ended) {
    timed_out = true;
    ::kill(pid, SIGKILL);
  }
  return wait_program(pid);
}

} // namespace

// Keeping ctime as well as mtime shows a rewrite even when the modification time was set back
// afterwards, because utimensat cannot set ctime.
std::optional<EntryState> entry_state(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    return std::nullopt;
  }
  EntryState state;
  state.mode = st.st_mode;
  state.inode = st.st_ino;
  state.links = st.st_nlink;
  // Zero for everything but device nodes, so the field plays no part in comparing other entries.
  state.device = S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) ? st.st_rdev : 0;
  state.mtime_ns =
      static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  state.ctime_ns =
      static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec;
  // Only plain files are opened: opening a FIFO for reading could block. A file that cannot be
  // read gets empty content, so only the other fields tell it from an empty one.
  if (S_ISREG(st.st_mode)) {
    state.content = read_file(path).value_or("");
  } else if (S_ISLNK(st.st_mode)) {
    std::error_code ignored;
    state.content = fs::read_symlink(path, ignored).string();
  }
  return state;
}

// Does not descend into subdirectories. An entry that vanishes between the listing and its lstat
// is left out.
std::map<std::string, EntryState> snapshot(const std::string& directory) {
  std::map<std::string, EntryState> entries;
  for (const fs::directory_entry& entry : fs::directory_iterator(directory)) {
    if (std::optional<EntryState> state = entry_state(entry.path().string())) {
      entries.emplace(entry.path().filename().string(), std::move(*state));
    }
  }
  return entries;
}

// Follows symbolic links. A read error gives nothing at all rather than the bytes so far; a
// directory can be opened but not read, so it gives nothing too.
std::optional<std::string> read_file(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return std::nullopt;
  }
  std::string bytes;
  char buffer[65536];
  ssize_t n = 0;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0) {
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (n < 0) {
    return std::nullopt;
  }
  return bytes;
}

// Creates the file or replaces its contents. A failed open leaves the stream in a failed state in
// which write does nothing, so the one check covers both.
void write_file(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) {
    throw std::runtime_error("cannot write " + path);
  }
}

void set_mtime(const std::string& path, std::int64_t seconds) {
  // The first entry is the access time, the second the modification time; both are set, with no
  // fraction of a second.
  timespec times[2] = {{seconds, 0}, {seconds, 0}};
  if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) {
    throw std::runtime_error("utimensat " + path + ": " + std::strerror(errno));
  }
}

std::set<std::string> names_in(const std::string& directory) {
  std::set<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(directory)) {
    std::string name = entry.path().filename().string();
    if (name[0] != '.') {
      names.insert(name);
    }
  }
  return names;
}

std::set<std::string> request_files_in(const std::string& directory) {
  std::set<std::string> names;
  for (const std::string& name : names_in(directory)) {
    // The upper-case copy is only for matching; the result keeps the name as it is on disk.
    std::string dos = zorvin::upper_case(name);
    // One character, _SERV, up to two more and .IN make 9 to 11 characters; checking the size
    // first keeps the substr calls in range. For 1_serv05.in the first dot is at 8 = 11 - 3, a
    // match. A_SERV.X.IN is also 11 long, but its first dot is at 6, so it is refused.
    if (dos.size() >= 9 && dos.size() <= 11 && dos.substr(1, 5) == "_SERV" &&
        dos.substr(dos.size() - 3) == ".IN" && dos.find('.') == dos.size() - 3) {
      names.insert(name);
    }
  }
  return names;
}

std::map<std::string, std::string> entries_in(const std::string& directory) {
  std::map<std::string, std::string> entries;
  for (const fs::directory_entry& entry : fs::directory_iterator(directory)) {
    std::string name = entry.path().filename().string();
    // The link test comes first because is_regular_file and is_directory follow links and would
    // report the target's type.
    if (entry.is_symlink() || !(entry.is_regular_file() || entry.is_directory())) {
      entries[name] = "(other)";
    } else if (entry.is_directory()) {
      entries[name] = "(directory)";
    } else {
      // A plain file that cannot be read shows up as "(unreadable)" instead of failing the whole
      // listing.
      entries[name] = read_file(entry.path().string()).value_or("(unreadable)");
    }
  }
  return entries;
}

std::optional<std::int64_t> mtime_ns(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    return std::nullopt;
  }
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
}

// mkdtemp fills in the name in place and creates the directory open to its owner only.
ScratchDir::ScratchDir() {
  std::string pattern = ::testing::TempDir() + "zorvin-reliability-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("mkdtemp: " + std::string(std::strerror(errno)));
  }
  m_path = pattern;
}

// A test may have taken permissions away, which would stop remove_all, so they are given back
// first. The error_code overloads keep file system errors from throwing out of the destructor.
ScratchDir::~ScratchDir() {
  std::error_code ignored;
  fs::permissions(m_path, fs::perms::owner_all, fs::perm_options::add, ignored);
  // The iterator enters a directory only on increment, after the body has made that directory
  // accessible.
  for (auto it = fs::recursive_directory_iterator(m_path, ignored);
       it != fs::recursive_directory_iterator(); it.increment(ignored)) {
    fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
  }
  fs::remove_all(m_path, ignored);
}

const std::string& program_path() {
  // The path is fixed at compile time by the macro. Being static, the string outlives every
  // caller's reference and the pointers run_program takes from it.
  static const std::string path = ZORVIN_PROGRAM;
  return path;
}

std::string read_errors(const std::string& err_file) {
  return zorvin::testing::without_log_fallback(read_file(err_file).value_or(""));
}

ProgramRun run_program(const std::string& directory, const RunOptions& options) {
  std::string out_file = temp_file();
  std::string err_file = temp_file();
  if (options.credentials == Credentials::unprivileged) {
    hand_to_program_user(out_file);
    hand_to_program_user(err_file);
  }
  const std::string& program = program_path();
  pid_t pid = -1;
  // posix_spawn has no attribute for resource limits, and changing the user needs code in the
  // child. A time limit does not force a fork, since the parent enforces it.
  if (!options.file_size_limit && options.credentials == Credentials::same &&
      !options.address_space_limit && !options.open_files_limit) {
    pid = spawn_program(directory, out_file, err_file, {}, options.arguments);
  } else {
    // These pointers reach into program and options.arguments, which the child sees unchanged in
    // its copy of the memory.
    std::vector<char*> argv = {const_cast<char*>(program.c_str())};
    for (const std::string& argument : options.arguments) {
      argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    // exec_program does not return, so only the parent goes on below.
    if ((pid = ::fork()) == 0) {
      exec_program(program.c_str(), argv.data(), directory, out_file, err_file, options);
    }
  }
  ProgramRun run;
  run.status = options.timeout_seconds
                   ? wait_with_timeout(pid, *options.timeout_seconds, run.timed_out)
                   : wait_program(pid);
  run.out = read_file(out_file).value_or("");
  run.err = read_errors(err_file);
  ::unlink(out_file.c_str());
  ::unlink(err_file.c_str());
  return run;
}

int start_program(const std::string& directory, const std::string& out_file,
                  const std::string& err_file, const std::vector<int>& blocked,
                  const std::vector<std::string>& arguments, const std::string& in_file) {
  struct stat out {};
  // A missing file is created here because the spawn will not do it. Anything other than a plain
  // file is left alone: opening a FIFO for writing here could block until a reader appears.
  if (::stat(out_file.c_str(), &out) != 0 || S_ISREG(out.st_mode)) {
    write_file(out_file, "");
  }
  write_file(err_file, "");
  return spawn_program(directory, out_file, err_file, blocked, arguments, in_file);
}

// Reaps the process, so a second call for the same id gives -1, as does any other waitpid failure
// except an interruption, which is retried.
int wait_program(int pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      return -1;
    }
  }
  return exit_status_of(status);
}

std::optional<int> wait_program_for(int pid, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int status = 0;
    // Looking before the deadline is checked means that even a timeout of 0 notices a program that
    // has already ended.
    pid_t got = ::waitpid(pid, &status, WNOHANG);
    if (got == pid) {
      return exit_status_of(status);
    }
    // No such child to wait for is -1, distinct from the nullopt that means killed for running too
    // long.
    if (got < 0 && errno != EINTR) {
      return -1;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(pid, SIGKILL);
      // Reaps the killed process; its status is dropped, as the caller learns of the timeout from
      // nullopt.
      wait_program(pid);
      return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

bool has_ended(int pid) {
  siginfo_t info{};
  // With WNOHANG waitid also returns 0 when the process is still running, leaving si_pid at 0, so
  // the id has to be compared. WNOWAIT leaves the status for a later wait.
  return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == pid;
}

DirectoryWatch::DirectoryWatch(const std::string& directory) {
  // Non-blocking, so that the read loop in gather ends once the queue is empty.
  m_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (m_fd < 0 || ::inotify_add_watch(m_fd, directory.c_str(),
                                      IN_CREATE | IN_MODIFY | IN_DELETE | IN_MOVED_FROM |
                                          IN_MOVED_TO | IN_ONLYDIR) < 0) {
    throw std::runtime_error("inotify on " + directory + ": " + std::strerror(errno));
  }
}

DirectoryWatch::~DirectoryWatch() {
  ::close(m_fd);
}

void DirectoryWatch::gather(std::chrono::milliseconds timeout) {
  // The result of poll is not needed: after a timeout the first read finds nothing and returns.
  if (timeout.count() > 0) {
    pollfd ready{m_fd, POLLIN, 0};
    ::poll(&ready, 1, static_cast<int>(timeout.count()));
  }
  // The events are read in place, hence the alignment. The buffer must hold at least one event
  // with the longest name, or read fails; one read may bring many.
  alignas(inotify_event) char buffer[64 * 1024];
  for (;;) {
    ssize_t n = ::read(m_fd, buffer, sizeof buffer);
    if (n <= 0) {
      return; // EAGAIN: nothing more has come
    }
    for (ssize_t at = 0; at < n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      // Checked first because an overflow report carries no name and would otherwise be skipped.
      if ((event->mask & IN_Q_OVERFLOW) != 0) {
        m_overflowed = true;
      } else if (event->len > 0) {
        // A rename within the directory gives two events: A.TMP to A.OUT is recorded as A.TMP
        // removed and A.OUT created.
        Change change = (event->mask & (IN_CREATE | IN_MOVED_TO)) != 0 ? Change::created
                        : (event->mask & IN_MODIFY) != 0               ? Change::written
                                                                       : Change::removed;
        // The name is padded with null bytes that len counts, so it is taken as a C string and not
        // by length.
        m_events.push_back({change, event->name});
      }
      // Events vary in size; len covers the name and its padding, so this lands on the next
      // header.
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
}

// Looks only at what gather has collected so far. Events are kept for the life of the watch, so an
// early one still counts later.
bool DirectoryWatch::saw(Change change, std::string_view name) const {
  for (const Event& event : m_events) {
    if (event.change == change && event.name == name) {
      return true;
    }
  }
  return false;
}

bool DirectoryWatch::saw_beginning(Change change, std::string_view prefix) const {
  for (const Event& event : m_events) {
    if (event.change == change && event.name.starts_with(prefix)) {
      return true;
    }
  }
  return false;
}

void hand_to_program_user(const std::string& directory) {
  if (::geteuid() != 0) {
    return;
  }
  ::chown(directory.c_str(), k_nobody, k_nobody);
  // run_program also passes plain files here, and iterating over one would throw.
  if (!fs::is_directory(directory)) {
    return;
  }
  // Links met on the way change owner themselves through lchown; their targets are not touched.
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(directory)) {
    ::lchown(entry.path().c_str(), k_nobody, k_nobody);
  }
}

// Runs in a child because a process that has given up root cannot take it back. The child's exit
// status carries the answer, 0 for yes.
bool program_user_can(const std::string& path, bool write, Credentials credentials) {
  pid_t pid = ::fork();
  if (pid == 0) {
    if (!take_credentials(credentials)) {
      ::_exit(0); // then the program could not take them either: nothing to test
    }
    if (!write) {
      ::_exit(::open(path.c_str(), O_RDONLY) >= 0 ? 0 : 1);
    }
    // The probe really creates and removes an entry, so it alters the directory's modification
    // time and a DirectoryWatch on it would record both events.
    std::string probe = path + "/PROBE.TMP";
    // O_EXCL keeps an existing entry from being opened and then unlinked; a PROBE.TMP already
    // there makes the answer false.
    int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (fd < 0) {
      ::_exit(1);
    }
    ::unlink(probe.c_str());
    ::_exit(0);
  }
  return wait_program(pid) == 0;
}

} // namespace zorvin::reliability
