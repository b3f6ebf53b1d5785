// The program's only view of the operating system.
//
// Everything a run needs from the machine (files of the working directory, the
// directory listing, starting the command interpreter, the console, the
// environment, the run lock and the stop signals) goes through this
// interface, so that tests can put a double in place of the real machine and
// make any operation fail, stop the run, or cut the power.
//
// Names are host names of entries of the working directory itself (no path);
// the DOS view of upper-case 8.3 names is built above this layer. Errors are
// errno values (0 for success), or one of the refusals below: the layer above
// turns them into the run's failures.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorvin {

template <typename T> struct HostResult {
  T value{};
  int error = 0;
  bool ok() const { return error == 0; }
};

// What an entry of the directory is. Only plain files are ever opened.
enum class EntryKind { file, directory, symlink, fifo, socket, device, other };

// The refusals: an open, a removal or a rename meets an entry that is not a
// plain file of the directory (the kind tells which), or a file to write that
// has more than one link and so may belong to someone else. Nothing is done
// to the entry. Beyond every errno value.
enum : int {
  k_refused_directory = 0x10000,
  k_refused_symlink,
  k_refused_fifo,
  k_refused_socket,
  k_refused_device,
  k_refused_other,
  k_refused_links,
  // A plain file where a directory of the program's must be (hold/).
  k_refused_file,
};

// The refusal for an entry of this kind (0 for a plain file).
int refusal_for(EntryKind kind);
// "is a symbolic link", "has more than one link", ...: what the refusal says
// of the entry; empty for an errno value.
std::string_view refusal_text(int error);

enum class HostOpen {
  read,       // read only; the file must exist
  replace,    // write only; created, or emptied when it exists
  update,     // read and write; created when absent, content kept
  create_new, // read and write; created, and EEXIST when the name is taken
};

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

// A line of the mail log: its priority, as syslog names them.
enum class LogLevel { error, warning, notice, info, debug };

// How a file outside the working directory is opened (--collect writes one,
// --submit reads one). A handle for writing also reads, every write goes to
// the end of the file, and it holds an exclusive lock on the file until it is
// closed (waiting while another handle holds it): two hand-overs into one
// file take turns.
enum class OutsideOpen {
  append,     // it must exist
  create_new, // created, and EEXIST when the name is taken
  read,       // read only, no lock; it must exist
};

class Host {
public:
  virtual ~Host() = default;

  // ---- Files of the working directory ------------------------------------------
  // Opens a plain file and returns a handle for the file operations. Never
  // follows a symbolic link, never waits on a FIFO or device, refuses an
  // entry that is not a plain file, and in every mode but read refuses a
  // file with more than one link (the refusals above). replace empties the
  // file only once it is known to be the program's to write.
  virtual HostResult<int> open_file(const std::string& name, HostOpen mode) = 0;
  // Reads up to size bytes at the file position; 0 bytes means the end.
  // EINTR when a stop signal came while it waited for bytes to come.
  virtual HostResult<std::size_t> read_file(int file, char* buffer, std::size_t size) = 0;
  // Writes all bytes at the file position. On failure, value holds how many
  // bytes did reach the file before the error.
  virtual HostResult<std::size_t> write_file(int file, const char* data, std::size_t size) = 0;
  virtual int seek_file(int file, std::uint64_t offset) = 0;
  // What the handle holds, as it is now.
  virtual HostResult<FileInfo> file_info(int file) = 0;
  // Cuts the file to size bytes; the file position is left unchanged.
  virtual int truncate_file(int file, std::uint64_t size) = 0;
  // Makes what was written to the file, and its length, durable: they
  // survive a power cut.
  virtual int sync_file(int file) = 0;
  // The handle is released even when an error is returned.
  virtual int close_file(int file) = 0;

  // ---- The directory ----------------------------------------------------------
  // The entry itself, never what a link names; ENOENT when there is none.
  virtual HostResult<FileInfo> entry_info(const std::string& name) = 0;
  // Removes a plain file; refuses any other kind of entry.
  virtual int remove_file(const std::string& name) = 0;
  // Sets a plain file's modification time to now.
  virtual int touch_file(const std::string& name) = 0;
  // Gives a plain file of the directory a new name there, never replacing
  // an entry: EEXIST when new_name is taken. Durable at the next
  // sync_directory.
  virtual int rename_file(const std::string& name, const std::string& new_name) = 0;
  // Moves a plain file into the subdirectory directory of the working
  // directory (created when absent) as held_name, and makes the move durable
  // there; EEXIST when that name is taken there, and a refusal when the
  // subdirectory's name is taken by an entry of another kind.
  virtual int hold_file(const std::string& name, const std::string& directory,
                        const std::string& held_name) = 0;
  // Whether the process may move files into the subdirectory name of the
  // working directory: 0, ENOENT when there is none, the refusal for an
  // entry of another kind (k_refused_file for a plain file), or EACCES.
  virtual int check_subdirectory(const std::string& name) = 0;

  // ---- A subdirectory of the working directory (hold/) -------------------------
  // Names are entries of the subdirectory itself. Each refuses a
  // subdirectory name that is taken by an entry of another kind
  // (k_refused_file for a plain file, the refusal for its kind otherwise).
  //
  // Hands each entry of the subdirectory but "." and ".." to each, with its
  // kind, size, times and identity (a link is a link); ENOENT when there is
  // no such subdirectory. Meant for a directory of a few files: every entry
  // is looked at.
  using EachInfo = std::function<void(const FileInfo& entry)>;
  virtual int list_subdirectory(const std::string& directory, const EachInfo& each) = 0;
  // Writes bytes as the whole of the plain file name there (the subdirectory
  // is made when absent, the file created or emptied first) and makes them
  // durable; its name is durable with the subdirectory's next change made
  // durable (a hold_file or a release_file).
  virtual int write_subdirectory_file(const std::string& directory, const std::string& name,
                                      std::string_view bytes) = 0;
  // Up to limit bytes of the plain file name there (more: E2BIG).
  virtual HostResult<std::string> read_subdirectory_file(const std::string& directory,
                                                         const std::string& name,
                                                         std::size_t limit) = 0;
  // Removes the plain file name there; not made durable.
  virtual int remove_subdirectory_file(const std::string& directory, const std::string& name) = 0;
  // Moves the plain file name of the subdirectory back into the working
  // directory as new_name, never replacing an entry (EEXIST when new_name is
  // taken), and makes the move durable in both.
  virtual int release_file(const std::string& directory, const std::string& name,
                           const std::string& new_name) = 0;
  // Makes the directory's changes (files created, removed, moved) durable.
  virtual int sync_directory() = 0;
  // Hands each entry of the working directory except "." and ".." to each,
  // in no set order, with its name and kind (a link is a link, whatever it
  // names); nothing is kept, so a directory of any size costs no memory here.
  // Ask entry_info for the times, sizes and identities of the few entries
  // that need them. 0 or the errno value; each may have seen some entries
  // before an error.
  using EachEntry = std::function<void(const std::string& name, EntryKind kind)>;
  virtual int list_directory(const EachEntry& each) = 0;
  virtual HostResult<std::uint64_t> free_space() = 0;
  // The working directory itself: its path, and its entry (owner included).
  virtual std::string directory_path() = 0;
  virtual HostResult<FileInfo> directory_info() = 0;
  // Makes directory the working directory: 0 or the errno value.
  virtual int enter_directory(const std::string& directory) = 0;

  // ---- Waiting for requests to arrive (--watch) ---------------------------------
  // Begins to notice the entries that appear in the working directory: moved
  // in, or closed after writing. 0 or the errno value.
  virtual int watch_directory() = 0;
  // What appeared since the last call, after waiting at most timeout_ns for
  // something to (a stop signal ends the wait too). names holds the names
  // that appeared, as far as the host kept them (overflowed: some were
  // lost); changed, that the working directory's own entry changed (its
  // rights, say: ask directory_info); gone, that it was removed or moved.
  struct Appeared {
    std::vector<std::string> names;
    bool overflowed = false;
    bool changed = false;
    bool gone = false;
  };
  virtual HostResult<Appeared> wait_for_entries(std::int64_t timeout_ns) = 0;

  // ---- The one file outside it: where --collect hands MAIL.IN over --------------
  // The entry at path (following links, as the operator named it); ENOENT
  // when there is none.
  virtual HostResult<FileInfo> outside_info(const std::string& path) = 0;
  // Opens a plain file outside the working directory; never waits on a FIFO
  // or device and refuses anything but a plain file. The handle serves the
  // file operations above.
  virtual HostResult<int> open_outside(const std::string& path, OutsideOpen mode) = 0;
  // Moves a plain file of the working directory to path, which must not
  // exist (EEXIST); EXDEV when path is on another file system. Flushes both
  // directories.
  virtual int move_outside(const std::string& name, const std::string& path) = 0;
  // Makes the changes to the directory that holds path durable.
  virtual int sync_outside_directory(const std::string& path) = 0;
  // The directory the file at path lies in: the one that holds what path
  // names once every link is followed, or, when path names nothing yet, the
  // one that would hold it. k_refused_symlink when path is a symbolic link
  // that names nothing.
  virtual HostResult<FileInfo> outside_directory_info(const std::string& path) = 0;

  // ---- The process --------------------------------------------------------------
  virtual std::optional<std::string> environment(const std::string& name) = 0;
  // A handle for the file operations that reads standard input (read_file,
  // close_file; close_file lets standard input itself be).
  virtual HostResult<int> open_standard_input() = 0;
  // Starts program (found as given, no shell in between) with the arguments
  // and waits for it. ENOMEM when it could not start for want of memory.
  virtual int run_program(const std::string& program,
                          const std::vector<std::string>& arguments) = 0;
  virtual void write_console(std::string_view text) = 0; // standard output
  virtual void write_error(std::string_view text) = 0;   // standard error
  // True when standard input and standard output are both terminals.
  virtual bool is_interactive() = 0;
  virtual void wait_for_key() = 0;
  // One line to the mail log. False when there is no mail log to write to
  // (no system log socket): the line went nowhere.
  virtual bool log(LogLevel level, std::string_view text) = 0;
  // Nanoseconds since the epoch.
  virtual std::int64_t now_ns() = 0;
  // The effective user the process runs as (0 is root).
  virtual std::uint32_t user_id() = 0;
  // The login name of the user with this id, when the system knows one.
  virtual std::optional<std::string> user_name(std::uint32_t id) = 0;
  // The stop signal (SIGTERM, SIGHUP) the process has received, or 0.
  virtual int stop_signal() = 0;
  // From now on the interrupt key (SIGINT) stops the process as SIGTERM
  // does, rather than being ignored: for the modes that serve until stopped.
  virtual void stop_on_interrupt() = 0;

  // Keeps other runs out of the working directory until the process ends,
  // by a lock on the file name of the directory (created when absent); waits
  // while another run holds it. Returns 0, a refusal when the lock file is
  // not a plain file of the directory, EINTR when a stop signal came while
  // it waited, or another errno value when the lock cannot be had.
  virtual int hold_run_lock(const std::string& name) = 0;
  // Takes the lock only when no run holds it: 0, EWOULDBLOCK while a run
  // holds it, or the errors of hold_run_lock. The lock file is never
  // created: ENOENT when there is none, so that nothing runs yet.
  virtual int try_run_lock(const std::string& name) = 0;
  // Lets the run lock go, when this process holds it.
  virtual void release_run_lock() = 0;
};

} // namespace zorvin
