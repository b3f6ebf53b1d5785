// What a drain remembers from one run to the next: the requests it took and
// the files it found no request, so that each is tried once in the drain's
// life, and the order in which the runs' listing gives the files, kept as
// the runs change it.
#pragma once

#include "dos/command_interpreter.h"
#include "dos/dos_directory.h"
#include "host/host.h"
#include "spool/fate.h"

#include <list>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace zorvin {

// A request a run of the drain may take: its base name, its entry, and the
// file a run opens under its name (another spelling's, where one hides it).
struct Candidate {
  std::string base;
  FileInfo info;
  FileInfo opens;
};

class DrainMemory {
public:
  // Lists the view afresh, in the order runs take the files: the requests a
  // run may take now. A run opens the file a listed name stands for (the
  // exact spelling, else the first in byte order: DosDirectory::find), so a
  // listed file is left out when it, or the file its name stands for, was
  // tried or passed over before, or is still being written. The host's
  // error when the directory cannot be listed.
  HostResult<std::vector<Candidate>> waiting(Host& host, DosDirectory& view);
  // A file examined and found no request: not looked at again until it
  // changes. True when the drain had not met it so.
  bool passed_over(const FileInfo& file);
  // A request taken (or one the run could not open), and still in the
  // spool: not tried again while it is the same file (by name and inode).
  // waits_for: the standing file whose failure it waits for, if any.
  void tried(const FileInfo& request, std::string_view waits_for = {});
  // The same for a file the listing names, by its host name; true when the
  // listing named it.
  bool tried_by_name(const std::string& host_name);
  bool was_tried(const FileInfo& info) const;
  // A request committed, and gone: a file under its name later is a new
  // request, even where the file system gives it the same inode number.
  void served(const std::string& host_name) { m_taken.erase(host_name); }
  // What became of the request a run took (by its host name), in the
  // listing's order: served or held, out of it; behind the others, last.
  void moved(const std::string& host_name, Fate fate);
  // Every file the listing names, in its order, as the view knows it.
  std::vector<ListedFile> listing() const { return {m_listing.begin(), m_listing.end()}; }
  // What was tried is forgotten: a request that failed may be tried again.
  void forget_tried();
  // The requests that failed for this standing file are forgotten: it was
  // mended, or changed.
  void forget_waiting_for(std::string_view standing_file);
  // Files still being written (by host name), left out until they are not.
  void leave_alone(std::set<std::string> host_names) { m_left_alone = std::move(host_names); }

private:
  bool was_skipped(const FileInfo& info) const;
  bool left_out(const FileInfo& info) const;

  struct Taken {
    std::uint64_t inode = 0;
    std::string waits_for; // the standing file it failed for, if any
  };
  // Requests taken and still in the spool (failed, or left while being
  // written), by host name.
  std::map<std::string, Taken> m_taken;
  // Files examined and found to be no request, as they were then.
  std::map<std::string, FileInfo> m_skipped;
  std::set<std::string> m_left_alone;
  // The listing, and where each file (by host name) stands in it.
  std::list<ListedFile> m_listing;
  std::unordered_map<std::string, std::list<ListedFile>::iterator> m_listed_at;
};

} // namespace zorvin
