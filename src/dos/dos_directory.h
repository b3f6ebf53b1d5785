// The working directory as the program sees it: plain files with valid 8.3
// names, found whatever the letter case of their host names. Every other
// entry (a directory, a symbolic link, a FIFO, a socket, a device) is
// invisible: never listed, never matched, never a request; but the program
// never creates or writes a file whose name such an entry takes.
#pragma once

#include "dos/dos_name.h"
#include "dos/failure.h"
#include "host/host.h"

#include <functional>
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

// What a DOS name stands for in the directory.
struct DosFile {
  // The plain file's host name; nothing when there is none.
  std::optional<std::string> host_name;
  // When there is no plain file, the entry of another kind that takes the
  // name (its host name) and the host's refusal for it; else 0.
  int refusal = 0;
  std::string taken_by;
};

// The directory is scanned once per run, at the first name it must look for
// or the first pattern it must match, and what the scan saw is kept up to date
// with the files the program itself creates and removes. A file someone else
// creates later in the run is therefore not seen until the next run: a request
// that arrives then waits for the next run, as one arriving just after the
// listing would.
//
// The scan keeps only the entries that the kept patterns match (all of them
// when there are none): a spool that also holds many unrelated files costs a
// run no memory for them. A name no kept pattern matches, or a pattern not
// among them, is looked for by a scan of its own, which keeps nothing.
class DosDirectory {
public:
  explicit DosDirectory(Host& host, std::vector<std::string> kept = {});

  // The file with this canonical DOS name: the exact upper-case spelling when
  // it is a plain file, else the first plain file in byte order of host names
  // that upper-cases to it; else the entry of another kind that takes the
  // name. The host error when the directory cannot be read.
  HostResult<DosFile> find(const std::string& dos_name);

  // The plain files whose names match the canonical pattern, in no set
  // order; 0 or the host error.
  HostStatus matching_files(std::string_view pattern, std::vector<DosEntry>& matches);

  // Tell the directory what the program did.
  void created(const std::string& dos_name, const std::string& host_name);
  void removed(const std::string& host_name);
  // The plain files that another spelling of their name hides: for each DOS
  // name that several host names upper-case to, those that find does not
  // give, with the one it gives. Only names the scan keeps (see kept), once
  // the directory is scanned.
  std::vector<std::pair<std::string, std::string>> hidden_spellings() const;

  // Scans the directory now, when it has not been: the names it keeps are
  // then known without a look of their own. 0 or the host error.
  HostStatus look();
  // Whether the process may make entries in the directory, asked once a
  // scan: where it may, a file that is not there would be made without
  // fail, so a step that would make it only to remove it can leave it be.
  bool writable();

  // Drops what the scan saw: another program may have changed the directory.
  void forget() {
    m_scan.reset();
    m_writable.reset();
  }

  // The times some files take in the listing's order in place of their
  // modification times: asked with the plain files listed that the process
  // does not own (only their times can be another's to set), it gives each
  // its time, or nothing to keep its own. None: every file by its own time.
  using OrderTimes =
      std::function<std::vector<std::optional<std::int64_t>>(const std::vector<FileInfo>&)>;
  void order_times(OrderTimes times) { m_order_times = std::move(times); }
  const OrderTimes& order_times() const { return m_order_times; }

  // Hands every entry the scan meets (its host name, that name upper-cased,
  // its kind, and whether it is a valid 8.3 name) to watch as well, whether
  // or not the program could ever see it: the run's notice of files it never
  // so much as lists costs no second look at a large directory.
  using Watch = std::function<void(const std::string& host_name, const std::string& upper_name,
                                   EntryKind kind, bool dos_name)>;
  void watch(Watch watch) { m_watch = std::move(watch); }

private:
  // A pattern's plain files, each once, in no set order: one is added or
  // taken out without a walk through the others, which a drain does for
  // every request of a long backlog.
  class Matches {
  public:
    explicit Matches(std::string_view pattern) : m_pattern(pattern) {}
    const DosPattern& pattern() const { return m_pattern; }
    void add(const std::string& dos_name, const std::string& host_name);
    void remove(const std::string& host_name);
    const std::vector<DosEntry>& entries() const { return m_entries; }

  private:
    DosPattern m_pattern;
    std::vector<DosEntry> m_entries;
    std::unordered_map<std::string, std::size_t> m_at; // host name to its place
  };

  struct Scan {
    // DOS name to each plain file's host name that upper-cases to it.
    std::unordered_multimap<std::string, std::string> files;
    // DOS name to an entry of another kind: its host name and its refusal.
    std::unordered_multimap<std::string, std::pair<std::string, int>> others;
    // The plain files each pattern with wildcards matched, once it was
    // asked, kept up to date as files is: a drain's runs ask the same
    // patterns of a large view again and again.
    std::unordered_map<std::string, Matches> matched;
  };

  // Whether the scan keeps this name.
  bool kept(std::string_view dos_name) const;
  // Scans the directory into seen, keeping the entries keep accepts, and
  // shows every entry to watch, when there is one.
  template <typename Keep> HostStatus scan_into(Scan& seen, const Keep& keep, const Watch* watch);
  HostStatus scan();
  static HostResult<DosFile> look_up(const Scan& seen, const std::string& dos_name);

  Host& m_host;
  std::vector<std::string> m_kept;
  std::vector<DosPattern> m_kept_patterns;
  std::optional<Scan> m_scan;
  std::optional<bool> m_writable;
  Watch m_watch;
  OrderTimes m_order_times;
};

// The host name of the plain file dos_name stands for; nothing when there is
// none. Raises the failure of a directory that cannot be read, and the
// refusal of an entry of another kind that takes the name: nothing is read
// or written through a link or a special file.
std::optional<std::string> find_plain_file(DosDirectory& directory, const std::string& dos_name,
                                           const Location& where);

} // namespace zorvin
