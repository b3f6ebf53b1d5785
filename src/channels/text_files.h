// Text files on numbered channels: the run's only way to read and write files.
//
// Every failing operation raises RunFailure (see failure.h) with the failure
// number the program has always used, naming the call site passed in the
// defaulted Location parameter; nothing is ever returned as an error.
#pragma once

#include "channels/readers.h"
#include "dos/dos_directory.h"
#include "dos/failure.h"
#include "host/host.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zorvin {

enum class Mode {
  input,  // read from the start; the file must exist
  output, // the file is created, or emptied when it exists
  append, // created when absent, otherwise written after its content (see open)
};

// Ends the run at a file operation once a stop signal has come.
struct StopCheck {
  Host& host;
  bool on = true;
  void check() {
    if (on) {
      if (int signal = host.stop_signal()) {
        on = false; // the clean-up that follows must be able to work
        throw RunStopped{signal};
      }
    }
  }
};

class TextFiles {
public:
  static constexpr int k_first_channel = 1;
  static constexpr int k_last_channel = 255;
  // The longest line or field the readers deliver; one byte more fails (5).
  static constexpr std::size_t k_max_string = zorvin::k_max_string;

  TextFiles(Host& host, DosDirectory& directory);
  // Releases what is still held without writing pending output: a run always
  // closes its channels before it ends.
  ~TextFiles();
  TextFiles(const TextFiles&) = delete;
  TextFiles& operator=(const TextFiles&) = delete;

  // Opens name on channel. Fails with 55 when the channel is open or the file
  // is open on another channel (unless both are for input), 53 when a file to
  // read is missing, 75 when the name is taken by an entry that is not a plain
  // file (or the file to write has more than one link), and with the name
  // failures of canonical_name. In append
  // mode writing starts at the first 0x1A byte within the file's last 128
  // bytes, overwriting it, or at its end; nothing after that point is cut off.
  void open(std::string_view name, int channel, Mode mode, Location where = {});
  // Closes the channel; a channel that is not open is left alone. Pending
  // output reaches the file at the latest when the file is next used in any
  // other way than appending or reading it again, or at close_all.
  void close(int channel, Location where = {});
  void close_all(Location where = {});

  // The file's length in bytes, pending output included; for a file open
  // for input, its length when it was opened.
  std::uint64_t length(int channel, Location where = {});
  // True when nothing more can be read: the end of the file, a 0x1A byte, or
  // an earlier read that met the end. Fails with 54 on an output channel.
  bool at_end(int channel, Location where = {});

  // The next line without its terminator, as the line reader gives it (see
  // readers.h). Fails with 62 when nothing is left or on an output channel, 5
  // for a line of more than k_max_string bytes.
  std::string read_line(int channel, Location where = {});
  // The same into line, whose room is used again: a loop over a file's lines
  // then needs no allocation for each.
  void read_line(int channel, std::string& line, Location where = {});
  // The next comma-delimited field, as the field reader gives it (see
  // readers.h). Fails with 62 when nothing but blanks is left or on an output
  // channel, 5 for a field of more than k_max_string bytes.
  std::string read_field(int channel, Location where = {});

  // Writes text unchanged, with nothing after it. Fails with 54 on an input
  // channel; a write the disk cannot take fails with 61 and closes the channel.
  void write_text(int channel, std::string_view text, Location where = {});
  // Writes text and the line end CR LF.
  void write_line(int channel, std::string_view text, Location where = {});

  // Copies lines from an input channel to an output channel until the input
  // is at its end or max_lines have been copied, exactly as
  // write_line(to, read_line(from)) repeated would, and with the same
  // failures. A line that drop (when given) holds true for is read and not
  // written; it counts as copied. Returns the number of lines copied.
  using LineTest = zorvin::LineTest;
  std::uint64_t copy_lines(int from, int to, std::uint64_t max_lines, Location where = {},
                           LineTest drop = nullptr);

  // Reads an input channel to its end as read_line would, and says how many
  // lines it held and how many bytes they held without their line ends.
  struct Measure {
    std::uint64_t lines = 0;
    std::uint64_t bytes = 0;
  };
  Measure measure_lines(int channel, Location where = {});

  // The file the channel holds, as it stood when it was opened (its host
  // name, identity, size and times).
  const FileInfo& file_info(int channel, Location where = {});

  // Releases every channel and every kept-open file without writing what is
  // pending: what a failed or stopped run would have written is not wanted.
  void abandon();

  // Whether a stop signal ends the run at the next file operation (raising
  // RunStopped); on until a stop has been raised or the run turns it off.
  void honour_stops(bool on) { m_stops.on = on; }
  // Raises RunStopped now when a stop signal has come and stops are honoured.
  void check_stop() { m_stops.check(); }

  // Deletes every visible file that matches pattern ("*" and "?" allowed in
  // it), in byte order of host names. Fails with 55 for a match that is open
  // on a channel, 75 when a deletion is refused for want of permission, 53 for
  // any other failed deletion and when nothing matches.
  void delete_files(std::string_view pattern, Location where = {});

  bool is_open(int channel) const;

private:
  struct Channel;

  // A closed channel may keep its host file open, so that the next open of the
  // same file needs no system call: a work file the intake appends to line by
  // line, or a small file read whole and then read again (the composed message
  // copied for every destination). Every other use of the file, and every
  // close_all, first closes it for real, writing out what is pending, so that
  // nothing can tell the difference.
  bool can_park(const Channel& ch) const;
  // Opens for append, on a free channel, the file closed last when it was
  // written and kept open: a loop that opens, writes and closes a file for
  // each line. False, having done nothing, in any other case.
  bool append_again(std::string_view name, int channel, Mode mode);
  std::unique_ptr<Channel> take_parked(const std::string& dos_name);
  // Reopens a parked file on a channel when the mode allows; otherwise closes
  // it, writing out its pending output unless the file is to be emptied.
  std::unique_ptr<Channel> reopen_parked(std::unique_ptr<Channel> parked, Mode mode,
                                         const Location& where);
  // Closes a parked file for real, writing out its pending output.
  void write_out(Channel& ch, const Location& where);

  Channel& channel_at(int channel, const Location& where);
  std::unique_ptr<Channel> open_channel(const std::string& dos_name, Mode mode,
                                        const Location& where);
  void position_for_append(Channel& ch, const Location& where);
  void read_with(ReadStatus (*reader)(ReadWindow&, std::string&), int channel, std::string& text,
                 const Location& where);
  HostStatus flush(Channel& ch);
  HostStatus release(Channel& ch);
  void close_channel(int channel, const Location& where);
  [[noreturn]] void fail_write(int channel, int error, const Location& where);
  void append_bytes(int channel, std::string_view bytes, const Location& where);
  // The same for bytes and then more, as one write.
  void append_bytes(int channel, std::string_view bytes, std::string_view more,
                    const Location& where);

  Host& m_host;
  DosDirectory& m_directory;
  StopCheck m_stops{m_host};
  std::array<std::unique_ptr<Channel>, k_last_channel + 1> m_channels;
  std::vector<std::unique_ptr<Channel>> m_parked;
  int m_highest_used = 0; // no channel above it has ever been opened
};

} // namespace zorvin
