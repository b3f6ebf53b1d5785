// A host held in memory, for tests: files are name-to-bytes, every operation
// is counted and logged, and any chosen operation can be made to fail with any
// errno value.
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

// The host operations, as they are counted, logged and faulted.
enum class HostOp {
  open,
  read,
  write,
  seek,
  size,
  truncate,
  close,
  info,
  remove,
  list,
  free,
  program
};

// The operation's name in the log: "open", "read", ...
std::string_view op_name(HostOp op);

class MemoryHost final : public Host {
public:
  struct Fault {
    // Fails the operation with this 1-based count (0: use op and name).
    std::uint64_t at = 0;
    // Otherwise every operation op on this host file (empty: any file) fails.
    HostOp op = HostOp::open;
    std::string name;
    int error = 0;
    // A failing write still stores this many bytes first.
    std::size_t partial = 0;
  };

  MemoryHost() = default;

  // Files and directories.
  void put(const std::string& name, std::string bytes, std::int64_t mtime_s = 1'700'000'000);
  void make_directory(const std::string& name);
  bool exists(const std::string& name) const;
  std::string bytes(const std::string& name) const;
  // The file names in byte order.
  std::vector<std::string> names() const;
  // Writes beyond this many bytes in all fail with ENOSPC.
  void set_capacity(std::uint64_t bytes) { m_capacity = bytes; }

  void add_fault(Fault fault) {
    m_faults.push_back(std::move(fault));
    m_fired.push_back(0);
  }
  // The faults that have not made any operation fail: a fault that never
  // fires tests nothing.
  std::vector<Fault> unfired_faults() const;
  void set_environment(const std::string& name, const std::string& value) {
    m_environment[name] = value;
  }
  // Called for run_program; returns the errno value to report.
  std::function<int(MemoryHost&, const std::string&, const std::vector<std::string>&)> on_program;

  // Whether standard input and output count as a terminal; the keys the run
  // waited for.
  void set_interactive(bool interactive) { m_interactive = interactive; }
  int keys_waited() const { return m_keys_waited; }

  // What the run did.
  std::uint64_t operation_count() const { return m_count; }
  const std::vector<std::string>& log() const { return m_log; }
  const std::string& console() const { return m_console; }
  const std::string& errors() const { return m_errors; }
  // Handles still open: a run must release every handle it took.
  std::size_t open_handles() const { return m_handles.size(); }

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
  void write_console(std::string_view text) override { m_console.append(text); }
  void write_error(std::string_view text) override { m_errors.append(text); }
  bool is_interactive() override { return m_interactive; }
  void wait_for_key() override { ++m_keys_waited; }
  void hold_run_lock() override {}

private:
  struct File {
    std::string bytes;
    std::int64_t mtime_s = 0;
  };
  struct Handle {
    std::shared_ptr<File> file;
    std::string name;
    HostOpen mode;
    std::uint64_t position = 0;
  };

  // Counts and logs the operation; the matching fault, if any.
  const Fault* begin(HostOp op, const std::string& name);
  std::uint64_t used_bytes() const;

  std::map<std::string, std::shared_ptr<File>> m_files;
  std::set<std::string> m_directories;
  std::map<int, Handle> m_handles;
  int m_next_handle = 3;
  std::vector<Fault> m_faults;
  std::vector<std::uint64_t> m_fired; // for each fault, how often it fired
  bool m_interactive = false;
  int m_keys_waited = 0;
  std::map<std::string, std::string> m_environment;
  std::optional<std::uint64_t> m_capacity;
  std::uint64_t m_count = 0;
  std::vector<std::string> m_log;
  std::string m_console;
  std::string m_errors;
  std::int64_t m_clock_s = 1'800'000'000;
};

} // namespace zorvin::testing
