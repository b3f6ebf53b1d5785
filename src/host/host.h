// The program's only view of the operating system.
//
// Everything a run needs from the machine (files of the working directory, the
// directory listing, starting the command interpreter, the console and the
// environment) goes through this interface, so that tests can put a double in
// place of the real machine and make any operation fail with any error.
//
// Names are host names relative to the working directory; the DOS view of
// upper-case 8.3 names is built above this layer. Errors are errno values
// (0 for success): the layer above turns them into the run's failures.
#pragma once

#include <cstddef>
#include <cstdint>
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

enum class HostOpen {
  read,    // read only; the file must exist
  replace, // write only; created, or emptied when it exists
  update,  // read and write; created when absent, content kept
};

enum class EntryKind { file, directory, other };

struct HostEntry {
  std::string name;
  EntryKind kind = EntryKind::file;
  std::int64_t mtime_ns = 0;
  std::uint64_t size = 0;
};

class Host {
public:
  virtual ~Host() = default;

  // Returns a handle for the other file operations.
  virtual HostResult<int> open_file(const std::string& name, HostOpen mode) = 0;
  // Reads up to size bytes at the file position; 0 bytes means the end.
  virtual HostResult<std::size_t> read_file(int file, char* buffer, std::size_t size) = 0;
  // Writes all bytes at the file position. On failure, value holds how many
  // bytes did reach the file before the error.
  virtual HostResult<std::size_t> write_file(int file, const char* data, std::size_t size) = 0;
  virtual int seek_file(int file, std::uint64_t offset) = 0;
  virtual HostResult<std::uint64_t> file_size(int file) = 0;
  // Cuts the file to size bytes; the file position is left unchanged.
  virtual int truncate_file(int file, std::uint64_t size) = 0;
  // The handle is released even when an error is returned.
  virtual int close_file(int file) = 0;

  // Kind, modification time and size of one entry; ENOENT when there is none.
  virtual HostResult<HostEntry> entry_info(const std::string& name) = 0;
  virtual int remove_file(const std::string& name) = 0;
  // Every entry of the working directory except "." and "..", in no set
  // order, with name and kind only (mtime_ns and size are left 0: ask
  // entry_info for the few entries that need them).
  virtual HostResult<std::vector<HostEntry>> list_directory() = 0;
  virtual HostResult<std::uint64_t> free_space() = 0;

  virtual std::optional<std::string> environment(const std::string& name) = 0;
  // Starts program (found as given, no shell in between) with the arguments
  // and waits for it. ENOMEM when it could not start for want of memory.
  virtual int run_program(const std::string& program,
                          const std::vector<std::string>& arguments) = 0;

  virtual void write_console(std::string_view text) = 0; // standard output
  virtual void write_error(std::string_view text) = 0;   // standard error
  // True when standard input and standard output are both terminals.
  virtual bool is_interactive() = 0;
  virtual void wait_for_key() = 0;

  // Keeps other runs out of the working directory until the process ends;
  // waits while another run holds it.
  virtual void hold_run_lock() = 0;
};

} // namespace zorvin
