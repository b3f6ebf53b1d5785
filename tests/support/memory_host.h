// A host held in memory, for tests: one tree of directories and their
// entries (the working directory /spool, its subdirectories such as hold/,
// and the directories outside it, each made the first time a path names it),
// every operation counted and logged, and any chosen operation made to fail
// with any errno value, deliver a stop signal, kill the process or cut the
// power.
//
// Durability is modelled as a disk would have it: bytes written to a file
// since its last sync_file, and entries created, removed or moved since the
// last sync_directory of their directory, are volatile (a move between two
// directories is one change of both, durable at a flush of either, as a
// journalled file system has it, or, as btrfs's log allows, two halves, each
// durable at its own directory's flush; a directory made is durable at
// once). A power cut drops them (or, torn, keeps a prefix of each file's
// unflushed bytes; or keeps each file's length as it stands, with the
// unflushed bytes as the disk had them and NUL beyond, as a file system that
// commits a file's size before its data does); a kill drops only the
// process, and the files stay as they are. The file systems may come back
// under other device numbers, as after a reboot.
#pragma once

#include "host/host.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace zorvin::testing {

// The host operations, as they are counted, logged and faulted; each is
// logged as its name and the file or directory it works on (a name of the
// working directory as it is, one of a directory in it as "hold/NAME", a
// path as it was given; the working directory itself as nothing).
enum class HostOp {
  open,
  read,
  write,
  fstat,
  truncate,
  sync,
  lock,
  close,
  open_directory,
  list,
  info,
  access,
  remove,
  rename,
  touch,
  sync_directory,
  free,
  real_path,
  watch,
  wait,
  program,
  input,
  user,
};

// The operation's name in the log: "open", "read", ...
std::string_view op_name(HostOp op);

// Thrown by the host, out of the run, when the power is cut or the process
// is killed: nothing of the run's own code sees it.
struct PowerCut {};
struct Killed {};

class MemoryHost final : public Host {
public:
  struct Fault {
    // Fails the operation with this 1-based count (0: use op and name).
    std::uint64_t at = 0;
    // Otherwise every operation op on this name (empty: any) fails.
    HostOp op = HostOp::open;
    std::string name;
    int error = 0;
    // A failing write still stores this many bytes first.
    std::size_t partial = 0;
  };

  enum class Cut {
    clean, // every unflushed byte and entry change is lost
    torn,  // each file keeps a prefix of its unflushed bytes
    // Each file keeps its length as it stands (grown or cut), its bytes as
    // of its last flush and NUL beyond them: the size reached the disk
    // before the data, as ext4's delayed allocation allows.
    sizes_first,
  };
  // When the file systems get new device numbers (st_dev), as a disk found
  // in another order, a loop or dm minor, or a btrfs mount does.
  enum class DeviceNumbers {
    kept,
    new_at_power_cut,
    new_at_every_restart,
  };

  MemoryHost();

  // ---- Entries of the working directory (all durable as they are put) -------
  void put(const std::string& name, std::string bytes, std::int64_t mtime_s = 1'700'000'000);
  void make_directory(const std::string& name);
  // An entry of another kind than a plain file: a link, a FIFO, ...
  void put_entry(const std::string& name, EntryKind kind);
  // Another process appends to a file (its times change, as a write's do).
  void append(const std::string& name, std::string_view bytes);
  // A second name for an existing file (a hard link).
  void link(const std::string& existing, const std::string& name);
  // The user that owns the file (every file put or made is the run's user's
  // until then): only its owner may set its time, as touch_file does.
  void set_owner(const std::string& name, std::uint32_t owner);
  // Another process creates a file in place and holds it open for writing
  // (with what it wrote so far), or closes it: a watch hears of both.
  void begin_writing(const std::string& name, std::string bytes);
  void end_writing(const std::string& name, std::string_view rest);
  // The next file made takes this inode number, as a file system that hands
  // a removed file's number to the next file does.
  void reuse_inode(std::uint64_t inode) { m_reused_inode = inode; }
  // The inode number of the file under name, 0 when there is none.
  std::uint64_t inode_of(const std::string& name) const;
  bool exists(const std::string& name) const;
  // The kind of entry under name, if any, seen from outside the run (not
  // counted or faulted as the run's operations are).
  std::optional<EntryKind> entry_kind(const std::string& name) const;
  std::string bytes(const std::string& name) const;
  std::optional<std::int64_t> mtime_s(const std::string& name) const;
  // The plain file names in byte order.
  std::vector<std::string> names() const;
  // The held files ("hold/NAME"), in byte order, and their bytes; held()
  // leaves out hidden names (the notes beside the held files), which
  // held_notes() lists.
  std::vector<std::string> held() const { return held_entries(false); }
  std::vector<std::string> held_notes() const { return held_entries(true); }
  std::string held_bytes(const std::string& held_name) const;
  // A file put into the hold directory as the operator would, durable.
  void put_held(const std::string& held_name, std::string bytes,
                std::int64_t mtime_s = 1'700'000'000);
  // The run may not make the hold directory, nor create, remove or move
  // entries in it (EACCES).
  void set_hold_writable(bool writable);
  // Writes beyond this many bytes in all fail with ENOSPC.
  void set_capacity(std::uint64_t bytes) { m_capacity = bytes; }
  void set_device_numbers(DeviceNumbers numbers) { m_device_numbers = numbers; }
  // A move between two directories is two halves, the new name and the old
  // name's removal, each durable at a flush of its own directory (btrfs's
  // log): cut between the two flushes, the file has both names.
  void set_rename_halves(bool halves) { m_rename_halves = halves; }
  // A file's flush makes its own names durable with its bytes, and no other
  // entry of its directory (btrfs's log of the file flushed): cut after it,
  // a new file's name may be on the disk while a name made before it is not.
  void set_names_at_file_flush(bool names) { m_names_at_file_flush = names; }
  // The device number of the working directory's file system now.
  std::uint64_t spool_device() const;

  // ---- Faults and events ----------------------------------------------------------
  void add_fault(Fault fault) {
    m_faults.push_back(std::move(fault));
    m_fired.push_back(0);
  }
  // The faults that have not made any operation fail: a fault that never
  // fires tests nothing.
  std::vector<Fault> unfired_faults() const;
  // Another process acts just before the operation with this count (writes
  // to a request, say); the action sees the host as it stands.
  void at_operation(std::uint64_t count, std::function<void(MemoryHost&)> action) {
    m_actions[count] = std::move(action);
  }
  // The stop signal arrives during the operation with this count.
  void stop_at(std::uint64_t count, int signal) { m_stop_at = {count, signal}; }
  // The power goes (or the process is killed) after the operation with this
  // count: the next operation throws PowerCut (Killed), and every one after
  // it fails until restart. A close changes nothing the disk keeps and may
  // run in a destructor: the cut waits for the operation after it.
  void cut_power_after(std::uint64_t count, Cut cut) { m_cut = {count, cut, false}; }
  void kill_after(std::uint64_t count) { m_cut = {count, Cut::clean, true}; }
  // The power goes now, between two runs.
  void cut_power_now(Cut cut) {
    m_down = true;
    m_cut_was_power = true;
    m_cut_kind = cut;
  }
  bool is_down() const { return m_down; }
  // Starts the machine (or the next process) again: the run's handles are
  // gone and, after a power cut, the files are as the disk kept them.
  void restart();

  void set_environment(const std::string& name, const std::string& value) {
    m_environment[name] = value;
  }
  // Called for run_program; returns the errno value to report.
  std::function<int(MemoryHost&, const std::string&, const std::vector<std::string>&)> on_program;
  // Whether standard input and output count as a terminal; the keys the run
  // waited for.
  void set_interactive(bool interactive) { m_interactive = interactive; }
  int keys_waited() const { return m_keys_waited; }
  // What standard input holds.
  void set_standard_input(std::string bytes) { m_input = std::move(bytes); }
  // Whether the system log's socket is there (log says so).
  void set_log_socket(bool there) { m_log_socket = there; }
  // The login name of a user id (none known but those set).
  void set_user_name(std::uint32_t id, const std::string& name) { m_user_names[id] = name; }
  // Sets the clock, in seconds since the epoch: every change advances it by
  // a second.
  void set_clock(std::int64_t seconds) { m_clock_s = seconds; }
  // Another process holds the run lock (made its lock file, if need be, and
  // holds it): a lock taken shared and at once is refused (EWOULDBLOCK).
  void set_lock_held_elsewhere(bool held);
  // The user the run is, and the one who owns the working directory.
  void set_users(std::uint32_t user, std::uint32_t directory_owner) {
    m_user = user;
    m_directory_owner = directory_owner;
  }
  // Files outside the working directory, by path (where --collect hands
  // MAIL.IN over); a path under "/other/" is on another file system, and a
  // relative path or one under "/spool/" lies in the working directory.
  // Durable as they are put.
  void put_outside(const std::string& path, std::string bytes);
  // Another process appends to a file outside and flushes it: the file
  // keeps its identity, as an append does.
  void append_outside(const std::string& path, std::string_view bytes);
  bool exists_outside(const std::string& path) const { return file_at(path) != nullptr; }
  std::string outside_bytes(const std::string& path) const { return bytes(path); }
  // The names of the entries of a directory outside (absolute path), in
  // byte order; none when there is no such directory.
  std::vector<std::string> outside_names(const std::string& directory) const;
  const std::string& entered_directory() const { return m_entered; }

  // ---- What the run did -------------------------------------------------------------
  std::uint64_t operation_count() const { return m_count; }
  // The count of the last operation but the closes the run ends with: a
  // kill or cut planned after it comes after the run's end.
  std::uint64_t last_working_operation() const;
  const std::vector<std::string>& log() const { return m_log; }
  // The entries the run created (files made by an open or a rename, and
  // directories made), in the order it made them, as the log names them.
  const std::vector<std::string>& created() const { return m_created; }
  // The size of each write, by the count of its operation.
  const std::map<std::uint64_t, std::size_t>& write_sizes() const { return m_write_sizes; }
  const std::string& console() const { return m_console; }
  // Forgets what standard output got so far, for the next command's.
  void clear_console() { m_console.clear(); }
  const std::string& errors() const { return m_errors; }
  const std::vector<std::string>& mail_log() const { return m_mail_log; }
  // How many times lines were sent to the log together (log_lines).
  std::size_t log_batches() const { return m_log_batches; }
  // Handles still open: a run must release every handle it took.
  std::size_t open_handles() const { return m_handles.size(); }
  // The working directory is removed (a watch sees it gone).
  void remove_directory() { m_gone = true; }

  // ---- Host ------------------------------------------------------------------------
  HostResult<HostFile> open_file(const HostDirectory& at, const std::string& name,
                                 FileOpen mode) override;
  HostResult<std::size_t> read_file(const HostFile& file, std::uint64_t offset, char* buffer,
                                    std::size_t size) override;
  HostResult<std::size_t> write_file(const HostFile& file, std::uint64_t offset,
                                     std::string_view bytes) override;
  HostResult<FileInfo> file_info(const HostFile& file) override;
  HostStatus truncate_file(const HostFile& file, std::uint64_t size) override;
  HostStatus sync_file(const HostFile& file) override;
  HostStatus lock(const HostHandle& handle, LockMode mode) override;
  HostResult<HostDirectory> open_directory(const HostDirectory& at, const std::string& name,
                                           DirectoryOpen mode) override;
  HostStatus list_directory(const HostDirectory& directory, const EachEntry& each) override;
  HostResult<FileInfo> entry_info(const HostDirectory& at, const std::string& name) override;
  HostStatus check_access(const HostDirectory& at, const std::string& name, Access access) override;
  HostStatus remove_file(const HostDirectory& at, const std::string& name) override;
  HostStatus rename_file(const HostDirectory& from, const std::string& name,
                         const HostDirectory& to, const std::string& new_name) override;
  HostStatus replace_file(const HostDirectory& from, const std::string& name,
                          const HostDirectory& to, const std::string& new_name) override;
  HostStatus rename_entry(const HostDirectory& from, const std::string& name,
                          const HostDirectory& to, const std::string& new_name) override;
  HostStatus remove_entry(const HostDirectory& at, const std::string& name) override;
  HostStatus touch_file(const HostDirectory& at, const std::string& name) override;
  HostStatus sync_directory(const HostDirectory& directory) override;
  HostResult<FileInfo> directory_info(const HostDirectory& directory) override;
  HostResult<std::uint64_t> free_space(const HostDirectory& directory) override;
  HostResult<std::string> real_path(const std::string& path) override;
  std::string directory_path() override { return "/spool"; }
  HostStatus enter_directory(const std::string& path) override;
  HostStatus watch_directory(const HostDirectory& directory) override;
  // Returns at once: the names put or moved in since the last call; with
  // none, the clock moves on by the timeout, as if it had passed.
  HostResult<Appeared> wait_for_entries(std::int64_t timeout_ns) override;
  HostResult<HostFile> open_standard_input() override;
  std::optional<std::string> environment(const std::string& name) override;
  HostStatus run_program(const std::string& program,
                         const std::vector<std::string>& arguments) override;
  void write_console(std::string_view text) override { m_console.append(text); }
  void write_error(std::string_view text) override { m_errors.append(text); }
  bool is_interactive() override { return m_interactive; }
  void wait_for_key() override { ++m_keys_waited; }
  bool log(LogLevel level, std::string_view text) override;
  bool log_lines(const std::vector<LogLine>& lines) override;
  // The clock's second, and a nanosecond count that tells calls within it
  // apart, as a real clock's would.
  std::int64_t now_ns() override { return m_clock_s * 1'000'000'000 + (m_ticks++ % 1000); }
  std::uint32_t user_id() override { return m_user; }
  std::optional<std::string> user_name(std::uint32_t id) override;
  int stop_signal() override { return m_stop_signal; }
  void stop_on_interrupt() override {}

private:
  HostStatus close_handle(int id) override;

  struct File {
    std::string bytes;
    std::string durable; // the bytes as the disk has them
    std::int64_t mtime_s = 0;
    std::int64_t ctime_s = 0;
    std::uint64_t inode = 0;
    std::optional<std::uint32_t> owner; // none: the run's user
  };
  struct Directory;
  struct Entry {
    EntryKind kind = EntryKind::file;
    std::shared_ptr<File> file;     // a plain file's
    Directory* directory = nullptr; // a directory's
  };
  using Entries = std::map<std::string, Entry>;
  struct Directory {
    std::string path; // absolute: "/spool", "/spool/hold", "/out"
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool writable = true;
    Entries entries;
    Entries durable; // the entries as the disk has them
  };
  // A file moved from one directory to another since neither was flushed.
  struct Move {
    Directory* from;
    std::string name;
    Directory* to;
    std::string new_name;
    std::shared_ptr<File> file;
  };
  struct Handle {
    std::shared_ptr<File> file;     // a file's
    Directory* directory = nullptr; // a directory's
    std::string name;               // as the log shows it
    FileOpen mode = FileOpen::read;
    std::uint64_t device = 0; // the file's, as it was opened
  };
  // Where a name given with a directory leads.
  struct Place {
    Directory* directory = nullptr; // none: the path leads nowhere (ENOENT)
    std::string name;               // the entry's name in it
    std::string shown;              // as the log shows it
    bool by_path = false;
    int error = 0; // EINVAL: not a name of an entry
  };
  struct Planned {
    std::uint64_t after;
    Cut cut;
    bool kill;
  };

  // Counts and logs the operation, delivers a planned event; the matching
  // fault, if any.
  const Fault* begin(HostOp op, const std::string& name);
  // The same for an operation on where: the fault's error, or where's own.
  int begin_at(HostOp op, const Place& where);
  // The same for one on an open file: its handle, or the error (EBADF).
  HostResult<const Handle*> begin_file(HostOp op, const HostFile& file);
  std::shared_ptr<File> new_file(std::string bytes, std::int64_t mtime_s);
  Directory& make_subdirectory(Directory& parent, const std::string& name);
  // The plain file at a path (relative: in the working directory), if any;
  // one put there, durable.
  const File* file_at(const std::string& path) const;
  File& put_file(const std::string& path, std::string bytes, std::int64_t mtime_s);
  std::vector<std::string> held_entries(bool notes) const;
  // remove_file, or remove_entry (no look first) when any_kind is set.
  HostStatus remove_at(const HostDirectory& at, const std::string& name, bool any_kind);
  // rename_file, or replace_file when replace is set; rename_entry, with no
  // look first, when any_kind is.
  HostStatus move_file(const HostDirectory& from, const std::string& name, const HostDirectory& to,
                       const std::string& new_name, bool replace, bool any_kind = false);
  // The directory at an absolute path, when there is one; a directory just
  // below the root is made the first time a path names it.
  Directory* find_directory(const std::string& path);
  const Directory* find_directory(const std::string& path) const;
  Directory* directory_of(const HostDirectory& directory);
  Place place(const HostDirectory& at, const std::string& name);
  Entry* entry_at(const Place& where);
  // Counts and logs op on the entry, and gives it when it is a plain file:
  // otherwise the fault, EINVAL, ENOENT or the refusal for its kind.
  HostResult<Entry*> plain_file_at(HostOp op, const Place& where);
  Directory* hold_directory() const;
  const Handle* handle_of(int id) const;
  std::uint64_t used_bytes() const;
  std::uint64_t links_of(const std::shared_ptr<File>& file) const;
  FileInfo info_of(const std::string& name, const File& file, std::uint64_t device) const;
  FileInfo info_of_directory(const std::string& name, const Directory& directory) const;
  void changed(File& file) { file.mtime_s = file.ctime_s = m_clock_s++; }
  // The device number of the file system a directory at this path is on.
  std::uint64_t device_for(const std::string& path) const;
  // What the disk kept of a file at a power cut.
  void keep_at_power_cut(File& file) const;

  std::vector<std::unique_ptr<Directory>> m_directories; // every one made
  Directory* m_root = nullptr;
  Directory* m_spool = nullptr;
  std::vector<Move> m_moves;
  std::map<int, Handle> m_handles;
  int m_next_handle = 3;
  std::uint64_t m_next_inode = 100;
  std::uint64_t m_next_directory_inode = 1'000'000;
  std::optional<std::uint64_t> m_reused_inode;
  std::vector<Fault> m_faults;
  std::vector<std::uint64_t> m_fired; // for each fault, how often it fired
  std::map<std::uint64_t, std::function<void(MemoryHost&)>> m_actions;
  std::optional<std::pair<std::uint64_t, int>> m_stop_at;
  std::optional<Planned> m_cut;
  bool m_down = false;
  bool m_cut_was_power = false;
  Cut m_cut_kind = Cut::clean;
  DeviceNumbers m_device_numbers = DeviceNumbers::kept;
  std::uint64_t m_device_base = 1; // the working directory's; the other file system's is next
  bool m_rename_halves = false;
  bool m_names_at_file_flush = false;
  int m_stop_signal = 0;
  std::map<std::string, std::string> m_environment;
  std::optional<std::uint64_t> m_capacity;
  std::uint64_t m_count = 0;
  std::vector<std::string> m_log;
  std::vector<std::string> m_created;
  std::vector<std::string> m_writing;
  std::map<std::uint64_t, std::size_t> m_write_sizes;
  std::string m_console;
  std::string m_errors;
  std::vector<std::string> m_mail_log;
  std::size_t m_log_batches = 0;
  bool m_interactive = false;
  int m_keys_waited = 0;
  std::shared_ptr<File> m_locked_elsewhere;
  bool m_hold_writable = true;
  bool m_watching = false;
  bool m_gone = false;
  std::vector<std::string> m_appeared;
  std::uint32_t m_user = 1000;
  std::uint32_t m_directory_owner = 1000;
  std::string m_entered;
  std::string m_input;
  bool m_log_socket = true;
  std::map<std::uint32_t, std::string> m_user_names;
  std::int64_t m_clock_s = 1'800'000'000;
  std::int64_t m_ticks = 0;
};

} // namespace zorvin::testing
