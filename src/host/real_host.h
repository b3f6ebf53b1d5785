// The host on a POSIX system: the working directory is the process's current
// directory, the console is standard output.
#pragma once

#include "host/host.h"

namespace zorvin {

class RealHost final : public Host {
public:
  // Ignores the interrupt key (SIGINT), SIGXFSZ (so a file-size limit shows as
  // a full disk) and SIGPIPE (so a closed console cannot stop a run mid-way).
  RealHost();
  // Writes out the console output still gathered.
  ~RealHost() override;
  RealHost(const RealHost&) = delete;
  RealHost& operator=(const RealHost&) = delete;

  HostResult<int> open_file(const std::string& name, HostOpen mode) override;
  HostResult<std::size_t> read_file(int file, char* buffer, std::size_t size) override;
  HostResult<std::size_t> write_file(int file, const char* data, std::size_t size) override;
  int seek_file(int file, std::uint64_t offset) override;
  HostResult<std::uint64_t> file_size(int file) override;
  int truncate_file(int file, std::uint64_t size) override;
  int close_file(int file) override;
  HostResult<HostEntry> entry_info(const std::string& name) override;
  int remove_file(const std::string& name) override;
  HostResult<std::vector<HostEntry>> list_directory() override;
  HostResult<std::uint64_t> free_space() override;
  std::optional<std::string> environment(const std::string& name) override;
  int run_program(const std::string& program, const std::vector<std::string>& arguments) override;
  void write_console(std::string_view text) override;
  void write_error(std::string_view text) override;
  bool is_interactive() override;
  void wait_for_key() override;
  void hold_run_lock() override;

private:
  void flush_console();

  int m_lock_fd = -1;
  // Console output is gathered and written in large pieces: a long list can
  // make a line for every member.
  std::string m_console;
};

} // namespace zorvin
