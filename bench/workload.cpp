// Writes one benchmark workload into an empty directory.
//
// usage: zorvin_bench_workload KIND SIZE DIR
//   list    SIZE members in ZORVIN.TXT and a list request with a 40-line text
//   fanout  a multi-send request with SIZE recipients (addressees, copy,
//           information and hidden recipients mixed) and a 40-line text
//   intake  a multi-send request with one addressee and SIZE text lines (two
//           queue blocks: the intake, not the fan-out, makes the work)
//   busy    SIZE unrelated files, SIZE/10 files that match the request pattern
//           but are no requests, and one small multi-send request, the newest
//           file of all; prints the names of the matching files (the request
//           last), one a line
//   drain   SIZE small multi-send requests (three recipients, a five-line
//           text), named D_SERV00.IN to W_SERVZZ.IN in the order runs serve
//           them (at most 2,592); prints their names, one a line
//
// The content is made up but fixed: the same arguments always give the same
// bytes, and the modification times are fixed too (the request files in
// order, each a second after the one before).
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int k_text_lines = 40;
// 2023-11-14 22:13:20 UTC: a fixed base for the modification times.
constexpr std::int64_t k_base_time = 1'700'000'000;

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "zorvin_bench_workload: %s: %s\n", what.c_str(), std::strerror(errno));
  std::exit(2);
}

class Writer {
public:
  Writer(const std::string& dir, const std::string& name) : m_path(dir + "/" + name) {}
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;
  ~Writer() = default;

  void line(const std::string& text) {
    m_bytes += text;
    m_bytes += "\r\n";
  }

  // Writes the file and gives it the modification time base + offset seconds.
  void save(std::int64_t offset) {
    int fd = ::open(m_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
      fail("cannot create " + m_path);
    }
    std::size_t done = 0;
    while (done < m_bytes.size()) {
      ssize_t n = ::write(fd, m_bytes.data() + done, m_bytes.size() - done);
      if (n <= 0) {
        fail("cannot write " + m_path);
      }
      done += static_cast<std::size_t>(n);
    }
    timespec times[2] = {};
    times[0].tv_sec = static_cast<time_t>(k_base_time + offset);
    times[1].tv_sec = static_cast<time_t>(k_base_time + offset);
    if (::futimens(fd, times) != 0 || ::close(fd) != 0) {
      fail("cannot finish " + m_path);
    }
  }

private:
  std::string m_path;
  std::string m_bytes;
};

// Words for the made-up message texts, picked by a fixed pseudo-random sequence.
class Words {
public:
  std::string line() {
    static constexpr const char* k_words[] = {
        "the",      "meeting", "moves", "to",     "room",  "four",   "next",   "week",
        "budget",   "figures", "are",   "due",    "on",    "Monday", "please", "send",
        "comments", "before",  "noon",  "and",    "bring", "copies", "of",     "the",
        "minutes",  "from",    "March", "agenda", "item",  "seven",  "stays",  "open"};
    std::size_t target = 40 + next() % 30; // 40 to 69 characters
    std::string text;
    while (text.size() < target) {
      if (!text.empty()) {
        text += ' ';
      }
      text += k_words[next() % (sizeof k_words / sizeof k_words[0])];
    }
    return text;
  }

private:
  std::uint32_t next() {
    m_state = m_state * 1'103'515'245u + 12'345u;
    return m_state >> 16;
  }
  std::uint32_t m_state = 12'345;
};

std::string numbered(char letter, long number, int width) {
  std::string digits = std::to_string(number);
  return std::string(1, letter) +
         std::string(static_cast<std::size_t>(width) - digits.size(), '0') + digits;
}

void write_text(Writer& request, int lines) {
  Words words;
  for (int i = 0; i < lines; ++i) {
    request.line(words.line());
  }
}

// A multi-send request with the given recipient lines and text lines.
void multisend_request(const std::string& dir, const std::string& name, long recipients,
                       int text_lines, std::int64_t time) {
  Writer request(dir, name);
  request.line("SP ZORVIN <ABC123");
  request.line("Quarterly budget meeting");
  request.line("E");
  for (long i = 0; i < recipients; ++i) {
    // Groups change often: four addressees, three copy recipients, two
    // information recipients and one hidden recipient in every ten lines.
    long slot = i % 10;
    const char* prefix = slot < 4 ? "A " : slot < 7 ? "C " : slot < 9 ? "I " : "H ";
    request.line(prefix + numbered('R', i + 1, 5));
  }
  request.line("-----");
  write_text(request, text_lines);
  request.save(time);
}

void list_workload(const std::string& dir, long members) {
  Writer list(dir, "ZORVIN.TXT");
  list.line("E");
  for (long i = 1; i <= members; ++i) {
    list.line(numbered('M', i, 6));
  }
  list.save(0);
  Writer request(dir, "D_SERV01.IN");
  request.line("SP PAXTEL <ABC123");
  request.line("Quarterly budget meeting");
  write_text(request, k_text_lines);
  request.save(1);
}

// The name of the n-th file (from 0) that matches the request pattern.
std::string candidate_name(long n) {
  static constexpr char k_chars[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  constexpr long k_count = 36;
  char first = n < k_count * k_count ? 'D' : 'W';
  long rest = n % (k_count * k_count);
  return std::string(1, first) + "_SERV" + k_chars[rest / k_count] + k_chars[rest % k_count] +
         ".IN";
}

void busy_workload(const std::string& dir, long unrelated) {
  for (long i = 1; i <= unrelated; ++i) {
    Writer file(dir, numbered('F', i, 5) + ".DAT");
    file.line("Unrelated data file " + std::to_string(i));
    file.save(0);
  }
  long candidates = unrelated / 10;
  if (candidates + 1 > 2 * 36 * 36) {
    errno = EINVAL;
    fail("too many candidates for the request pattern");
  }
  for (long i = 0; i < candidates; ++i) {
    std::string name = candidate_name(i);
    Writer file(dir, name);
    file.line("Delivery note " + std::to_string(i) + ": not a service request");
    file.line("SP ZORVIN <ABC123");
    file.save(100 + i);
    std::printf("%s\n", name.c_str());
  }
  std::string name = candidate_name(candidates);
  multisend_request(dir, name, 3, 5, 100 + candidates);
  std::printf("%s\n", name.c_str());
}

void drain_workload(const std::string& dir, long requests) {
  if (requests > 2 * 36 * 36) {
    errno = EINVAL;
    fail("too many requests for the request pattern");
  }
  for (long i = 0; i < requests; ++i) {
    std::string name = candidate_name(i);
    multisend_request(dir, name, 3, 5, 100 + i);
    std::printf("%s\n", name.c_str());
  }
}

} // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: zorvin_bench_workload list|fanout|intake|busy|drain SIZE DIR\n");
    return 2;
  }
  std::string kind = argv[1];
  long size = std::atol(argv[2]);
  std::string dir = argv[3];
  if (size < 1) {
    std::fprintf(stderr, "zorvin_bench_workload: bad size %s\n", argv[2]);
    return 2;
  }
  if (kind == "list") {
    list_workload(dir, size);
  } else if (kind == "fanout") {
    multisend_request(dir, "D_SERV01.IN", size, k_text_lines, 0);
  } else if (kind == "intake") {
    multisend_request(dir, "D_SERV01.IN", 1, static_cast<int>(size), 0);
  } else if (kind == "busy") {
    busy_workload(dir, size);
  } else if (kind == "drain") {
    drain_workload(dir, size);
  } else {
    std::fprintf(stderr, "zorvin_bench_workload: unknown workload %s\n", argv[1]);
    return 2;
  }
  return 0;
}
