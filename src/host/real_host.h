// The host on a POSIX system: the working directory is the process's current
// directory, the console is standard output, the system log is syslog.
#pragma once

#include "host/host.h"

#include <map>
#include <string>

#include <sys/stat.h>

namespace zorvin {

class RealHost final : public Host {
public:
  // Ignores the interrupt key (SIGINT), SIGXFSZ (so a file-size limit shows as
  // a full disk) and SIGPIPE (so a closed console cannot stop the process
  // mid-way); notes SIGTERM and SIGHUP for stop_signal. Sets aside a little
  // memory that is given back the moment memory runs out, so that the
  // failure can still be reported and cleaned up after.
  RealHost();
  // Writes out the console output still gathered.
  ~RealHost() override;
  RealHost(const RealHost&) = delete;
  RealHost& operator=(const RealHost&) = delete;

  // 0 when the memory set aside could be had, else ENOMEM. (A working
  // directory that cannot be opened is told by directory_info.)
  int start_error() const { return m_start_error; }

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
  std::string directory_path() override;
  HostStatus enter_directory(const std::string& path) override;
  HostStatus watch_directory(const HostDirectory& directory) override;
  HostResult<Appeared> wait_for_entries(std::int64_t timeout_ns) override;
  HostResult<HostFile> open_standard_input() override;
  std::optional<std::string> environment(const std::string& name) override;
  HostStatus run_program(const std::string& program,
                         const std::vector<std::string>& arguments) override;
  void write_console(std::string_view text) override;
  void write_error(std::string_view text) override;
  bool is_interactive() override;
  void wait_for_key() override;
  bool log(LogLevel level, std::string_view text) override;
  bool log_lines(const std::vector<LogLine>& lines) override;
  std::int64_t now_ns() override;
  std::uint32_t user_id() override;
  std::optional<std::string> user_name(std::uint32_t id) override;
  int stop_signal() override;
  void stop_on_interrupt() override;

private:
  HostStatus close_handle(int id) override;

  // The descriptor a directory's names are taken from (AT_FDCWD for paths).
  int descriptor_of(const HostDirectory& directory) const;
  // 0 for a plain file name of the directory at, or the refusal or errno
  // value that forbids its use.
  int check_plain(const HostDirectory& at, const std::string& name, bool to_write);
  // Moves a plain file, with renameat2's flags (RENAME_NOREPLACE, or none to
  // replace).
  HostStatus move_plain(const HostDirectory& from, const std::string& name, const HostDirectory& to,
                        const std::string& new_name, unsigned flags);
  HostResult<HostFile> open_path(const std::string& path, FileOpen mode);
  // The file just opened as fd, once it is known to be one that may be used
  // so (emptied for replace): its handle, or the refusal.
  HostResult<HostFile> take_opened(int fd, FileOpen mode, bool to_write);
  void flush_console();

  int m_directory = -1; // the working directory, which every entry is relative to
  int m_start_error = 0;
  int m_directory_error = 0; // why the working directory could not be opened
  // What fstat said of the file opened last, until anything is done to it:
  // the caller's first question about it costs no second fstat.
  int m_fresh_fd = -1;
  struct stat m_fresh_stat {};
  void forget_fresh(int file) {
    if (file == m_fresh_fd) {
      m_fresh_fd = -1;
    }
  }
  int m_input_fd = -1;   // standard input, read in order
  int m_watch_fd = -1;   // inotify, once watch_directory is asked for
  int m_watched_fd = -1; // the directory it watches
  // The files of the watched directory open now, as the notices tell:
  // opens not yet closed, and whether one wrote to it (or made it).
  struct Opened {
    int opens = 0;
    bool written = false;
  };
  std::map<std::string, Opened> m_opened;
  bool m_log_open = false;
  bool m_log_socket = false; // the system log's socket was there when the log was opened
  // A socket of the system log of the host's own, for lines sent together
  // (-1 until one is needed, -2 once one could not be had).
  int m_log_batch_fd = -1;
  int m_pid = 0;
  // Console output is gathered and written in large pieces: a long list can
  // make a line for every member.
  std::string m_console;
};

} // namespace zorvin
