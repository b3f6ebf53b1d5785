// The working directory as the program sees it: plain files with valid 8.3
// names, found whatever the letter case of their host names.
#pragma once

#include "host/host.h"

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace zorvin {

struct DosEntry {
  std::string dos_name;  // upper-case 8.3 name
  std::string host_name; // the name on the host
};

// The directory is scanned once per run, at the first name it must look for
// or the first pattern it must match, and what the scan saw is kept up to date
// with the files the program itself creates and removes. A file someone else
// creates later in the run is therefore not seen until the next run: a request
// that arrives then waits for the next run, as one arriving just after the
// listing would.
class DosDirectory {
public:
  explicit DosDirectory(Host& host) : m_host(host) {}

  // The host name of the file with this canonical DOS name: the exact
  // upper-case spelling when it is a plain file, else the first host name in
  // byte order that upper-cases to it. Nothing when there is none; the host
  // error when the directory cannot be read.
  HostResult<std::optional<std::string>> find(const std::string& dos_name);

  // The visible files whose names match the canonical pattern, in no set
  // order; 0 or the host error.
  int matching_files(std::string_view pattern, std::vector<DosEntry>& matches);

  // Tell the directory what the program did.
  void created(const std::string& dos_name, const std::string& host_name);
  void removed(const std::string& host_name);
  // Drops what the scan saw: another program may have changed the directory.
  void forget() { m_scan.reset(); }

private:
  int scan();

  Host& m_host;
  // DOS name to each host name that upper-cases to it.
  std::optional<std::unordered_multimap<std::string, std::string>> m_scan;
};

} // namespace zorvin
