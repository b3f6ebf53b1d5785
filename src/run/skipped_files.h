// Files every run passes over for good, told to the mail log once: when a
// run first meets one (a file that is no request, or that no run ever
// opens), and never again while it stays as it is. The runs remember what
// they told in the spool's memory of such files (spool/seen_files.h).
#pragma once

#include "host/host.h"

#include <string>
#include <vector>

namespace zorvin {

struct RunContext;

// What one run met that it passes over.
class SkippedFiles {
public:
  // An entry the run's scan of the directory met (DosDirectory::watch): only
  // those whose names look like requests' are kept.
  void saw(const std::string& host_name, const std::string& upper_name, EntryKind kind);
  // A file the intake opened and found no request, and why.
  void passed_over(const FileInfo& file, const std::string& why);

private:
  friend void tell_skipped_files(RunContext& run);
  struct Entry {
    std::string host_name;
    std::string upper_name;
    EntryKind kind;
  };
  struct Passed {
    FileInfo file;
    std::string why;
  };
  std::vector<Entry> m_entries;
  std::vector<Passed> m_passed;
  bool m_told = false;
};

// At the run's end, once: every file the run passed over that no earlier run
// told is told (at priority notice; at most a few one by one, then how many
// more), and the memory is written when it changed. A run that met every
// candidate forgets the files it no longer met (mended or gone); one that
// stopped at a request keeps what it did not get to. Never throws but for
// what stops a process.
void tell_skipped_files(RunContext& run);

} // namespace zorvin
