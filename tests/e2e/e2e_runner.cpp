// End-to-end runner: runs the zorvin executable in a scratch copy of each case
// directory under cases/ and compares what it leaves behind, byte for byte.
//
// A case directory holds:
//   before/      the working directory's files before the first run (copied)
//   after/       the full expected contents of the working directory afterwards
//   console.out  expected standard output of all runs together (absent = none)
//   stderr.out   expected standard error of all runs together (absent = unchecked);
//                "{workdir}" in it stands for the working directory's absolute path
//   args         the program's arguments, one a line (absent = none)
//   exit_status  expected status of the last run, or one line per run (default 0)
//   mtimes       lines "NAME SECONDS": modification times set in the copy of before/
//   runs         how many times the program is run in sequence (default 1)
//   env          lines NAME=VALUE added to the program's clean environment
//   limit_fsize  RLIMIT_FSIZE in bytes for the program (SIGXFSZ is then ignored)
//   outside_before/, outside_after/
//                a directory beside the working directory (for --collect's
//                file), before and after, as before/ and after/ are; "{outside}"
//                in args and stderr.out stands for its absolute path, and
//                "{workdir}" in args for the working directory's
//   stdin        the program's standard input, bytes as they stand (absent = /dev/null)
//   description  free text for the reader; not used by the runner
// In console.out and stderr.out, "{workdir}" stands for the working directory's
// absolute path, and "{*}" for any bytes within one line (a time, an age).
// A file named .keep stands in for an empty directory and is neither copied nor
// compared. Hidden files the program leaves in the working directory are ignored.
//
// Usage: zorvin_e2e --program=PATH --cases=DIR --scratch=DIR [--case=NAME] [gtest flags]

#include "listing_schema.h"
#include "log_fallback.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <numeric>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// ---------------------------------------------------------------------------
// Settings from the command line

struct Settings {
  fs::path program;
  fs::path cases;
  fs::path scratch;
  std::optional<std::string> only_case;
};

Settings g_settings;

constexpr std::int64_t default_mtime = 1700000000;
constexpr auto run_timeout = std::chrono::seconds(60);
constexpr std::size_t max_diff_lines = 200;

// Thrown for a malformed case directory, so that a typo in a fixture fails
// loudly instead of being ignored.
struct FixtureError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in)
    throw FixtureError("cannot read " + path.string());
  std::string bytes(static_cast<std::size_t>(in.tellg()), '\0');
  in.seekg(0);
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!in)
    throw FixtureError("cannot read " + path.string());
  return bytes;
}

void write_bytes(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out)
    throw std::runtime_error("cannot write " + path.string());
}

bool valid_case_name(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  });
}

// ---------------------------------------------------------------------------
// Showing bytes

std::string escape(std::string_view bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    if (c == '\\')
      out += "\\\\";
    else if (c == '"')
      out += "\\\"";
    else if (c == '\r')
      out += "\\r";
    else if (c == '\n')
      out += "\\n";
    else if (c == '\t')
      out += "\\t";
    else if (c >= 0x20 && c < 0x7f)
      out += static_cast<char>(c);
    else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    }
  }
  return out;
}

std::string hex(std::string_view bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    char buf[4];
    std::snprintf(buf, sizeof buf, "%02x", c);
    if (!out.empty())
      out += ' ';
    out += buf;
  }
  return out;
}

// Lines including their '\n'; a last line without one is kept as it is.
std::vector<std::string_view> split_lines(std::string_view bytes) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < bytes.size()) {
    const std::size_t nl = bytes.find('\n', start);
    const std::size_t end = nl == std::string_view::npos ? bytes.size() : nl + 1;
    lines.push_back(bytes.substr(start, end - start));
    start = end;
  }
  return lines;
}

// A unified-style diff of two byte strings by lines, each line shown escaped so
// that CR, LF and control bytes are visible.
std::string unified_diff(std::string_view expected, std::string_view actual) {
  const auto a = split_lines(expected);
  const auto b = split_lines(actual);
  std::size_t prefix = 0;
  while (prefix < a.size() && prefix < b.size() && a[prefix] == b[prefix])
    ++prefix;
  std::size_t suffix = 0;
  while (suffix < a.size() - prefix && suffix < b.size() - prefix &&
         a[a.size() - 1 - suffix] == b[b.size() - 1 - suffix])
    ++suffix;
  const std::size_t n = a.size() - prefix - suffix;
  const std::size_t m = b.size() - prefix - suffix;
  if (n * m > 4'000'000)
    return "  (files too different for a line diff)\n";

  // Longest common subsequence of the differing middle parts.
  std::vector<std::uint32_t> lcs((n + 1) * (m + 1), 0);
  auto at = [&](std::size_t i, std::size_t j) -> std::uint32_t& { return lcs[i * (m + 1) + j]; };
  for (std::size_t i = n; i-- > 0;)
    for (std::size_t j = m; j-- > 0;)
      at(i, j) = a[prefix + i] == b[prefix + j] ? at(i + 1, j + 1) + 1
                                                : std::max(at(i + 1, j), at(i, j + 1));

  struct Op {
    char kind; // ' ', '-', '+'
    std::size_t ai, bi;
  };
  std::vector<Op> ops;
  for (std::size_t i = 0; i < prefix; ++i)
    ops.push_back({' ', i, i});
  std::size_t i = 0, j = 0;
  while (i < n || j < m) {
    if (i < n && j < m && a[prefix + i] == b[prefix + j]) {
      ops.push_back({' ', prefix + i, prefix + j});
      ++i, ++j;
    } else if (i < n && (j == m || at(i + 1, j) >= at(i, j + 1))) {
      ops.push_back({'-', prefix + i, prefix + j});
      ++i;
    } else {
      ops.push_back({'+', prefix + i, prefix + j});
      ++j;
    }
  }
  for (std::size_t k = 0; k < suffix; ++k)
    ops.push_back({' ', prefix + n + k, prefix + m + k});

  constexpr std::size_t context = 3;
  std::string out;
  std::size_t printed = 0;
  std::size_t k = 0;
  while (k < ops.size()) {
    while (k < ops.size() && ops[k].kind == ' ')
      ++k;
    if (k == ops.size())
      break;
    const std::size_t begin = k >= context ? k - context : 0;
    std::size_t end = k;
    // Extend the hunk while changes follow within twice the context.
    for (std::size_t q = k; q < ops.size(); ++q) {
      if (ops[q].kind != ' ')
        end = q + 1;
      else if (q - end >= 2 * context)
        break;
    }
    end = std::min(ops.size(), end + context);
    std::size_t a_count = 0, b_count = 0;
    for (std::size_t q = begin; q < end; ++q) {
      a_count += ops[q].kind != '+';
      b_count += ops[q].kind != '-';
    }
    // As in diff -u, an empty side is numbered by the line before it.
    const std::size_t a_start = ops[begin].ai + (a_count > 0 ? 1 : 0);
    const std::size_t b_start = ops[begin].bi + (b_count > 0 ? 1 : 0);
    out += "  @@ -" + std::to_string(a_start) + "," + std::to_string(a_count) + " +" +
           std::to_string(b_start) + "," + std::to_string(b_count) + " @@\n";
    for (std::size_t q = begin; q < end; ++q) {
      if (printed++ == max_diff_lines)
        return out + "  (diff cut short)\n";
      const std::string_view line = ops[q].kind == '+' ? b[ops[q].bi] : a[ops[q].ai];
      out += "  ";
      out += ops[q].kind;
      out += "\"" + escape(line) + "\"\n";
    }
    k = end;
  }
  return out;
}

// The first line that differs, with a hex dump of both versions of it.
std::string first_difference(std::string_view expected, std::string_view actual) {
  std::size_t pos = 0;
  while (pos < expected.size() && pos < actual.size() && expected[pos] == actual[pos])
    ++pos;
  const std::size_t line_start = [&] {
    const std::size_t nl = pos == 0 ? std::string_view::npos : expected.rfind('\n', pos - 1);
    return nl == std::string_view::npos ? 0 : nl + 1;
  }();
  const auto line_number = std::count(expected.begin(), expected.begin() + line_start, '\n') + 1;
  auto line_of = [&](std::string_view s) -> std::string {
    if (line_start >= s.size())
      return "";
    const std::size_t nl = s.find('\n', line_start);
    return std::string(
        s.substr(line_start, nl == std::string_view::npos ? nl : nl + 1 - line_start));
  };
  // Long lines are dumped around the difference only.
  auto window = [&](const std::string& line) {
    const std::size_t column = pos - line_start;
    const std::size_t from = column > 32 ? column - 32 : 0;
    if (line.empty())
      return std::string("(no line)");
    std::string dump = hex(std::string_view(line).substr(from, 96));
    if (from > 0)
      dump = "(from column " + std::to_string(from + 1) + ") " + dump;
    return dump;
  };
  std::ostringstream out;
  out << "  first difference at byte " << pos << ", line " << line_number << ", column "
      << pos - line_start + 1;
  if (pos == actual.size())
    out << " (actual ends here)";
  else if (pos == expected.size())
    out << " (expected ends here)";
  out << "\n";
  const std::string e = line_of(expected);
  const std::string a = line_of(actual);
  out << "  expected: \"" << escape(e) << "\"\n            " << window(e) << "\n";
  out << "  actual:   \"" << escape(a) << "\"\n            " << window(a) << "\n";
  return out.str();
}

// Empty when the bytes are equal; otherwise a report naming what differs.
std::string describe_difference(const std::string& what, std::string_view expected,
                                std::string_view actual) {
  if (expected == actual)
    return "";
  std::ostringstream out;
  out << what << " differs (expected " << expected.size() << " bytes, got " << actual.size()
      << " bytes)\n"
      << first_difference(expected, actual) << "  --- expected\n  +++ actual\n"
      << unified_diff(expected, actual);
  return out.str();
}

// ---------------------------------------------------------------------------
// Directory trees

enum class Kind { file, directory };

struct Entry {
  Kind kind;
  std::string bytes;
};

using Tree = std::map<std::string, Entry>; // by path relative to the root, '/' separated

enum class TreeRole {
  expected, // a fixture: .keep skipped, any other hidden name is a fixture error
  actual,   // the working directory after a run: every hidden name skipped
};

Tree read_tree(const fs::path& root, TreeRole role) {
  Tree tree;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    const std::string name = it->path().filename().string();
    const std::string rel = it->path().lexically_relative(root).generic_string();
    if (name.starts_with(".")) {
      if (role == TreeRole::expected && name != ".keep")
        throw FixtureError("hidden file in an expected tree is never compared: " + rel);
      if (it->is_directory())
        it.disable_recursion_pending();
      continue;
    }
    if (it->is_symlink())
      tree[rel] = {Kind::file, "(symbolic link to " + fs::read_symlink(it->path()).string() + ")"};
    else if (it->is_directory())
      tree[rel] = {Kind::directory, ""};
    else if (it->is_regular_file())
      tree[rel] = {Kind::file, read_bytes(it->path())};
    else
      tree[rel] = {Kind::file, "(not a regular file)"};
  }
  return tree;
}

// One report per difference; empty when the trees are equal.
std::vector<std::string> compare_trees(const Tree& expected, const Tree& actual) {
  std::vector<std::string> problems;
  for (const auto& [name, want] : expected) {
    const auto found = actual.find(name);
    if (found == actual.end())
      problems.push_back(std::string(want.kind == Kind::directory ? "directory " : "file ") + name +
                         " is missing");
    else if (found->second.kind != want.kind)
      problems.push_back(
          name + (want.kind == Kind::directory ? " should be a directory" : " should be a file"));
    else if (want.kind == Kind::file) {
      std::string report = describe_difference("file " + name, want.bytes, found->second.bytes);
      if (!report.empty())
        problems.push_back(report);
    }
  }
  for (const auto& [name, got] : actual)
    if (!expected.contains(name)) {
      if (got.kind == Kind::directory)
        problems.push_back("unexpected directory " + name);
      else
        problems.push_back("unexpected file " + name + " (" + std::to_string(got.bytes.size()) +
                           " bytes): \"" + escape(std::string_view(got.bytes).substr(0, 80)) +
                           (got.bytes.size() > 80 ? "\"..." : "\""));
    }
  return problems;
}

// ---------------------------------------------------------------------------
// Case directories

struct CaseFixture {
  fs::path before;
  fs::path after;
  std::string console;
  std::optional<std::string> stderr_expected;
  std::vector<int> exit_status{0}; // one entry: last run; otherwise one per run
  int runs = 1;
  std::vector<std::string> env;
  std::optional<rlim_t> limit_fsize;
  std::map<std::string, std::int64_t> mtimes;
  std::vector<std::string> args;
  // The directory beside the working directory, when the case has one.
  std::optional<fs::path> outside_before;
  std::optional<fs::path> outside_after;
  std::optional<fs::path> stdin_file;
};

// Non-empty lines of a small control file; CR is refused so that a control
// file edited with CR LF line ends is noticed.
std::vector<std::string> control_lines(const fs::path& path) {
  const std::string text = read_bytes(path);
  if (text.find('\r') != std::string::npos)
    throw FixtureError(path.filename().string() + " must use LF line ends");
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (!line.empty())
      lines.push_back(line);
  return lines;
}

std::int64_t parse_number(const std::string& text, std::int64_t low, std::int64_t high,
                          const std::string& where) {
  std::size_t used = 0;
  std::int64_t value = 0;
  try {
    value = std::stoll(text, &used, 10);
  } catch (const std::exception&) {
    used = 0;
  }
  if (text.empty() || used != text.size() || value < low || value > high || text[0] == '+' ||
      text[0] == ' ')
    throw FixtureError(where + ": bad number \"" + text + "\"");
  return value;
}

CaseFixture load_case(const fs::path& dir) {
  static const std::set<std::string> known = {
      "before", "after",          "console.out",   "stderr.out", "exit_status",
      "mtimes", "runs",           "limit_fsize",   "env",        "description",
      "args",   "outside_before", "outside_after", "stdin"};
  for (const auto& entry : fs::directory_iterator(dir))
    if (!known.contains(entry.path().filename().string()))
      throw FixtureError("unknown entry in case directory: " + entry.path().filename().string());

  CaseFixture fixture;
  fixture.before = dir / "before";
  fixture.after = dir / "after";
  if (!fs::is_directory(fixture.before) || !fs::is_directory(fixture.after))
    throw FixtureError("a case needs both before/ and after/ (use a .keep file for an empty one)");
  const bool outside_before = fs::is_directory(dir / "outside_before");
  if (outside_before != fs::is_directory(dir / "outside_after"))
    throw FixtureError("a case with a directory outside needs both outside_before/ and "
                       "outside_after/ (use a .keep file for an empty one)");
  if (outside_before) {
    fixture.outside_before = dir / "outside_before";
    fixture.outside_after = dir / "outside_after";
  }
  if (fs::exists(dir / "console.out"))
    fixture.console = read_bytes(dir / "console.out");
  if (fs::exists(dir / "stderr.out"))
    fixture.stderr_expected = read_bytes(dir / "stderr.out");
  if (fs::exists(dir / "args"))
    fixture.args = control_lines(dir / "args");
  if (fs::exists(dir / "env"))
    for (const auto& line : control_lines(dir / "env")) {
      if (line.find('=') == std::string::npos || line.front() == '=')
        throw FixtureError("env: NAME=VALUE expected, got \"" + line + "\"");
      fixture.env.push_back(line);
    }
  for (const std::string& text :
       {std::accumulate(fixture.args.begin(), fixture.args.end(), std::string()),
        std::accumulate(fixture.env.begin(), fixture.env.end(), std::string()),
        fixture.stderr_expected.value_or("")})
    if (!outside_before && text.find("{outside}") != std::string::npos)
      throw FixtureError("{outside} needs outside_before/ and outside_after/");
  if (fs::exists(dir / "stdin"))
    fixture.stdin_file = dir / "stdin";
  if (fs::exists(dir / "runs")) {
    const auto lines = control_lines(dir / "runs");
    if (lines.size() != 1)
      throw FixtureError("runs: one number expected");
    fixture.runs = static_cast<int>(parse_number(lines[0], 1, 100, "runs"));
  }
  if (fs::exists(dir / "exit_status")) {
    fixture.exit_status.clear();
    for (const auto& line : control_lines(dir / "exit_status"))
      fixture.exit_status.push_back(static_cast<int>(parse_number(line, 0, 255, "exit_status")));
    if (fixture.exit_status.size() != 1 &&
        fixture.exit_status.size() != static_cast<size_t>(fixture.runs))
      throw FixtureError("exit_status: give one status, or one per run");
  }
  if (fs::exists(dir / "limit_fsize")) {
    const auto lines = control_lines(dir / "limit_fsize");
    if (lines.size() != 1)
      throw FixtureError("limit_fsize: one number expected");
    fixture.limit_fsize = static_cast<rlim_t>(parse_number(lines[0], 0, INT64_MAX, "limit_fsize"));
  }
  if (fs::exists(dir / "mtimes"))
    for (const auto& line : control_lines(dir / "mtimes")) {
      const std::size_t space = line.rfind(' ');
      if (space == std::string::npos || space == 0)
        throw FixtureError("mtimes: NAME SECONDS expected, got \"" + line + "\"");
      fixture.mtimes[line.substr(0, space)] =
          parse_number(line.substr(space + 1), INT32_MIN, INT64_MAX / 2, "mtimes");
    }
  return fixture;
}

// The directory beside the working directory.
fs::path outside_of(const fs::path& work) {
  return work.parent_path() / "outside";
}

void set_mtime(const fs::path& path, std::int64_t seconds) {
  const struct timespec times[2] = {{static_cast<time_t>(seconds), 0},
                                    {static_cast<time_t>(seconds), 0}};
  if (utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
    throw std::runtime_error("cannot set the time of " + path.string() + ": " +
                             std::strerror(errno));
}

// Copies a fixture tree into a directory, leaving out .keep, and gives every
// file its listed modification time or the default one; the names of mtimes
// it does not hold are left in unused.
void copy_tree(const fs::path& from, const fs::path& to,
               const std::map<std::string, std::int64_t>& mtimes, std::set<std::string>& unused) {
  for (const auto& entry : fs::recursive_directory_iterator(from)) {
    const std::string rel = entry.path().lexically_relative(from).generic_string();
    const fs::path target = to / rel;
    if (entry.path().filename() == ".keep")
      continue;
    if (entry.is_symlink())
      throw FixtureError("symbolic links are not supported in " + from.filename().string() +
                         "/: " + rel);
    if (entry.is_directory()) {
      fs::create_directory(target);
      continue;
    }
    fs::copy_file(entry.path(), target);
    const auto listed = mtimes.find(rel);
    set_mtime(target, listed == mtimes.end() ? default_mtime : listed->second);
    unused.erase(rel);
  }
}

// Copies before/ into the working directory (and outside_before/ into the
// directory beside it, when the case has one); mtimes name files of before/.
void lay_out_before(const CaseFixture& fixture, const fs::path& work) {
  std::set<std::string> unused;
  for (const auto& [name, seconds] : fixture.mtimes)
    unused.insert(name);
  copy_tree(fixture.before, work, fixture.mtimes, unused);
  if (!unused.empty())
    throw FixtureError("mtimes names a file that before/ does not hold: " + *unused.begin());
  if (fixture.outside_before) {
    fs::create_directories(outside_of(work));
    std::set<std::string> none;
    copy_tree(*fixture.outside_before, outside_of(work), {}, none);
  }
}

// ---------------------------------------------------------------------------
// Running the program

struct RunResult {
  bool exited = false;
  int status = 0; // exit status, or the signal when !exited
  bool timed_out = false;
  std::string failure; // set when the program could not be started

  std::string describe() const {
    if (!failure.empty())
      return failure;
    if (timed_out)
      return "timed out and was killed";
    if (exited)
      return "exit status " + std::to_string(status);
    return "killed by signal " + std::to_string(status) + " (" + strsignal(status) + ")";
  }
};

// The program's whole environment: PATH, LC_ALL=C and the case's additions.
std::vector<std::string> program_environment(const std::vector<std::string>& additions) {
  const char* path = std::getenv("PATH");
  std::vector<std::string> env = {std::string("PATH=") + (path ? path : "/usr/bin:/bin"),
                                  "LC_ALL=C"};
  for (const auto& add : additions) {
    const std::string name = add.substr(0, add.find('=') + 1);
    std::erase_if(env, [&](const std::string& e) { return e.starts_with(name); });
    env.push_back(add);
  }
  return env;
}

// Runs argv in workdir with standard input from /dev/null (or the file given)
// and standard output and error appended to the given files.
RunResult run_program(const std::vector<std::string>& argv, const fs::path& workdir,
                      const fs::path& out_file, const fs::path& err_file,
                      const std::vector<std::string>& env, std::optional<rlim_t> limit_fsize,
                      const std::optional<fs::path>& input = std::nullopt) {
  RunResult result;
  const int in_fd = open(input ? input->c_str() : "/dev/null", O_RDONLY | O_CLOEXEC);
  const int out_fd = open(out_file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  const int err_fd = open(err_file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  int report[2] = {-1, -1};
  if (in_fd < 0 || out_fd < 0 || err_fd < 0 || pipe2(report, O_CLOEXEC) != 0)
    throw std::runtime_error(std::string("cannot prepare the run: ") + std::strerror(errno));

  // Everything the child needs is built before fork: after it, only
  // async-signal-safe calls are made.
  std::vector<char*> args;
  for (const auto& a : argv)
    args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& e : env)
    envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  const std::string dir = workdir.string();
  struct rlimit limit = {};
  if (limit_fsize)
    limit.rlim_cur = limit.rlim_max = *limit_fsize;

  const pid_t pid = fork();
  if (pid == 0) {
    auto fail = [&](int stage) {
      const int info[2] = {stage, errno};
      (void)!write(report[1], info, sizeof info);
      _exit(127);
    };
    setpgid(0, 0);
    if (dup2(in_fd, 0) < 0 || dup2(out_fd, 1) < 0 || dup2(err_fd, 2) < 0)
      fail(0);
    if (chdir(dir.c_str()) != 0)
      fail(1);
    if (limit_fsize) {
      // Writing past the limit then fails with EFBIG, as a full disk would
      // fail, instead of killing the program.
      struct sigaction ignore = {};
      ignore.sa_handler = SIG_IGN;
      if (sigaction(SIGXFSZ, &ignore, nullptr) != 0 || setrlimit(RLIMIT_FSIZE, &limit) != 0)
        fail(2);
    }
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execve(args[0], args.data(), envp.data());
    fail(3);
  }
  const int fork_errno = errno;
  close(report[1]);
  close(in_fd);
  close(out_fd);
  close(err_fd);
  if (pid < 0) {
    close(report[0]);
    throw std::runtime_error(std::string("fork failed: ") + std::strerror(fork_errno));
  }
  setpgid(pid, pid);

  int info[2] = {0, 0};
  ssize_t got;
  do
    got = read(report[0], info, sizeof info);
  while (got < 0 && errno == EINTR);
  close(report[0]);
  if (got == static_cast<ssize_t>(sizeof info)) {
    static const char* const stages[] = {"redirect the standard files of",
                                         "enter the directory for", "set the file size limit for",
                                         "execute"};
    result.failure =
        std::string("could not ") + stages[info[0]] + " " + argv[0] + ": " + std::strerror(info[1]);
  }

  const auto deadline = std::chrono::steady_clock::now() + run_timeout;
  int wait_status = 0;
  for (;;) {
    const pid_t done = waitpid(pid, &wait_status, WNOHANG);
    if (done == pid)
      break;
    if (done < 0 && errno != EINTR)
      throw std::runtime_error(std::string("waitpid failed: ") + std::strerror(errno));
    if (std::chrono::steady_clock::now() > deadline) {
      result.timed_out = true;
      kill(-pid, SIGKILL);
      waitpid(pid, &wait_status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (WIFEXITED(wait_status)) {
    result.exited = true;
    result.status = WEXITSTATUS(wait_status);
  } else if (WIFSIGNALED(wait_status)) {
    result.status = WTERMSIG(wait_status);
  }
  return result;
}

// ---------------------------------------------------------------------------
// One case

std::vector<std::string> case_names() {
  std::vector<std::string> names;
  if (g_settings.only_case) {
    names.push_back(*g_settings.only_case);
    return names;
  }
  for (const auto& entry : fs::directory_iterator(g_settings.cases))
    if (entry.is_directory())
      names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The files of the directory that look like requests, with their times.
std::map<std::string, fs::file_time_type> request_files(const fs::path& work) {
  std::map<std::string, fs::file_time_type> files;
  for (const auto& entry : fs::directory_iterator(work)) {
    std::string name = entry.path().filename().string();
    std::string upper = name;
    for (char& c : upper)
      c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (upper.size() >= 9 && upper.substr(1, 5) == "_SERV" && upper.ends_with(".IN") &&
        entry.is_regular_file() && !entry.is_symlink())
      files[name] = fs::last_write_time(entry.path());
  }
  return files;
}

// The "next" of the listing's JSON: a name, or nothing for null.
std::optional<std::string> next_in_listing(const std::string& json) {
  std::string error;
  std::optional<zorvin::testing::Json> root = zorvin::testing::JsonReader(json).read(error);
  if (!root || !(*root)["next"].is(zorvin::testing::Json::Type::string)) {
    return std::nullopt;
  }
  return (*root)["next"].text;
}

// The listing JSON's count of MAIL.IN's whole blocks, and whether it calls
// MAIL.IN whole.
struct ListedQueue {
  std::uint64_t blocks = 0;
  bool whole = true;
};
ListedQueue queue_in_listing(const std::string& json) {
  ListedQueue listed;
  std::string error;
  std::optional<zorvin::testing::Json> root = zorvin::testing::JsonReader(json).read(error);
  if (!root) {
    return listed;
  }
  const zorvin::testing::Json& queue = (*root)["queue"];
  listed.blocks = static_cast<std::uint64_t>(queue["blocks"].whole);
  listed.whole = !queue["whole"].is(zorvin::testing::Json::Type::boolean) || queue["whole"].boolean;
  return listed;
}

// The listing's JSON checked against its schema, a line for each problem.
std::string schema_problems(const std::string& json) {
  std::string out;
  for (const std::string& problem : zorvin::testing::listing_schema_problems(json)) {
    out += "the queue listing's JSON breaks its schema: " + problem + "\n";
  }
  return out;
}

// The blocks in bytes handed over: every terminator line that ends one.
std::uint64_t blocks_in(const std::string& bytes) {
  const std::string text = "\r\n" + bytes;
  std::uint64_t blocks = 0;
  for (std::size_t at = text.find("\r\n/EX\r\n"); at != std::string::npos;
       at = text.find("\r\n/EX\r\n", at + 1))
    ++blocks;
  return blocks;
}

// The request the run took: the one it removed, held, or moved behind.
std::optional<std::string> request_taken(const std::map<std::string, fs::file_time_type>& before,
                                         const fs::path& work) {
  const auto after = request_files(work);
  for (const auto& [name, time] : before) {
    auto now = after.find(name);
    if (now == after.end() || now->second != time)
      return name;
  }
  return std::nullopt;
}

// The text with "{workdir}" standing for the working directory and
// "{outside}" for the directory beside it.
std::string with_paths(std::string text, const fs::path& work) {
  for (const auto& [token, dir] :
       {std::pair<std::string, fs::path>{"{workdir}", work},
        std::pair<std::string, fs::path>{"{outside}", outside_of(work)}}) {
    if (text.find(token) == std::string::npos)
      continue;
    const std::string path = fs::canonical(dir).string();
    for (std::size_t at = text.find(token); at != std::string::npos;
         at = text.find(token, at + path.size()))
      text.replace(at, token.size(), path);
  }
  return text;
}

// Whether actual is expected where each "{*}" of it stands for any bytes
// within one line.
bool matches_with_gaps(std::string_view expected, std::string_view actual) {
  const std::string_view gap = "{*}";
  std::size_t at = expected.find(gap);
  if (at == std::string_view::npos)
    return expected == actual;
  if (actual.substr(0, at) != expected.substr(0, at))
    return false;
  std::string_view rest = expected.substr(at + gap.size());
  for (std::size_t skip = at; skip <= actual.size(); ++skip) {
    if (matches_with_gaps(rest, actual.substr(skip)))
      return true;
    if (skip < actual.size() && actual[skip] == '\n')
      break;
  }
  return false;
}

// As describe_difference, but where expected may hold "{*}" gaps.
std::string describe_output_difference(const std::string& what, const std::string& expected,
                                       const std::string& actual) {
  return matches_with_gaps(expected, actual) ? "" : describe_difference(what, expected, actual);
}

// The file a case hands MAIL.IN over to, when its arguments are only
// "--collect FILE" or "--collect=FILE": a relative FILE lies in the working
// directory.
std::optional<fs::path> collect_target(const std::vector<std::string>& args, const fs::path& work) {
  std::optional<std::string> target;
  if (args.size() == 2 && args[0] == "--collect")
    target = args[1];
  else if (args.size() == 1 && args[0].starts_with("--collect="))
    target = args[0].substr(std::string_view("--collect=").size());
  if (!target)
    return std::nullopt;
  return work / *target;
}

class E2eCase : public ::testing::TestWithParam<std::string> {};

TEST_P(E2eCase, Run) {
  const std::string name = GetParam();
  const fs::path case_dir = g_settings.cases / name;
  const fs::path root = g_settings.scratch / name;
  const fs::path work = root / "work";
  const fs::path out_file = root / "stdout";
  const fs::path err_file = root / "stderr";

  std::ostringstream problems;
  try {
    const CaseFixture fixture = load_case(case_dir);
    fs::remove_all(root);
    fs::create_directories(work);
    lay_out_before(fixture, work);

    std::vector<std::string> additions;
    for (const std::string& line : fixture.env)
      additions.push_back(with_paths(line, work));
    const auto env = program_environment(additions);
    std::vector<RunResult> results;
    std::vector<std::string> argv = {g_settings.program.string()};
    for (const std::string& arg : fixture.args)
      argv.push_back(with_paths(arg, work));
    const std::vector<std::string> args(argv.begin() + 1, argv.end());
    // The queue listing first, where the case runs the program plainly: it
    // must change nothing, and name as next the request the run then takes.
    const bool plain = fixture.args.empty() && fixture.env.empty() && !fixture.limit_fsize;
    std::optional<std::string> named;
    std::map<std::string, fs::file_time_type> waiting;
    if (plain) {
      const Tree laid_out = read_tree(work, TreeRole::actual);
      waiting = request_files(work);
      const RunResult listed =
          run_program({g_settings.program.string(), "--queue", "--json"}, work, root / "queue.json",
                      root / "queue.err", env, std::nullopt);
      if (!listed.exited || listed.status != 0)
        problems << "the queue listing: " << listed.describe() << "\n";
      for (const auto& problem : compare_trees(laid_out, read_tree(work, TreeRole::actual)))
        problems << "the queue listing changed the directory: " << problem << "\n";
      if (request_files(work) != waiting)
        problems << "the queue listing changed a request's modification time\n";
      problems << schema_problems(read_bytes(root / "queue.json"));
      named = next_in_listing(read_bytes(root / "queue.json"));
    }
    // Where the case collects, the listing first: the whole blocks it counts
    // are the blocks the hand-over then adds to the target, and a MAIL.IN it
    // does not call whole is refused.
    const std::optional<fs::path> collected_to =
        fixture.runs == 1 ? collect_target(args, work) : std::nullopt;
    ListedQueue listed_queue;
    std::string target_before;
    if (collected_to) {
      const RunResult listed =
          run_program({g_settings.program.string(), "--queue", "--json"}, work, root / "queue.json",
                      root / "queue.err", env, std::nullopt);
      if (!listed.exited || listed.status != 0)
        problems << "the queue listing: " << listed.describe() << "\n";
      problems << schema_problems(read_bytes(root / "queue.json"));
      listed_queue = queue_in_listing(read_bytes(root / "queue.json"));
      if (fs::is_regular_file(*collected_to))
        target_before = read_bytes(*collected_to);
    }
    for (int run = 0; run < fixture.runs; ++run) {
      results.push_back(run_program(argv, work, out_file, err_file, env, fixture.limit_fsize,
                                    fixture.stdin_file));
      // A target refused as a mistake on the command line (64), or one in a
      // directory that is not there, says nothing of MAIL.IN.
      if (collected_to && !(results.back().exited && results.back().status == 64) &&
          fs::is_directory(collected_to->parent_path())) {
        const std::string target =
            fs::is_regular_file(*collected_to) ? read_bytes(*collected_to) : "";
        const std::uint64_t handed =
            target.starts_with(target_before) ? blocks_in(target.substr(target_before.size())) : 0;
        const bool refused = !results.back().exited || results.back().status != 0;
        if (refused == listed_queue.whole || (!refused && handed != listed_queue.blocks))
          problems << "the queue listing counted " << listed_queue.blocks << " whole blocks"
                   << (listed_queue.whole ? "" : " in a MAIL.IN not whole") << ", the hand-over "
                   << (refused ? "refused" : "handed over " + std::to_string(handed)) << "\n";
      }
      if (run == 0 && plain) {
        std::optional<std::string> taken = request_taken(waiting, work);
        if (taken != named)
          problems << "the queue listing named " << named.value_or("no request")
                   << " as next, the run took " << taken.value_or("none") << "\n";
      }
    }

    for (std::size_t run = 0; run < results.size(); ++run) {
      const RunResult& got = results[run];
      const bool checked =
          fixture.exit_status.size() == results.size() || run + 1 == results.size();
      const int want = fixture.exit_status.size() == results.size() ? fixture.exit_status[run]
                                                                    : fixture.exit_status.back();
      if (!got.failure.empty() || got.timed_out || (checked && !(got.exited && got.status == want)))
        problems << "run " << run + 1 << " of " << results.size() << ": " << got.describe()
                 << (checked ? ", expected exit status " + std::to_string(want) : "") << "\n";
    }
    const std::string console = read_bytes(out_file);
    const std::string errors = zorvin::testing::without_log_fallback(read_bytes(err_file));
    problems << describe_output_difference("console output", with_paths(fixture.console, work),
                                           console);
    if (fixture.stderr_expected)
      problems << describe_output_difference("standard error",
                                             with_paths(*fixture.stderr_expected, work), errors);
    // A listing for a program keeps its schema.
    if (std::find(fixture.args.begin(), fixture.args.end(), "--json") != fixture.args.end())
      problems << schema_problems(console);
    for (const auto& problem : compare_trees(read_tree(fixture.after, TreeRole::expected),
                                             read_tree(work, TreeRole::actual)))
      problems << problem << (problem.ends_with('\n') ? "" : "\n");
    if (fixture.outside_after)
      for (const auto& problem :
           compare_trees(read_tree(*fixture.outside_after, TreeRole::expected),
                         read_tree(outside_of(work), TreeRole::actual)))
        problems << "outside: " << problem << (problem.ends_with('\n') ? "" : "\n");
    if (!problems.str().empty() && !fixture.stderr_expected && !errors.empty())
      problems << "standard error (not checked):\n" << errors.substr(0, 4000) << "\n";
  } catch (const FixtureError& e) {
    problems << "case " << name << " is malformed: " << e.what() << "\n";
  } catch (const std::exception& e) {
    problems << "harness error: " << e.what() << "\n";
  }

  if (problems.str().empty()) {
    fs::remove_all(root);
  } else {
    ADD_FAILURE() << problems.str() << "scratch directory kept: " << root.string();
  }
}

std::string case_test_name(const ::testing::TestParamInfo<std::string>& param) {
  return param.param;
}

INSTANTIATE_TEST_SUITE_P(Cases, E2eCase, ::testing::ValuesIn(case_names()), case_test_name);

// ---------------------------------------------------------------------------
// The harness's own checks

// A fresh directory under the scratch root for one harness test.
fs::path harness_dir(const std::string& name) {
  const fs::path dir = g_settings.scratch / ("harness_" + name);
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

void lay_out(const fs::path& root, const std::map<std::string, std::string>& files) {
  fs::create_directories(root);
  for (const auto& [name, bytes] : files) {
    if (name.ends_with("/")) {
      fs::create_directories(root / name);
      continue;
    }
    fs::create_directories((root / name).parent_path());
    write_bytes(root / name, bytes);
  }
}

TEST(Harness, TreeComparisonFindsEveryDifference) {
  struct Row {
    std::string label;
    std::map<std::string, std::string> expected;
    std::map<std::string, std::string> actual;
    std::vector<std::string> reports; // one expected substring per report; empty = equal
  };
  const std::vector<Row> rows = {
      {"equal trees with an empty file and a subdirectory",
       {{"MAIL.IN", "SP A\r\n/EX\r\n"}, {"EMPTY.TXT", ""}, {"SUB/", ""}},
       {{"MAIL.IN", "SP A\r\n/EX\r\n"}, {"EMPTY.TXT", ""}, {"SUB/", ""}},
       {}},
      {"placeholder and hidden files are not compared",
       {{".keep", ""}},
       {{".zorvin.lock", "1234"}, {".hidden/X", "y"}},
       {}},
      {"a file that should be gone",
       {},
       {{"CX2SA.DDR", "X_SERV01\r\n"}},
       {"unexpected file CX2SA.DDR"}},
      {"a file that should be there", {{"MAIL.IN", ""}}, {}, {"file MAIL.IN is missing"}},
      {"names differ only in letter case",
       {{"MAIL.IN", "x"}},
       {{"mail.in", "x"}},
       {"file MAIL.IN is missing", "unexpected file mail.in"}},
      {"LF written where CR LF was expected",
       {{"MAIL.IN", "SP A\r\nTEXT\r\n"}},
       {{"MAIL.IN", "SP A\r\nTEXT\n"}},
       {"line 2, column 5"}},
      {"zero-byte file expected", {{"ANEXO.2SA", ""}}, {{"ANEXO.2SA", "\x1a"}}, {"\\x1a"}},
      {"a directory where a file was expected",
       {{"MAIL.IN", ""}},
       {{"MAIL.IN/", ""}},
       {"MAIL.IN should be a file"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    const fs::path dir = harness_dir("trees");
    lay_out(dir / "expected", row.expected);
    lay_out(dir / "actual", row.actual);
    const auto problems = compare_trees(read_tree(dir / "expected", TreeRole::expected),
                                        read_tree(dir / "actual", TreeRole::actual));
    ASSERT_EQ(problems.size(), row.reports.size()) << ::testing::PrintToString(problems);
    for (std::size_t i = 0; i < problems.size(); ++i)
      EXPECT_NE(problems[i].find(row.reports[i]), std::string::npos)
          << problems[i] << "\nshould mention: " << row.reports[i];
  }
  fs::remove_all(g_settings.scratch / "harness_trees");
}

TEST(Harness, AGapStandsForAnyBytesWithinOneLine) {
  struct Row {
    const char* expected;
    const char* actual;
    bool matches;
  };
  const Row rows[] = {
      {"at {*} UTC\n", "at 2026-12-24 11:48:40 UTC\n", true},
      {"at {*} UTC\n", "at  UTC\n", true},
      {"a={*} b={*}\n", "a=1 b=22\n", true},
      {"at {*} UTC\n", "at 11:48\nUTC\n", false},
      {"{*}\n", "one\ntwo\n", false},
      {"same\n", "same\n", true},
      {"same\n", "other\n", false},
      {"{*}x", "aaax", true},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(matches_with_gaps(row.expected, row.actual), row.matches)
        << row.expected << " / " << row.actual;
  }
}

TEST(Harness, DifferenceReportShowsTheChangedLineInHexAndInADiff) {
  std::string expected, actual;
  for (int i = 1; i <= 20; ++i) {
    const std::string line = "line " + std::to_string(i);
    expected += line + "\r\n";
    actual += i == 12 ? line + "\n" : line + "\r\n";
  }
  const std::string report = describe_difference("file X", expected, actual);
  EXPECT_NE(report.find("line 12, column 8"), std::string::npos) << report;
  EXPECT_NE(report.find("6c 69 6e 65 20 31 32 0d 0a"), std::string::npos) << report;
  EXPECT_NE(report.find("6c 69 6e 65 20 31 32 0a"), std::string::npos) << report;
  EXPECT_NE(report.find("  -\"line 12\\r\\n\"\n  +\"line 12\\n\""), std::string::npos) << report;
  EXPECT_NE(report.find("  @@ -9,7 +9,7 @@"), std::string::npos) << report;
  // Lines far from the change stay out of the diff.
  EXPECT_EQ(report.find("line 2\\r"), std::string::npos) << report;
  EXPECT_EQ(describe_difference("file X", expected, expected), "");
}

TEST(Harness, MalformedCasesAreRefused) {
  struct Row {
    std::string label;
    std::map<std::string, std::string> files;
    std::string message;
  };
  const std::vector<Row> rows = {
      {"misspelt control file", {{"exit_code", "0\n"}}, "unknown entry"},
      {"no after/", {{"after", ""}}, "needs both"},
      {"one status per run, but not for every run",
       {{"runs", "3\n"}, {"exit_status", "0\n0\n"}},
       "one per run"},
      {"status out of range", {{"exit_status", "256\n"}}, "bad number"},
      {"control file with CR LF", {{"runs", "2\r\n"}}, "LF line ends"},
      {"env line without a value", {{"env", "COMSPEC\n"}}, "NAME=VALUE"},
      {"time for a file that is not there", {{"mtimes", "D_SERV01.IN 5\n"}}, "does not hold"},
      {"a directory outside without its after", {{"outside_before/.keep", ""}}, "needs both"},
      {"{outside} without a directory outside",
       {{"args", "--collect\n{outside}/X\n"}},
       "{outside} needs"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    const fs::path dir = harness_dir("fixture");
    lay_out(dir, {{"before/.keep", ""}, {"after/.keep", ""}});
    for (const auto& [name, bytes] : row.files) {
      fs::remove_all(dir / name);
      fs::create_directories((dir / name).parent_path());
      if (name != "after")
        write_bytes(dir / name, bytes);
    }
    try {
      lay_out_before(load_case(dir), harness_dir("fixture_work"));
      ADD_FAILURE() << "accepted";
    } catch (const FixtureError& e) {
      EXPECT_NE(std::string(e.what()).find(row.message), std::string::npos) << e.what();
    }
  }
  fs::remove_all(g_settings.scratch / "harness_fixture");
  fs::remove_all(g_settings.scratch / "harness_fixture_work");
}

TEST(Harness, ProgramGetsOnlyTheCleanEnvironment) {
  const fs::path dir = harness_dir("env");
  ASSERT_EQ(setenv("COMSPEC", "C:\\COMMAND.COM", 1), 0);
  ASSERT_EQ(setenv("ZORVIN_LEAK", "1", 1), 0);
  const auto env = program_environment({"ZORVIN_TEST=a=b", "LC_ALL=POSIX"});
  const RunResult got =
      run_program({"/usr/bin/env"}, dir, dir / "out", dir / "err", env, std::nullopt);
  unsetenv("COMSPEC");
  unsetenv("ZORVIN_LEAK");
  ASSERT_TRUE(got.exited && got.status == 0) << got.describe();
  std::multiset<std::string> lines;
  std::istringstream in(read_bytes(dir / "out"));
  for (std::string line; std::getline(in, line);)
    lines.insert(line);
  const char* path = std::getenv("PATH");
  EXPECT_EQ(lines,
            (std::multiset<std::string>{std::string("PATH=") + (path ? path : "/usr/bin:/bin"),
                                        "LC_ALL=POSIX", "ZORVIN_TEST=a=b"}));
  fs::remove_all(dir);
}

TEST(Harness, FileSizeLimitMakesWritesFailInsteadOfKillingTheProgram) {
  const fs::path dir = harness_dir("fsize");
  // head reports the failed write and exits 1; were SIGXFSZ not ignored, the
  // shell would see it killed and print 153.
  const RunResult got = run_program({"/bin/sh", "-c", "head -c 100 /dev/zero > BIG; echo $?"}, dir,
                                    dir / "out", dir / "err", program_environment({}), 10);
  ASSERT_TRUE(got.exited && got.status == 0) << got.describe();
  EXPECT_EQ(read_bytes(dir / "out"), "1\n");
  EXPECT_EQ(fs::file_size(dir / "BIG"), 10u);
  fs::remove_all(dir);
}

TEST(Harness, ProgramThatCannotStartIsReported) {
  const fs::path dir = harness_dir("missing");
  const RunResult got = run_program({(dir / "no_such_program").string()}, dir, dir / "out",
                                    dir / "err", program_environment({}), std::nullopt);
  EXPECT_NE(got.describe().find("could not execute"), std::string::npos) << got.describe();
  fs::remove_all(dir);
}

int usage(const char* message) {
  std::fprintf(stderr,
               "zorvin_e2e: %s\nusage: zorvin_e2e --program=PATH --cases=DIR --scratch=DIR "
               "[--case=NAME] [gtest flags]\n",
               message);
  return 2;
}

} // namespace

int main(int argc, char** argv) {
  // The runner's own flags are taken out before GoogleTest sees the rest; the
  // cases must be known before it registers the parameterised tests.
  std::vector<char*> rest = {argv[0]};
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    auto value = [&](std::string_view flag) -> std::optional<std::string> {
      if (arg.starts_with(flag))
        return std::string(arg.substr(flag.size()));
      return std::nullopt;
    };
    if (auto v = value("--program="))
      g_settings.program = *v;
    else if (auto c = value("--cases="))
      g_settings.cases = *c;
    else if (auto s = value("--scratch="))
      g_settings.scratch = *s;
    else if (auto n = value("--case="))
      g_settings.only_case = *n;
    else
      rest.push_back(argv[i]);
  }
  if (g_settings.program.empty() || g_settings.cases.empty() || g_settings.scratch.empty())
    return usage("--program, --cases and --scratch are required");
  if (!fs::is_directory(g_settings.cases))
    return usage("the cases directory does not exist");
  if (g_settings.only_case && !fs::is_directory(g_settings.cases / *g_settings.only_case))
    return usage("no such case directory");
  for (const auto& name : case_names())
    if (!valid_case_name(name)) {
      std::fprintf(stderr, "zorvin_e2e: case name \"%s\" must use only letters, digits and _\n",
                   name.c_str());
      return 2;
    }
  g_settings.program = fs::absolute(g_settings.program);
  g_settings.cases = fs::absolute(g_settings.cases);
  g_settings.scratch = fs::absolute(g_settings.scratch);
  fs::create_directories(g_settings.scratch);

  int rest_count = static_cast<int>(rest.size());
  rest.push_back(nullptr);
  ::testing::InitGoogleTest(&rest_count, rest.data());
  if (g_settings.only_case)
    GTEST_FLAG_SET(filter, "Cases/E2eCase.Run/" + *g_settings.only_case);
  return RUN_ALL_TESTS();
}
