// The real program in a scratch directory: files, modification times, and
// running the program as built, alone, together, under resource limits, with a
// time limit or as an unprivileged user.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace zorvin::reliability {

std::optional<std::string> read_file(const std::string& path);
void write_file(const std::string& path, std::string_view bytes);
// Sets the modification time to seconds after the epoch.
void set_mtime(const std::string& path, std::int64_t seconds);
// What a failure line ends with to name the working directory it happened in.
std::string in_directory(const std::string& directory);
// The names in a directory, hidden ones left out.
std::set<std::string> names_in(const std::string& directory);
// The request files of a directory: names matching ?_serv??.IN in any letter case.
std::set<std::string> request_files_in(const std::string& directory);
// Every entry of a directory, hidden ones too: a plain file's bytes, else
// "(directory)" or "(other)".
std::map<std::string, std::string> entries_in(const std::string& directory);
// A file's modification time in nanoseconds after the epoch; nothing when it
// is absent.
std::optional<std::int64_t> mtime_ns(const std::string& path);

// A fresh directory, removed with all it holds at the end of the scope.
class ScratchDir {
public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& path() const { return m_path; }
  std::string file(std::string_view name) const { return m_path + "/" + std::string(name); }

private:
  std::string m_path;
};

// What an entry of a directory is and holds, as lstat and readlink see it:
// enough to tell whether anything touched it.
struct EntryState {
  unsigned mode = 0; // type and permissions
  std::uint64_t inode = 0;
  std::uint64_t links = 0;
  std::uint64_t device = 0; // what a device entry stands for
  std::int64_t mtime_ns = 0;
  std::int64_t ctime_ns = 0;
  std::string content; // a plain file's bytes, a link's target
  bool operator==(const EntryState&) const = default;
};
// The entry itself, never what a link names; nothing when there is none.
std::optional<EntryState> entry_state(const std::string& path);
// Every entry of a directory, hidden ones included, by name.
std::map<std::string, EntryState> snapshot(const std::string& directory);

// What the program wrote to standard error, from the file it went to,
// without the mail log's lines a machine without the log socket gets there
// (see log_fallback.h).
std::string read_errors(const std::string& err_file);

struct ProgramRun {
  int status = -1; // the exit status; 128 + the signal when killed by one
  std::string out;
  std::string err;
  bool timed_out = false; // killed for running longer than RunOptions::timeout_seconds
};

enum class Credentials {
  same,         // the test's own user
  unprivileged, // root runs the program as the user nobody, so that permissions hold
};

struct RunOptions {
  // RLIMIT_FSIZE for the program (SIGXFSZ is ignored by it).
  std::optional<std::uint64_t> file_size_limit = std::nullopt;
  Credentials credentials = Credentials::same;
  // RLIMIT_AS in bytes, and RLIMIT_NOFILE. The program then starts with no
  // descriptor open but standard input, output and error.
  std::optional<std::uint64_t> address_space_limit = std::nullopt;
  std::optional<std::uint64_t> open_files_limit = std::nullopt;
  // The program is killed (SIGKILL) when it runs longer than this.
  std::optional<int> timeout_seconds = std::nullopt;
  // The program's arguments (none: one run).
  std::vector<std::string> arguments = {};
};

// The program under test, as built.
const std::string& program_path();

// Runs the program once in directory, with standard input from /dev/null and
// COMSPEC unset, and waits for it (at most options.timeout_seconds).
ProgramRun run_program(const std::string& directory, const RunOptions& options = {});

// Starts the program in directory without waiting, with the signals blocked
// blocked as a parent process may leave them, and the arguments given; the
// process id. Standard output goes to out_file (created, or emptied when it
// is a plain file; a FIFO is opened as it is); standard input comes from
// in_file (a FIFO must be open for writing already, since the start waits
// for its open).
int start_program(const std::string& directory, const std::string& out_file,
                  const std::string& err_file, const std::vector<int>& blocked = {},
                  const std::vector<std::string>& arguments = {},
                  const std::string& in_file = "/dev/null");
// Waits for a started program; its exit status.
int wait_program(int pid);
// Waits at most timeout for a started program: its exit status, or nothing
// when it has not ended by then (it is then killed and reaped).
std::optional<int> wait_program_for(int pid, std::chrono::milliseconds timeout);
// Whether a started program has ended; it stays unreaped, for wait_program.
bool has_ended(int pid);

// The entries created in a directory, written to and removed from it, as the
// kernel reports them (inotify), from the moment the watch is set.
class DirectoryWatch {
public:
  enum class Change { created, written, removed };
  struct Event {
    Change change;
    std::string name;
  };

  explicit DirectoryWatch(const std::string& directory);
  ~DirectoryWatch();
  DirectoryWatch(const DirectoryWatch&) = delete;
  DirectoryWatch& operator=(const DirectoryWatch&) = delete;

  // Takes in the events that have come; when none is waiting, waits up to
  // timeout for one.
  void gather(std::chrono::milliseconds timeout = std::chrono::milliseconds(0));
  bool saw(Change change, std::string_view name) const;
  // The same for any name that begins with prefix.
  bool saw_beginning(Change change, std::string_view prefix) const;
  const std::vector<Event>& events() const { return m_events; }
  // The kernel dropped events: what saw says is then incomplete.
  bool overflowed() const { return m_overflowed; }

private:
  int m_fd = -1;
  std::vector<Event> m_events;
  bool m_overflowed = false;
};

// Gives the directory and everything in it to the user that unprivileged runs
// use (nothing to do unless the test runs as root).
void hand_to_program_user(const std::string& directory);

// Whether the program's user (as credentials makes it) can open path for
// reading, or create a file in the directory path when write is set. Tested by
// trying it in a child process.
bool program_user_can(const std::string& path, bool write, Credentials credentials);

} // namespace zorvin::reliability
