// Times commands, each in its own scratch directory that is restored from a
// template before every run, and prints for each the median and the least
// wall time and the peak resident memory of its runs.
//
// usage: zorvin_bench_measure [OPTION]... RUNS SCRATCH JOB [-- JOB]...
//   JOB       TEMPLATE STDOUT [NAME=VALUE]... PROGRAM [ARG]...
//   TEMPLATE  a directory whose plain files are copied, with their modification
//             times, into SCRATCH/jobK before every run; "-" for an empty one
//   STDOUT    the file, in the run directory, that gets the command's standard
//             output, made anew; "+NAME" appends to NAME, which the template
//             holds; "-" for /dev/null
//   ARG       "@FILE" stands for the lines of FILE, one argument each
//   NAME=VALUE
//             set in the command's environment, as env(1) would, without the
//             start of another program
// options:
//   --settle MS   after every restore, flush the file system that holds
//                 SCRATCH to its disk (syncfs) and wait MS milliseconds, so
//                 that no run pays for the writes of a restore or of an
//                 earlier run (on a memory file system the flush does nothing)
//   --for MS      go on after the RUNS-th round of runs until the rounds have
//                 taken MS milliseconds in all, restores included; at most
//                 1000 rounds
//   --no-warm-up  no warm-up run: every run is counted (for a single run of a
//                 command that takes long, such as one under valgrind)
//   --samples     also print every counted run's wall time, a line per job:
//                 samples=K T1 T2 ...
//
// Every job has one warm-up run that is not counted. The runs of the jobs are
// interleaved, in rounds of one run of every job, so that a slow patch of a
// shared machine hits them alike, and every round takes the jobs in a new
// order: in a fixed order, a job can keep falling on the same phase of some
// other load and come out several per cent slower than its twin. Restoring a
// directory (and the flush and the pause of --settle) is not timed: the clock
// runs from just before the command is started until it has been reaped.
// Standard input is /dev/null, and so is standard error: where there is no
// log socket the program writes a line there for every request, which would
// bury the tables (the exit status tells a failing run). After the
// last run SCRATCH/jobK holds what that run left, for the caller to inspect;
// a later measurement with the same template for job K takes it over (see
// restore) instead of making it anew.
//
// Prints one line per job:
//   job=K runs=N median_ns=T min_ns=T max_ns=T max_rss_kb=R status=S
// where S is the exit status shared by every run, or "mixed".
//
// The measuring process stays small (no streams, the C++ runtime linked in
// statically) because a child's peak resident memory, as the kernel reports
// it, is never less than what its parent had mapped when it was started.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

struct Job {
  std::string template_dir; // empty: start from an empty directory
  std::string stdout_name;  // empty: /dev/null
  std::vector<std::string> command;
  std::vector<std::string> settings; // NAME=VALUE for its environment
  std::string work_dir;
  std::string marker; // its change time is the file system's clock
  bool restored = false;
  timespec restored_at{}; // files changed since have a change time from here on
  std::vector<std::int64_t> wall_ns;
  long max_rss_kb = 0;
  int status = -1;
  bool mixed = false;
};

[[noreturn]] void fail(const char* what, const std::string& detail) {
  std::fprintf(stderr, "zorvin_bench_measure: %s: %s: %s\n", what, detail.c_str(),
               std::strerror(errno));
  std::exit(2);
}

[[noreturn]] void usage() {
  std::fprintf(stderr, "usage: zorvin_bench_measure [--settle MS] [--for MS] [--no-warm-up] "
                       "[--samples] RUNS SCRATCH TEMPLATE STDOUT PROGRAM [ARG]... "
                       "[-- TEMPLATE STDOUT PROGRAM [ARG]...]...\n");
  std::exit(2);
}

void remove_tree(const std::string& path) {
  DIR* dir = ::opendir(path.c_str());
  if (dir == nullptr) {
    if (errno == ENOENT) {
      return;
    }
    fail("cannot open", path);
  }
  while (dirent* item = ::readdir(dir)) {
    std::string name = item->d_name;
    if (name == "." || name == "..") {
      continue;
    }
    std::string child = path + "/" + name;
    struct stat st {};
    if (::lstat(child.c_str(), &st) != 0) {
      fail("cannot stat", child);
    }
    if (S_ISDIR(st.st_mode)) {
      remove_tree(child);
    } else if (::unlink(child.c_str()) != 0) {
      fail("cannot remove", child);
    }
  }
  ::closedir(dir);
  if (::rmdir(path.c_str()) != 0) {
    fail("cannot remove", path);
  }
}

bool earlier(const timespec& a, const timespec& b) {
  return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

// Copies a template file; returns the change time the copy got.
timespec copy_file(const std::string& from, const std::string& to, const struct stat& st) {
  int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    fail("cannot open", from);
  }
  int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 07777);
  if (out < 0) {
    fail("cannot create", to);
  }
  off_t left = st.st_size;
  while (left > 0) {
    ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, static_cast<std::size_t>(left), 0);
    if (n <= 0) {
      fail("cannot copy", from);
    }
    left -= n;
  }
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  struct stat copy {};
  if (::futimens(out, times) != 0 || ::fstat(out, &copy) != 0) {
    fail("cannot set the times of", to);
  }
  ::close(in);
  if (::close(out) != 0) {
    fail("cannot write", to);
  }
  return copy.st_ctim;
}

// The file system's clock now: the change time a touch gives the marker.
timespec file_system_now(const std::string& marker) {
  int fd = ::open(marker.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  struct stat st {};
  if (fd < 0 || ::futimens(fd, nullptr) != 0 || ::fstat(fd, &st) != 0) {
    fail("cannot touch", marker);
  }
  ::close(fd);
  return st.st_ctim;
}

// The marker names the template its job directory was last restored from,
// so that a later measurement from the same template can go on from it.
std::string template_of(const Job& job) {
  return job.template_dir.empty() ? "-" : job.template_dir;
}

void write_marker(const Job& job) {
  std::string text = template_of(job) + "\n";
  int fd = ::open(job.marker.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0 || ::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()) ||
      ::close(fd) != 0) {
    fail("cannot write", job.marker);
  }
}

// Takes over a job directory that an earlier measurement restored from the
// same template; its marker's change time is the end of that restore.
void resume(Job& job) {
  int fd = ::open(job.marker.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return;
  }
  char text[4096];
  ssize_t n = ::read(fd, text, sizeof text);
  struct stat st {};
  struct stat dir {};
  bool same = n > 0 && std::string(text, static_cast<std::size_t>(n)) == template_of(job) + "\n";
  if (same && ::fstat(fd, &st) == 0 && ::lstat(job.work_dir.c_str(), &dir) == 0 &&
      S_ISDIR(dir.st_mode)) {
    job.restored = true;
    job.restored_at = st.st_ctim;
  }
  ::close(fd);
}

// The run directory as the template has it: every plain file of the template,
// copied with its modification time, and nothing else.
//
// The first time the directory is made afresh. After that only what the last
// run changed is put back: every file whose change time is not older than the
// end of the last restore (created, written, renamed or touched since) is
// removed, and every template file that is then missing is copied again. A
// directory of many files is so never emptied and filled again between runs,
// which on a disk file system leaves work behind (freed and new inodes,
// directory blocks) that would land in the next timed run. A job directory
// left by an earlier measurement from the same template is taken over the
// same way.
void restore(Job& job) {
  if (!job.restored) {
    resume(job);
  }
  bool fresh = !job.restored;
  if (fresh) {
    ::unlink(job.marker.c_str());
    remove_tree(job.work_dir);
    if (::mkdir(job.work_dir.c_str(), 0777) != 0) {
      fail("cannot create", job.work_dir);
    }
  } else {
    DIR* dir = ::opendir(job.work_dir.c_str());
    if (dir == nullptr) {
      fail("cannot open", job.work_dir);
    }
    while (dirent* item = ::readdir(dir)) {
      std::string name = item->d_name;
      if (name == "." || name == "..") {
        continue;
      }
      std::string path = job.work_dir + "/" + name;
      struct stat st {};
      if (::lstat(path.c_str(), &st) != 0) {
        fail("cannot stat", path);
      }
      if (S_ISDIR(st.st_mode)) {
        remove_tree(path);
      } else if (!earlier(st.st_ctim, job.restored_at) && ::unlink(path.c_str()) != 0) {
        fail("cannot remove", path);
      }
    }
    ::closedir(dir);
  }
  timespec newest{};
  bool copied = false;
  if (!job.template_dir.empty()) {
    DIR* dir = ::opendir(job.template_dir.c_str());
    if (dir == nullptr) {
      fail("cannot open", job.template_dir);
    }
    while (dirent* item = ::readdir(dir)) {
      std::string from = job.template_dir + "/" + item->d_name;
      std::string to = job.work_dir + "/" + item->d_name;
      struct stat st {};
      if (::lstat(from.c_str(), &st) != 0) {
        fail("cannot stat", from);
      }
      struct stat kept {};
      if (!S_ISREG(st.st_mode) || (!fresh && ::lstat(to.c_str(), &kept) == 0)) {
        continue;
      }
      timespec changed = copy_file(from, to, st);
      if (!copied || earlier(newest, changed)) {
        newest = changed;
      }
      copied = true;
    }
    ::closedir(dir);
  }
  // The file system's clock moves in ticks: wait until it has passed the
  // copies, so that whatever the run changes is later than every copy.
  timespec now = file_system_now(job.marker);
  while (copied && !earlier(newest, now)) {
    timespec pause{0, 500'000};
    ::nanosleep(&pause, nullptr);
    now = file_system_now(job.marker);
  }
  if (fresh) {
    write_marker(job); // after the touches: its change time is still "now"
    now = file_system_now(job.marker);
  }
  job.restored_at = now;
  job.restored = true;
}

std::int64_t now_ns() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

// A new order for the jobs of the next round (Fisher-Yates, from a fixed
// sequence so that a measurement can be repeated as it was).
void shuffle(std::vector<std::size_t>& order, std::uint32_t& seed) {
  for (std::size_t k = order.size(); k > 1; --k) {
    seed = seed * 1'103'515'245u + 12'345u;
    std::swap(order[k - 1], order[(seed >> 16) % k]);
  }
}

// Everything written so far on the scratch directory's file system goes to
// its disk, then a pause: the run that follows starts on a quiet disk.
void settle(const std::string& scratch, long pause_ms) {
  int fd = ::open(scratch.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0 || ::syncfs(fd) != 0) {
    fail("cannot flush the file system of", scratch);
  }
  ::close(fd);
  timespec pause{pause_ms / 1000, (pause_ms % 1000) * 1'000'000L};
  while (::nanosleep(&pause, &pause) != 0 && errno == EINTR) {
  }
}

// Runs the job's command once in its (restored) directory; a counted run adds
// its wall time and peak memory to the job's.
void run_once(Job& job, bool counted) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, job.work_dir.c_str());
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  const char* out = job.stdout_name.empty() ? "/dev/null" : job.stdout_name.c_str();
  int out_flags = O_WRONLY | O_CREAT | O_TRUNC;
  if (out[0] == '+') {
    ++out;
    out_flags = O_WRONLY | O_APPEND;
  }
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out, out_flags, 0666);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv;
  for (std::string& argument : job.command) {
    argv.push_back(argument.data());
  }
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& setting : job.settings) {
    envp.push_back(setting.data());
  }
  for (char** variable = environ; *variable != nullptr; ++variable) {
    envp.push_back(*variable);
  }
  envp.push_back(nullptr);

  std::int64_t start = now_ns();
  pid_t pid = 0;
  int error = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  if (error != 0) {
    errno = error;
    fail("cannot start", job.command[0]);
  }
  int status = 0;
  rusage usage{};
  while (::wait4(pid, &status, 0, &usage) < 0) {
    if (errno != EINTR) {
      fail("cannot wait for", job.command[0]);
    }
  }
  std::int64_t elapsed = now_ns() - start;
  posix_spawn_file_actions_destroy(&actions);

  int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  if (job.status >= 0 && code != job.status) {
    job.mixed = true;
  }
  job.status = code;
  if (counted) {
    job.max_rss_kb = std::max(job.max_rss_kb, usage.ru_maxrss);
    job.wall_ns.push_back(elapsed);
  }
}

std::int64_t median_of(std::vector<std::int64_t> values) {
  std::sort(values.begin(), values.end());
  std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

std::vector<std::string> lines_of(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "r");
  if (file == nullptr) {
    fail("cannot open", path);
  }
  std::vector<std::string> lines;
  std::string line;
  for (int c = std::fgetc(file); c != EOF; c = std::fgetc(file)) {
    if (c == '\n') {
      lines.push_back(line);
      line.clear();
    } else {
      line.push_back(static_cast<char>(c));
    }
  }
  if (!line.empty()) {
    lines.push_back(line);
  }
  std::fclose(file);
  return lines;
}

std::vector<Job> parse_jobs(int argc, char** argv, int first, const std::string& scratch) {
  std::vector<Job> jobs;
  int i = first;
  while (i < argc) {
    if (argc - i < 3) {
      usage();
    }
    Job job;
    job.template_dir = std::strcmp(argv[i], "-") == 0 ? "" : argv[i];
    job.stdout_name = std::strcmp(argv[i + 1], "-") == 0 ? "" : argv[i + 1];
    for (i += 2; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
      if (argv[i][0] == '@') {
        std::vector<std::string> lines = lines_of(argv[i] + 1);
        job.command.insert(job.command.end(), lines.begin(), lines.end());
      } else if (job.command.empty() && std::strchr(argv[i], '=') != nullptr && argv[i][0] != '/' &&
                 argv[i][0] != '=') {
        job.settings.emplace_back(argv[i]);
      } else {
        job.command.emplace_back(argv[i]);
      }
    }
    if (job.command.empty()) {
      usage();
    }
    ++i; // the "--" between jobs
    job.work_dir = scratch + "/job" + std::to_string(jobs.size() + 1);
    job.marker = scratch + "/.restored" + std::to_string(jobs.size() + 1);
    jobs.push_back(std::move(job));
  }
  if (jobs.empty()) {
    usage();
  }
  return jobs;
}

} // namespace

int main(int argc, char** argv) {
  long settle_ms = -1; // no flush
  long for_ms = 0;
  bool warm_up = true;
  bool samples = false;
  int i = 1;
  // A number of milliseconds after an option.
  auto milliseconds = [&]() {
    char* end = nullptr;
    long value = i + 1 < argc ? std::strtol(argv[i + 1], &end, 10) : -1;
    if (value < 0 || *end != '\0') {
      usage();
    }
    i += 2;
    return value;
  };
  while (i < argc && std::strncmp(argv[i], "--", 2) == 0 && argv[i][2] != '\0') {
    if (std::strcmp(argv[i], "--settle") == 0) {
      settle_ms = milliseconds();
    } else if (std::strcmp(argv[i], "--for") == 0) {
      for_ms = milliseconds();
    } else if (std::strcmp(argv[i], "--samples") == 0) {
      samples = true;
      ++i;
    } else if (std::strcmp(argv[i], "--no-warm-up") == 0) {
      warm_up = false;
      ++i;
    } else {
      usage();
    }
  }
  if (argc - i < 5) {
    usage();
  }
  int runs = std::atoi(argv[i]);
  if (runs < 1) {
    usage();
  }
  std::string scratch = argv[i + 1];
  if (::mkdir(scratch.c_str(), 0777) != 0 && errno != EEXIST) {
    fail("cannot create", scratch);
  }
  std::vector<Job> jobs = parse_jobs(argc, argv, i + 2, scratch);

  auto prepare = [&](Job& job) {
    restore(job);
    if (settle_ms >= 0) {
      settle(scratch, settle_ms);
    }
  };
  for (Job& job : jobs) {
    if (warm_up) {
      prepare(job);
      run_once(job, false); // warm-up: caches, page tables, the binary's pages
    }
  }
  std::vector<std::size_t> order(jobs.size());
  for (std::size_t k = 0; k < order.size(); ++k) {
    order[k] = k;
  }
  std::uint32_t seed = 1;
  constexpr int k_most_rounds = 1000;
  std::int64_t begin = now_ns();
  for (int round = 0; round < std::max(runs, k_most_rounds); ++round) {
    if (round >= runs && now_ns() - begin >= for_ms * 1'000'000) {
      break;
    }
    shuffle(order, seed);
    for (std::size_t k : order) {
      prepare(jobs[k]);
      run_once(jobs[k], true);
    }
  }
  for (std::size_t k = 0; k < jobs.size(); ++k) {
    const Job& job = jobs[k];
    auto [low, high] = std::minmax_element(job.wall_ns.begin(), job.wall_ns.end());
    std::string status = job.mixed ? "mixed" : std::to_string(job.status);
    std::printf(
        "job=%zu runs=%zu median_ns=%lld min_ns=%lld max_ns=%lld max_rss_kb=%ld status=%s\n", k + 1,
        job.wall_ns.size(), static_cast<long long>(median_of(job.wall_ns)),
        static_cast<long long>(*low), static_cast<long long>(*high), job.max_rss_kb,
        status.c_str());
  }
  for (std::size_t k = 0; samples && k < jobs.size(); ++k) {
    std::printf("samples=%zu", k + 1);
    for (std::int64_t t : jobs[k].wall_ns) {
      std::printf(" %lld", static_cast<long long>(t));
    }
    std::printf("\n");
  }
  return 0;
}
