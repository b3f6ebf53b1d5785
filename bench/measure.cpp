// Times commands, each in its own scratch directory that is restored from a
// template before every run, and prints for each the median wall time and the
// peak resident memory of its runs.
//
// usage: zorvin_bench_measure RUNS SCRATCH JOB [-- JOB]...
//   JOB       TEMPLATE STDOUT PROGRAM [ARG]...
//   TEMPLATE  a directory whose plain files are copied, with their modification
//             times, into SCRATCH/jobK before every run; "-" for an empty one
//   STDOUT    the file, in the run directory, that gets the command's standard
//             output; "-" for /dev/null
//   ARG       "@FILE" stands for the lines of FILE, one argument each
//
// Every job has one warm-up run that is not counted. The runs of the jobs are
// interleaved (job 1, job 2, ..., job 1, ...) so that a slow patch of a shared
// machine hits them alike. Restoring a directory is not timed: the clock runs
// from just before the command is started until it has been reaped. Standard
// input is /dev/null, standard error is passed through. After the last run
// SCRATCH/jobK holds what that run left, for the caller to inspect.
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
  std::string work_dir;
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
  std::fprintf(stderr, "usage: zorvin_bench_measure RUNS SCRATCH TEMPLATE STDOUT PROGRAM [ARG]... "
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

void copy_file(const std::string& from, const std::string& to, const struct stat& st) {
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
  if (::futimens(out, times) != 0) {
    fail("cannot set the times of", to);
  }
  ::close(in);
  if (::close(out) != 0) {
    fail("cannot write", to);
  }
}

// The run directory afresh: a new directory holding copies of the template's
// plain files. Nothing of the template is kept in memory between runs.
void restore(const Job& job) {
  remove_tree(job.work_dir);
  if (::mkdir(job.work_dir.c_str(), 0777) != 0) {
    fail("cannot create", job.work_dir);
  }
  if (job.template_dir.empty()) {
    return;
  }
  DIR* dir = ::opendir(job.template_dir.c_str());
  if (dir == nullptr) {
    fail("cannot open", job.template_dir);
  }
  while (dirent* item = ::readdir(dir)) {
    std::string from = job.template_dir + "/" + item->d_name;
    struct stat st {};
    if (::lstat(from.c_str(), &st) != 0) {
      fail("cannot stat", from);
    }
    if (S_ISREG(st.st_mode)) {
      copy_file(from, job.work_dir + "/" + item->d_name, st);
    }
  }
  ::closedir(dir);
}

std::int64_t now_ns() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

// Runs the job's command once in its (restored) directory; a counted run adds
// its wall time and peak memory to the job's.
void run_once(Job& job, bool counted) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, job.work_dir.c_str());
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  const char* out = job.stdout_name.empty() ? "/dev/null" : job.stdout_name.c_str();
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out, O_WRONLY | O_CREAT | O_TRUNC,
                                   0666);
  std::vector<char*> argv;
  for (std::string& argument : job.command) {
    argv.push_back(argument.data());
  }
  argv.push_back(nullptr);

  std::int64_t start = now_ns();
  pid_t pid = 0;
  int error = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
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

std::vector<Job> parse_jobs(int argc, char** argv, const std::string& scratch) {
  std::vector<Job> jobs;
  int i = 3;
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
      } else {
        job.command.emplace_back(argv[i]);
      }
    }
    if (job.command.empty()) {
      usage();
    }
    ++i; // the "--" between jobs
    job.work_dir = scratch + "/job" + std::to_string(jobs.size() + 1);
    jobs.push_back(std::move(job));
  }
  if (jobs.empty()) {
    usage();
  }
  return jobs;
}

} // namespace

int main(int argc, char** argv) {
  if (argc < 6) {
    usage();
  }
  int runs = std::atoi(argv[1]);
  if (runs < 1) {
    usage();
  }
  std::string scratch = argv[2];
  if (::mkdir(scratch.c_str(), 0777) != 0 && errno != EEXIST) {
    fail("cannot create", scratch);
  }
  std::vector<Job> jobs = parse_jobs(argc, argv, scratch);

  for (Job& job : jobs) {
    restore(job);
    run_once(job, false); // warm-up: caches, page tables, the binary's pages
  }
  for (int run = 0; run < runs; ++run) {
    for (Job& job : jobs) {
      restore(job);
      run_once(job, true);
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
  return 0;
}
