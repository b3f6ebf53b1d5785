// Files every run passes over for good, told to the mail log once: when a
// run first meets one (a file that is no request, or that no run ever
// opens), and never again while it stays as it is. The runs remember what
// they told in the spool's memory of such files (spool/seen_files.h).
#pragma once

#include "dos/dos_directory.h"
#include "dos/dos_name.h"
#include "host/host.h"
#include "spool/seen_files.h"

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace zorvin {

struct RunContext;

// What one run met that it passes over.
class SkippedFiles {
public:
  SkippedFiles();
  // An entry the run's scan of the directory met (DosDirectory::watch): kept
  // only when its name looks like a request's and runs never list it, or
  // list it but never open it for its name.
  void saw(const std::string& host_name, const std::string& upper_name, EntryKind kind,
           bool dos_name);
  // A file the intake opened and found no request, and why. The memory is
  // read at the first: a file it holds costs nothing more. True the first
  // time this object meets the file as it stands (for a drain or a watch,
  // the first of its runs to meet it), so that -v says it once.
  bool passed_over(Host& host, const FileInfo& file, std::string_view why);
  // Every entry of the directory's scans is shown to saw(); this object
  // must outlive the directory's scans.
  void watch(DosDirectory& directory);

  // Tells every file passed over since the last telling that the memory
  // does not hold (at priority notice; at most a few one by one, then how
  // many more), and writes the memory when it changed. met_all: everything
  // passed over was met since the start or since forget_met, so a file no
  // longer met (mended or gone) is forgotten; otherwise what was not met is
  // kept. Never throws but for what stops a process.
  void tell(RunContext& run, bool met_all);
  // A drain that tries every file again meets every file again: what it met
  // before is forgotten.
  void forget_met() {
    m_met.clear();
    m_passed_names.clear();
  }
  // How many files were passed over since the start or forget_met, each
  // once, as the last telling counted them.
  std::size_t files_met() const;

private:
  friend void tell_skipped_files(RunContext& run);
  void load(Host& host);
  void met(const FileInfo& file, std::string_view why);
  struct Told;
  // The entries met under the commit's private names that no journal record
  // accounts for, with why they are passed over.
  void take_strays(Host& host, std::vector<Told>& unlisted);

  struct Told {
    std::string name;
    std::string why;
  };
  std::vector<Told> m_unlisted;       // seen by the scan: host names and why
  std::vector<std::string> m_private; // seen by the scan under the commit's private names
  bool m_loaded = false;
  SeenMarks m_before;      // the memory as the run found it
  SeenMarks m_met;         // every file the run passed over
  std::vector<Told> m_new; // those the memory does not hold, to be told
  DosPattern m_requests;
  bool m_told = false;
  // Every file passed over as it stood, for as long as this object lives.
  std::set<std::uint64_t> m_said;
  // The host names of the files the intake found no request: a spelling
  // hidden by one of them is passed over for good (while the one shown is
  // a request, it is served, and the hidden one after it).
  std::set<std::string> m_passed_names;
};

// At the run's end, once: SkippedFiles::tell, where a run that met every
// candidate forgets the files it no longer met (mended or gone) and one that
// stopped at a request keeps what it did not get to. A drain's runs never
// call it: the drain tells what its runs passed over at its end.
void tell_skipped_files(RunContext& run);

} // namespace zorvin
