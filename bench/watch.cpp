// The watch workload: requests dropped into a watched spool the way the mail
// system drops them, and the time each takes until the watch has served it.
//
// usage: zorvin_bench_watch [OPTION]... PROGRAM SPOOL REQUEST
//   PROGRAM  the program; it is started as PROGRAM --watch in SPOOL, an empty
//            directory, with standard input and output on /dev/null
//   REQUEST  a request file: every request dropped has its bytes
// options:
//   --arrivals N  N requests at a steady rate (default 1000) ...
//   --every US    ... one every US microseconds (default 5000)
//   --saturate MS instead: requests dropped as fast as there are names free
//                 for MS milliseconds, then the rest served
//   --warm-up N   requests dropped one at a time, each once the one before is
//                 gone, before the counted ones (default 5): the watch is
//                 then known to be watching, and its pages are in
//
// A request is written under a hidden name and renamed into place (the
// "arrival"); it is gone when the spool's notice (inotify) tells that its
// name was moved away or removed, which the program does at its commit, after
// MAIL.IN is flushed. The next change of the journal after that is the commit
// closed, after the directory is flushed ("durable"). The names are
// D_SERV00.IN to W_SERVZZ.IN (2,592), taken in turn; a name is used again
// only once its last request is gone. Times are taken as the notices are
// read, from just before the rename.
//
// When the arrivals are over, the rest is waited for until no request has
// gone for 5 s; those still there then are "stuck", and those among them
// that have the name and the inode number of a request the watch served
// before are counted apart ("same inode"). Then the watch gets SIGTERM.
//
// Prints one line:
//   mode=steady|saturate dropped=N served=N stuck=N same_inode=N
//   window_ns=T rate=R median_ns=T p99_ns=T max_ns=T durable_median_ns=T
//   durable_p99_ns=T durable_max_ns=T late_ns=T most_waiting=N cpu_ns=T
//   max_rss_kb=R status=S
// rate is the requests gone within the window of arrivals (from the first
// arrival to the last one, or the end of --saturate) per second of it;
// late_ns how far the steady arrivals fell behind their schedule at most;
// most_waiting the most requests in the spool at once; cpu_ns the watch's
// CPU time (user and system) from its start; status its exit status.
//
// Small and without shared C++ runtime, as the measuring helper: a child's
// peak resident memory, as the kernel reports it, is never less than what its
// parent had mapped when it was started.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

extern char** environ;

namespace {

constexpr std::int64_t k_stuck_ns = 5'000'000'000;
constexpr const char* k_hidden_name = ".zorvin-bench.drop";
constexpr const char* k_journal_name = ".zorvin.journal";

[[noreturn]] void fail(const char* what, const std::string& detail) {
  std::fprintf(stderr, "zorvin_bench_watch: %s: %s: %s\n", what, detail.c_str(),
               std::strerror(errno));
  std::exit(2);
}

[[noreturn]] void usage() {
  std::fprintf(stderr, "usage: zorvin_bench_watch [--arrivals N] [--every US] [--saturate MS] "
                       "[--warm-up N] PROGRAM SPOOL REQUEST\n");
  std::exit(2);
}

std::int64_t now_ns() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

std::string read_whole(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    fail("cannot open", path);
  }
  std::string bytes;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      fail("cannot read", path);
    }
    if (n == 0) {
      break;
    }
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return bytes;
}

// The names runs take, in the order the workload generator gives them.
std::vector<std::string> request_names() {
  static constexpr char k_chars[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  std::vector<std::string> names;
  for (char first : {'D', 'W'}) {
    for (int i = 0; i < 36 * 36; ++i) {
      names.push_back(std::string(1, first) + "_SERV" + k_chars[i / 36] + k_chars[i % 36] + ".IN");
    }
  }
  return names;
}

struct Drop {
  std::string name;
  std::uint64_t inode = 0;
  std::int64_t arrived = 0;
  std::int64_t gone = -1;
  std::int64_t durable = -1;
  bool counted = false;
};

class Bench {
public:
  Bench(std::string spool, std::string request)
      : m_spool(std::move(spool)), m_request(read_whole(request)), m_names(request_names()) {
    for (std::size_t i = 0; i < m_names.size(); ++i) {
      m_free.push_back(i);
    }
    m_inotify = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (m_inotify < 0 || ::inotify_add_watch(m_inotify, m_spool.c_str(),
                                             IN_MOVED_FROM | IN_DELETE | IN_MODIFY) < 0) {
      fail("cannot watch", m_spool);
    }
    m_spool_fd = ::open(m_spool.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (m_spool_fd < 0) {
      fail("cannot open", m_spool);
    }
  }
  Bench(const Bench&) = delete;
  Bench& operator=(const Bench&) = delete;
  ~Bench() {
    ::close(m_inotify);
    ::close(m_spool_fd);
  }

  void start(const std::string& program) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, m_spool.c_str());
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    std::string path = program;
    std::string option = "--watch";
    char* argv[] = {path.data(), option.data(), nullptr};
    int error = ::posix_spawn(&m_pid, path.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
      errno = error;
      fail("cannot start", program);
    }
  }

  // Ends the watch with SIGTERM; its exit status, peak memory and CPU time.
  void stop(int& status, long& max_rss_kb, std::int64_t& cpu_ns) {
    ::kill(m_pid, SIGTERM);
    int raw = 0;
    rusage usage{};
    while (::wait4(m_pid, &raw, 0, &usage) < 0) {
      if (errno != EINTR) {
        fail("cannot wait for", "the watch");
      }
    }
    status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    max_rss_kb = usage.ru_maxrss;
    auto ns = [](const timeval& tv) {
      return static_cast<std::int64_t>(tv.tv_sec) * 1'000'000'000 + tv.tv_usec * 1000;
    };
    cpu_ns = ns(usage.ru_utime) + ns(usage.ru_stime);
  }

  bool name_free() const { return !m_free.empty(); }
  std::size_t waiting() const { return m_pending.size(); }
  std::size_t gone_count() const { return m_gone_counted; }

  // Drops one request under the next free name; false when none is free.
  bool drop(bool counted) {
    if (m_free.empty()) {
      return false;
    }
    std::size_t index = m_free.front();
    m_free.pop_front();
    int fd = ::openat(m_spool_fd, k_hidden_name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
      fail("cannot create", k_hidden_name);
    }
    if (::write(fd, m_request.data(), m_request.size()) != static_cast<ssize_t>(m_request.size())) {
      fail("cannot write", k_hidden_name);
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || ::close(fd) != 0) {
      fail("cannot close", k_hidden_name);
    }
    Drop drop;
    drop.name = m_names[index];
    drop.inode = st.st_ino;
    drop.counted = counted;
    drop.arrived = now_ns();
    if (::renameat(m_spool_fd, k_hidden_name, m_spool_fd, drop.name.c_str()) != 0) {
      fail("cannot rename into place", drop.name);
    }
    m_pending[drop.name] = m_drops.size();
    m_index_of[drop.name] = index;
    m_drops.push_back(std::move(drop));
    m_most_waiting = std::max(m_most_waiting, m_pending.size());
    return true;
  }

  // Reads the notices that came, waiting at most timeout_ns for the first.
  void take_notices(std::int64_t timeout_ns) {
    pollfd fd{m_inotify, POLLIN, 0};
    int timeout_ms =
        static_cast<int>(std::max<std::int64_t>(0, (timeout_ns + 999'999) / 1'000'000));
    if (::poll(&fd, 1, timeout_ms) < 0 && errno != EINTR) {
      fail("cannot wait for", "the spool's notices");
    }
    alignas(inotify_event) char buffer[64 * 1024];
    for (;;) {
      ssize_t n = ::read(m_inotify, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) {
        continue;
      }
      if (n < 0 && errno == EAGAIN) {
        return;
      }
      if (n <= 0) {
        fail("cannot read", "the spool's notices");
      }
      std::int64_t at = now_ns();
      for (char* p = buffer; p < buffer + n;) {
        auto* event = reinterpret_cast<inotify_event*>(p);
        p += sizeof(inotify_event) + event->len;
        if ((event->mask & IN_Q_OVERFLOW) != 0) {
          std::fprintf(stderr, "zorvin_bench_watch: the spool's notices overflowed\n");
          std::exit(2);
        }
        if (event->len == 0) {
          continue;
        }
        std::string name = event->name;
        if ((event->mask & IN_MODIFY) != 0 && name == k_journal_name) {
          for (std::size_t i : m_not_durable) {
            m_drops[i].durable = at;
          }
          m_not_durable.clear();
          continue;
        }
        if ((event->mask & (IN_MOVED_FROM | IN_DELETE)) == 0) {
          continue;
        }
        auto found = m_pending.find(name);
        if (found == m_pending.end()) {
          continue;
        }
        Drop& drop = m_drops[found->second];
        drop.gone = at;
        m_not_durable.push_back(found->second);
        m_served_inode[name] = drop.inode;
        m_free.push_back(m_index_of[name]);
        m_pending.erase(found);
        m_last_gone = at;
        if (drop.counted) {
          ++m_gone_counted;
        }
      }
    }
  }

  // Waits for every request dropped, until none has gone for k_stuck_ns.
  void finish() {
    m_last_gone = now_ns();
    while (!m_pending.empty() && now_ns() - m_last_gone < k_stuck_ns) {
      take_notices(100'000'000);
    }
    // The commit's close after the last move: a moment more.
    std::int64_t until = now_ns() + 200'000'000;
    while (!m_not_durable.empty() && now_ns() < until) {
      take_notices(until - now_ns());
    }
  }

  // Those still waiting, and those among them with the name and inode of a
  // request the watch served before.
  void stuck(std::size_t& count, std::size_t& same_inode) const {
    count = m_pending.size();
    same_inode = 0;
    for (const auto& [name, index] : m_pending) {
      auto served = m_served_inode.find(name);
      if (served != m_served_inode.end() && served->second == m_drops[index].inode) {
        ++same_inode;
      }
    }
  }

  const std::vector<Drop>& drops() const { return m_drops; }
  std::size_t most_waiting() const { return m_most_waiting; }

private:
  std::string m_spool;
  std::string m_request;
  std::vector<std::string> m_names;
  std::deque<std::size_t> m_free;
  int m_inotify = -1;
  int m_spool_fd = -1;
  pid_t m_pid = 0;
  std::vector<Drop> m_drops;
  std::unordered_map<std::string, std::size_t> m_pending;  // name: drop
  std::unordered_map<std::string, std::size_t> m_index_of; // name: index in m_names
  std::unordered_map<std::string, std::uint64_t> m_served_inode;
  std::vector<std::size_t> m_not_durable;
  std::size_t m_most_waiting = 0;
  std::size_t m_gone_counted = 0;
  std::int64_t m_last_gone = 0;
};

// Nearest rank: the smallest value at or above the given share of them.
std::int64_t percentile(std::vector<std::int64_t> values, double share) {
  if (values.empty()) {
    return -1;
  }
  std::sort(values.begin(), values.end());
  auto rank = static_cast<std::size_t>(share * static_cast<double>(values.size()) + 0.999999);
  return values[std::min(values.size(), std::max<std::size_t>(rank, 1)) - 1];
}

long number(const char* text) {
  char* end = nullptr;
  long value = std::strtol(text, &end, 10);
  if (*text == '\0' || *end != '\0' || value < 0) {
    usage();
  }
  return value;
}

} // namespace

int main(int argc, char** argv) {
  long arrivals = 1000;
  long every_us = 5000;
  long saturate_ms = 0;
  long warm_up = 5;
  int i = 1;
  for (; i + 1 < argc && std::strncmp(argv[i], "--", 2) == 0; i += 2) {
    std::string option = argv[i];
    long value = number(argv[i + 1]);
    if (option == "--arrivals") {
      arrivals = value;
    } else if (option == "--every") {
      every_us = value;
    } else if (option == "--saturate") {
      saturate_ms = value;
    } else if (option == "--warm-up") {
      warm_up = value;
    } else {
      usage();
    }
  }
  if (argc - i != 3 || arrivals < 1) {
    usage();
  }
  Bench bench(argv[i + 1], argv[i + 2]);
  bench.start(argv[i]);

  // One at a time: each tells that the watch is up and serving.
  for (long k = 0; k < warm_up; ++k) {
    bench.drop(false);
    std::int64_t until = now_ns() + 10'000'000'000;
    while (bench.waiting() != 0 && now_ns() < until) {
      bench.take_notices(until - now_ns());
    }
    if (bench.waiting() != 0) {
      std::fprintf(stderr, "zorvin_bench_watch: the watch did not serve a request within 10 s\n");
      int status = 0;
      long rss = 0;
      std::int64_t cpu = 0;
      bench.stop(status, rss, cpu);
      return 1;
    }
  }

  const bool saturate = saturate_ms > 0;
  std::int64_t begin = now_ns();
  std::int64_t window_end = 0;
  std::int64_t late = 0;
  if (saturate) {
    window_end = begin + saturate_ms * 1'000'000;
    while (now_ns() < window_end) {
      while (bench.name_free() && now_ns() < window_end) {
        bench.drop(true);
        bench.take_notices(0);
      }
      bench.take_notices(std::min<std::int64_t>(window_end - now_ns(), 1'000'000));
    }
  } else {
    for (long k = 0; k < arrivals; ++k) {
      std::int64_t due = begin + k * every_us * 1000;
      for (std::int64_t now = now_ns(); now < due; now = now_ns()) {
        bench.take_notices(due - now);
      }
      while (!bench.name_free()) {
        bench.take_notices(1'000'000);
      }
      late = std::max(late, now_ns() - due);
      bench.drop(true);
      bench.take_notices(0);
    }
    window_end = now_ns();
  }
  std::size_t gone_in_window = bench.gone_count();
  bench.finish();
  int status = 0;
  long max_rss_kb = 0;
  std::int64_t cpu_ns = 0;
  bench.stop(status, max_rss_kb, cpu_ns);

  std::vector<std::int64_t> gone;
  std::vector<std::int64_t> durable;
  std::size_t dropped = 0;
  for (const Drop& drop : bench.drops()) {
    if (!drop.counted) {
      continue;
    }
    ++dropped;
    if (drop.gone >= 0) {
      gone.push_back(drop.gone - drop.arrived);
    }
    if (drop.durable >= 0) {
      durable.push_back(drop.durable - drop.arrived);
    }
  }
  std::size_t stuck = 0;
  std::size_t same_inode = 0;
  bench.stuck(stuck, same_inode);
  std::int64_t window = window_end - begin;
  double rate =
      window > 0 ? static_cast<double>(gone_in_window) * 1e9 / static_cast<double>(window) : 0.0;
  std::printf("mode=%s dropped=%zu served=%zu stuck=%zu same_inode=%zu window_ns=%lld rate=%.0f "
              "median_ns=%lld p99_ns=%lld max_ns=%lld durable_median_ns=%lld durable_p99_ns=%lld "
              "durable_max_ns=%lld late_ns=%lld most_waiting=%zu cpu_ns=%lld max_rss_kb=%ld "
              "status=%d\n",
              saturate ? "saturate" : "steady", dropped, gone.size(), stuck, same_inode,
              static_cast<long long>(window), rate, static_cast<long long>(percentile(gone, 0.5)),
              static_cast<long long>(percentile(gone, 0.99)),
              static_cast<long long>(percentile(gone, 1.0)),
              static_cast<long long>(percentile(durable, 0.5)),
              static_cast<long long>(percentile(durable, 0.99)),
              static_cast<long long>(percentile(durable, 1.0)), static_cast<long long>(late),
              bench.most_waiting(), static_cast<long long>(cpu_ns), max_rss_kb, status);
  return 0;
}
