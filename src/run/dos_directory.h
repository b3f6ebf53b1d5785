// The working directory as the program sees it: plain files with valid 8.3
// names, found whatever the letter case of their host names.
#pragma once

#include "host/host.h"

#include <optional>
#include <string>
#include <vector>

namespace zorvin {

struct DosEntry {
  std::string dos_name;  // upper-case 8.3 name
  std::string host_name; // the name on the host
};

class DosDirectory {
public:
  explicit DosDirectory(Host& host) : m_host(host) {}

  // The host name of the file with this canonical DOS name: the exact
  // upper-case spelling when it is a plain file, else the first host name in
  // byte order that upper-cases to it. Nothing when there is none; the host
  // error when the directory cannot be read.
  //
  // Only a name missing in its exact spelling needs the directory scanned;
  // what the last scan saw answers that until the next scan. Files the program
  // creates always get the exact spelling, so the scan can only miss a file
  // that someone else creates in another letter case during the run.
  HostResult<std::optional<std::string>> find(const std::string& dos_name);

  // The visible files, in byte order of their host names. Always a new scan.
  HostResult<std::vector<DosEntry>> visible_files();

  // Tells the directory that the program removed this host file.
  void removed(const std::string& host_name);
  // Drops what the last scan saw: another program may have changed the
  // directory.
  void forget() { m_last_scan.reset(); }

private:
  Host& m_host;
  std::optional<std::vector<DosEntry>> m_last_scan;
};

} // namespace zorvin
