// The command interpreter used when COMSPEC names none: it knows the one
// command the program runs, a directory listing with its output redirected.
#pragma once

#include "dos/dos_directory.h"
#include "host/host.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorvin {

// A file the listing names.
struct ListedFile {
  std::string dos_name;
  std::string host_name;
  std::uint64_t size;
  std::int64_t mtime_ns;
  FileInfo info; // the entry as the listing saw it
  // Where it stands in the listing's order: its modification time, or the
  // time the directory gives it in its place (DosDirectory::order_times).
  std::int64_t order_ns = 0;
};

// The plain files whose names match the canonical pattern, in the listing's
// order: oldest first (ties by name), the order in which runs serve
// requests. A file gone between the scan and the look at it is left out, as
// a listing made a moment later leaves it out. The host's error when the
// directory, or a file it names, cannot be looked at.
HostResult<std::vector<ListedFile>> listed_files(Host& host, DosDirectory& directory,
                                                 const std::string& pattern);

// The text of the listing of these files, as the directory command writes
// it (the free space asked of the host).
std::string listing_text(Host& host, const std::vector<ListedFile>& files);

// Carries out "DIR [pattern][>file]" (letter case free; no pattern lists
// every file). The listing has five header lines, then one line per matching
// file, oldest modification time first (ties by name), each beginning with
// the upper-case base name padded with blanks to eight characters, then the
// extension, size, date and time; then a count line and a free-space line,
// both beginning with blanks. When nothing matches, its sixth line is
// "File not found". A listing that cannot be written whole is removed.
struct BuiltinResult {
  bool known = true; // false for a command it does not know
  // The host's refusal of the redirection target (a link, a special file,
  // a file with more than one link): nothing was written, nothing removed.
  int refusal = 0;
  std::string target;
};
BuiltinResult run_builtin_command(Host& host, DosDirectory& directory, std::string_view command);

} // namespace zorvin
