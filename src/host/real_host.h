// The host on a POSIX system: the working directory is the process's current
// directory, the console is standard output, the mail log is syslog.
#pragma once

#include "host/host.h"

#include <sys/stat.h>

namespace zorvin {

class RealHost final : public Host {
public:
  // Ignores the interrupt key (SIGINT), SIGXFSZ (so a file-size limit shows as
  // a full disk) and SIGPIPE (so a closed console cannot stop a run mid-way);
  // notes SIGTERM and SIGHUP for stop_signal. Sets aside a little memory that
  // is given back the moment memory runs out, so that the failure can still
  // be reported and cleaned up after.
  RealHost();
  // Writes out the console output still gathered.
  ~RealHost() override;
  RealHost(const RealHost&) = delete;
  RealHost& operator=(const RealHost&) = delete;

  // 0 when the memory set aside could be had, else ENOMEM. (A working
  // directory that cannot be opened is told by directory_info.)
  int start_error() const { return m_start_error; }

  HostResult<int> open_file(const std::string& name, HostOpen mode) override;
  HostResult<std::size_t> read_file(int file, char* buffer, std::size_t size) override;
  HostResult<std::size_t> write_file(int file, const char* data, std::size_t size) override;
  int seek_file(int file, std::uint64_t offset) override;
  HostResult<FileInfo> file_info(int file) override;
  int truncate_file(int file, std::uint64_t size) override;
  int sync_file(int file) override;
  int close_file(int file) override;
  HostResult<FileInfo> entry_info(const std::string& name) override;
  int remove_file(const std::string& name) override;
  int touch_file(const std::string& name) override;
  int rename_file(const std::string& name, const std::string& new_name) override;
  int hold_file(const std::string& name, const std::string& directory,
                const std::string& held_name) override;
  int check_subdirectory(const std::string& name) override;
  int list_subdirectory(const std::string& directory, const EachInfo& each) override;
  int write_subdirectory_file(const std::string& directory, const std::string& name,
                              std::string_view bytes) override;
  HostResult<std::string> read_subdirectory_file(const std::string& directory,
                                                 const std::string& name,
                                                 std::size_t limit) override;
  int remove_subdirectory_file(const std::string& directory, const std::string& name) override;
  int release_file(const std::string& directory, const std::string& name,
                   const std::string& new_name) override;
  int sync_directory() override;
  int list_directory(const EachEntry& each) override;
  HostResult<std::uint64_t> free_space() override;
  std::string directory_path() override;
  HostResult<FileInfo> directory_info() override;
  int enter_directory(const std::string& directory) override;
  HostResult<FileInfo> outside_info(const std::string& path) override;
  HostResult<int> open_outside(const std::string& path, OutsideOpen mode) override;
  int move_outside(const std::string& name, const std::string& path) override;
  int sync_outside_directory(const std::string& path) override;
  HostResult<FileInfo> outside_directory_info(const std::string& path) override;
  int watch_directory() override;
  HostResult<Appeared> wait_for_entries(std::int64_t timeout_ns) override;
  std::optional<std::string> environment(const std::string& name) override;
  HostResult<int> open_standard_input() override;
  int run_program(const std::string& program, const std::vector<std::string>& arguments) override;
  void write_console(std::string_view text) override;
  void write_error(std::string_view text) override;
  bool is_interactive() override;
  void wait_for_key() override;
  bool log(LogLevel level, std::string_view text) override;
  std::int64_t now_ns() override;
  std::uint32_t user_id() override;
  std::optional<std::string> user_name(std::uint32_t id) override;
  int stop_signal() override;
  void stop_on_interrupt() override;
  int hold_run_lock(const std::string& name) override;
  int try_run_lock(const std::string& name) override;
  void release_run_lock() override;

private:
  void flush_console();
  // The plain file name, or the refusal or errno value that forbids its use.
  int check_plain(const std::string& name, bool to_write);
  int open_lock(const std::string& name, bool create);
  // A descriptor of the subdirectory, made when create and absent; or the
  // refusal or errno value, negated.
  int open_subdirectory(const std::string& directory, bool create);

  int m_directory = -1; // the working directory, which every name is relative to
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
  int m_lock_fd = -1;
  int m_watch_fd = -1; // inotify, once watch_directory is asked for
  bool m_log_open = false;
  bool m_log_socket = false; // the system log's socket was there when the log was opened
  // Console output is gathered and written in large pieces: a long list can
  // make a line for every member.
  std::string m_console;
};

} // namespace zorvin
