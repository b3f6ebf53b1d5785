// The program's only view of the operating system.
//
// Everything the program needs from the machine goes through this interface:
// files and directories, the process's console and environment, starting a
// program, the clock, the system log and the stop signals. Tests put a double
// in its place and make any operation fail, stop the process, or cut the
// power.
//
// The verbs are those of a file system and know nothing of what the files
// contain or what they are for. Every file verb works in a directory: the
// working directory (k_here), one opened from it (open_directory), or
// wherever a path leads (k_paths). Errors are errno values (0 for success),
// or one of the refusals below: the layers above turn them into their own
// failures.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zorvin {

// What a host operation gives: its value, or the error that kept it from one
// (0 when there is none).
template <typename T> struct HostResult {
  T value{};
  int error = 0;
  bool ok() const { return error == 0; }
};
// What an operation with no value to give says: 0, or its error.
template <> struct HostResult<void> {
  int error = 0;
  bool ok() const { return error == 0; }
};
using HostStatus = HostResult<void>;

// What an entry of a directory is. Only plain files are ever opened.
enum class EntryKind { file, directory, symlink, fifo, socket, device, other };

// The refusals: an operation meets an entry that is not a plain file (the
// kind tells which), a file to write that has more than one link and so may
// belong to someone else, or a plain file where a directory must be. Nothing
// is done to the entry. Beyond every errno value.
enum : int {
  k_refused_directory = 0x10000,
  k_refused_symlink,
  k_refused_fifo,
  k_refused_socket,
  k_refused_device,
  k_refused_other,
  k_refused_links,
  k_refused_file,
};

// The refusal for an entry of this kind (0 for a plain file).
int refusal_for(EntryKind kind);
// "is a symbolic link", "has more than one link", ...: what the refusal says
// of the entry; empty for an errno value.
std::string_view refusal_text(int error);

// An entry as the host knows it. Together, device, inode and change time
// tell one file from another that took its name, or its inode, later.
struct FileInfo {
  std::string name;
  EntryKind kind = EntryKind::file;
  std::int64_t mtime_ns = 0;
  std::int64_t ctime_ns = 0;
  std::uint64_t size = 0;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t links = 1;
  std::uint32_t owner = 0; // the owning user's id
};

bool same_file(const FileInfo& a, const FileInfo& b);

class Host;

// A file or directory the host holds open: closed when the handle goes, on
// every path. close() closes it earlier, and says how that went (for a file
// whose last writes matter); a handle closed, moved from or made empty holds
// nothing and closes nothing.
class HostHandle {
public:
  HostHandle() = default;
  // For the host that opened it: its number for what it holds.
  HostHandle(Host& host, int id) : m_host(&host), m_id(id) {}
  HostHandle(HostHandle&& other) noexcept
      : m_host(std::exchange(other.m_host, nullptr)), m_id(other.m_id) {}
  HostHandle& operator=(HostHandle&& other) noexcept {
    if (this != &other) {
      close();
      m_host = std::exchange(other.m_host, nullptr);
      m_id = other.m_id;
    }
    return *this;
  }
  ~HostHandle() { close(); }
  HostHandle(const HostHandle&) = delete;
  HostHandle& operator=(const HostHandle&) = delete;

  HostStatus close();
  bool is_open() const { return m_host != nullptr; }
  int id() const { return m_id; }

protected:
  // A directory of the host's own, never closed (k_here, k_paths).
  HostHandle(int id, std::nullptr_t) : m_id(id) {}

private:
  Host* m_host = nullptr;
  int m_id = -1;
};

class HostFile final : public HostHandle {
public:
  using HostHandle::HostHandle;
};

class HostDirectory final : public HostHandle {
public:
  using HostHandle::HostHandle;
  static constexpr int k_here_id = -2;
  static constexpr int k_paths_id = -3;
  static HostDirectory fixed(int id) { return HostDirectory(id, nullptr); }
};

// The working directory: names are entries of the directory itself (no
// slash, not "." or ".."), and no symbolic link is ever followed, so that
// nothing is read or written outside it.
inline const HostDirectory k_here = HostDirectory::fixed(HostDirectory::k_here_id);
// Wherever a path leads, as the user wrote it: names are paths, taken from
// the working directory when relative, and every symbolic link on the way is
// followed, the last one too (but by remove and rename, which act on the
// entry itself). A file with several links is not refused.
inline const HostDirectory k_paths = HostDirectory::fixed(HostDirectory::k_paths_id);

// How a file is opened. Every mode but read refuses an entry of a directory
// (not a path) that has more than one link.
enum class FileOpen {
  read,       // read only; the file must exist
  replace,    // write only; created, or emptied when it exists
  update,     // read and write; created when absent, content kept
  create_new, // read and write; created, and EEXIST when the name is taken
  append,     // read and write, every write at the end whatever its offset; it must exist
  append_new, // the same, created, and EEXIST when the name is taken
};

// How a directory is opened.
enum class DirectoryOpen {
  existing, // ENOENT when there is none
  create,   // made when absent
  look,     // existing, only to look at its entries: one it may not list will do
};

// What the process may do in a directory.
enum class Access {
  read,  // list it and open what it holds
  write, // create, remove and move its entries
};

// How a lock is taken (an advisory lock on what a handle holds, released when
// the handle closes; on the working directory, when the process ends).
enum class LockMode {
  // Alone: waits while another process holds any lock on it; EINTR when a
  // stop signal came while it waited.
  exclusive,
  // Beside other shared ones, and only now: EWOULDBLOCK while another
  // process holds it alone.
  shared_now,
};

// A line of the system log: its priority, as syslog names them.
enum class LogLevel { error, warning, notice, info, debug };

class Host {
public:
  virtual ~Host() = default;

  // ---- Files -------------------------------------------------------------------
  // Opens a plain file of the directory. Never follows a symbolic link but
  // through k_paths, never waits on a FIFO or device, refuses anything but a
  // plain file (the refusals above), and empties a file for replace only
  // once it is known to be a plain file that may be written.
  virtual HostResult<HostFile> open_file(const HostDirectory& at, const std::string& name,
                                         FileOpen mode) = 0;
  // Reads up to size bytes from offset; 0 bytes means the end. Standard
  // input is read in order, whatever the offset; EINTR when a stop signal
  // came while it waited for bytes to come.
  virtual HostResult<std::size_t> read_file(const HostFile& file, std::uint64_t offset,
                                            char* buffer, std::size_t size) = 0;
  // Writes all bytes at offset (at the end, for a file opened to append). On
  // failure, value holds how many bytes did reach the file before the error.
  virtual HostResult<std::size_t> write_file(const HostFile& file, std::uint64_t offset,
                                             std::string_view bytes) = 0;
  // What the handle holds, as it is now.
  virtual HostResult<FileInfo> file_info(const HostFile& file) = 0;
  // Cuts the file to size bytes.
  virtual HostStatus truncate_file(const HostFile& file, std::uint64_t size) = 0;
  // Makes what was written to the file, and its length, durable: they
  // survive a power cut.
  virtual HostStatus sync_file(const HostFile& file) = 0;
  // Locks what the handle holds, a file or a directory (see LockMode).
  virtual HostStatus lock(const HostHandle& handle, LockMode mode) = 0;

  // ---- Directories ---------------------------------------------------------------
  // Opens a directory of the directory at, never through a symbolic link but
  // by k_paths; the refusal for an entry of another kind (k_refused_file for
  // a plain file). A directory made is durable at once.
  virtual HostResult<HostDirectory> open_directory(const HostDirectory& at, const std::string& name,
                                                   DirectoryOpen mode) = 0;
  // Hands each entry of the directory except "." and ".." to each, in no set
  // order, with its name and kind (a link is a link, whatever it names);
  // nothing is kept, so a directory of any size costs no memory here. Ask
  // entry_info for the times, sizes and identities of the entries that need
  // them. Each may have seen some entries before an error.
  using EachEntry = std::function<void(const std::string& name, EntryKind kind)>;
  virtual HostStatus list_directory(const HostDirectory& directory, const EachEntry& each) = 0;
  // The entry itself, never what a link names but by k_paths; ENOENT when
  // there is none.
  virtual HostResult<FileInfo> entry_info(const HostDirectory& at, const std::string& name) = 0;
  // Whether the process may do this in the directory name of at ("." for at
  // itself): 0, or EACCES, EROFS (or the error of the look).
  virtual HostStatus check_access(const HostDirectory& at, const std::string& name,
                                  Access access) = 0;
  // Removes a plain file; refuses any other kind of entry.
  virtual HostStatus remove_file(const HostDirectory& at, const std::string& name) = 0;
  // Gives the plain file name of from the name new_name in to, never
  // replacing an entry: EEXIST when new_name is taken there, EXDEV when to
  // lies on another file system. Durable once a directory it changed is
  // synced.
  virtual HostStatus rename_file(const HostDirectory& from, const std::string& name,
                                 const HostDirectory& to, const std::string& new_name) = 0;
  // The same, but over a plain file or symbolic link that takes new_name
  // (never a directory): a file written whole under a name of its own takes
  // the place of the one a reader reads, which sees the one or the other,
  // never a part. EISDIR when new_name is a directory.
  virtual HostStatus replace_file(const HostDirectory& from, const std::string& name,
                                  const HostDirectory& to, const std::string& new_name) = 0;
  // Gives the entry name of from, whatever its kind (a link is moved, never
  // what it names), the name new_name in to, never replacing an entry, with
  // no look at it first: for a caller that looks at what new_name holds once
  // it is moved, and moves back what is not its own. EEXIST and EXDEV as for
  // rename_file.
  virtual HostStatus rename_entry(const HostDirectory& from, const std::string& name,
                                  const HostDirectory& to, const std::string& new_name) = 0;
  // Removes the entry, of any kind but a directory (k_refused_directory; a
  // link goes, never what it names), with no look at it first: for a name
  // the caller has just looked at and found its own plain file.
  virtual HostStatus remove_entry(const HostDirectory& at, const std::string& name) = 0;
  // Sets a plain file's modification time to now.
  virtual HostStatus touch_file(const HostDirectory& at, const std::string& name) = 0;
  // Makes the directory's changes (files created, removed, moved) durable.
  virtual HostStatus sync_directory(const HostDirectory& directory) = 0;
  // The directory itself (its owner included): ENOENT once it is removed,
  // and why not when it can no longer be read, or could not be opened.
  virtual HostResult<FileInfo> directory_info(const HostDirectory& directory) = 0;
  virtual HostResult<std::uint64_t> free_space(const HostDirectory& directory) = 0;
  // What path names once every link is followed, as an absolute path
  // without "." or ".."; ENOENT when it names nothing.
  virtual HostResult<std::string> real_path(const std::string& path) = 0;
  // The working directory's path.
  virtual std::string directory_path() = 0;
  // Makes path the working directory: an error only when it cannot be
  // entered. One that can be entered but not read is entered, as it is for
  // a process started in it; directory_info then says why it cannot be read.
  virtual HostStatus enter_directory(const std::string& path) = 0;

  // Begins to notice the entries that appear in the directory (moved in,
  // linked in, or closed after writing) and the files written in place.
  virtual HostStatus watch_directory(const HostDirectory& directory) = 0;
  // What appeared since the last call, after waiting at most timeout_ns for
  // something to (a stop signal ends the wait too). names holds the names
  // that appeared, as far as the host kept them (overflowed: some were
  // lost); writing, the names of files created to be written or written to
  // in place and not closed since, as far as the notices tell; changed,
  // that the directory's own entry changed (its rights, say: ask
  // directory_info); gone, that it was removed or moved.
  struct Appeared {
    std::vector<std::string> names;
    std::vector<std::string> writing;
    bool overflowed = false;
    bool changed = false;
    bool gone = false;
  };
  virtual HostResult<Appeared> wait_for_entries(std::int64_t timeout_ns) = 0;

  // ---- The process -----------------------------------------------------------------
  // A handle that reads standard input; closing it lets standard input be.
  virtual HostResult<HostFile> open_standard_input() = 0;
  virtual std::optional<std::string> environment(const std::string& name) = 0;
  // Starts program (found as given, no shell in between) with the arguments
  // and waits for it. ENOMEM when it could not start for want of memory.
  virtual HostStatus run_program(const std::string& program,
                                 const std::vector<std::string>& arguments) = 0;
  virtual void write_console(std::string_view text) = 0; // standard output
  virtual void write_error(std::string_view text) = 0;   // standard error
  // True when standard input and standard output are both terminals.
  virtual bool is_interactive() = 0;
  virtual void wait_for_key() = 0;
  // One line to the system log. False when there is no log to write to (no
  // system log socket): the line went nowhere.
  virtual bool log(LogLevel level, std::string_view text) = 0;
  // Lines of the system log, in their order, sent together where the log's
  // socket takes many in one call; false as for log (none went anywhere).
  struct LogLine {
    LogLevel level = LogLevel::info;
    std::string text;
  };
  virtual bool log_lines(const std::vector<LogLine>& lines) = 0;
  // Nanoseconds since the epoch.
  virtual std::int64_t now_ns() = 0;
  // The effective user the process runs as (0 is root).
  virtual std::uint32_t user_id() = 0;
  // The login name of the user with this id, when the system knows one.
  virtual std::optional<std::string> user_name(std::uint32_t id) = 0;
  // The stop signal (SIGTERM, SIGHUP) the process has received, or 0.
  virtual int stop_signal() = 0;
  // From now on the interrupt key (SIGINT) stops the process as SIGTERM
  // does, rather than being ignored.
  virtual void stop_on_interrupt() = 0;

private:
  friend class HostHandle;
  // Lets go of what the handle numbered id holds; it is let go even when an
  // error is returned.
  virtual HostStatus close_handle(int id) = 0;
};

inline HostStatus HostHandle::close() {
  if (m_host == nullptr) {
    return {};
  }
  return std::exchange(m_host, nullptr)->close_handle(m_id);
}

} // namespace zorvin
