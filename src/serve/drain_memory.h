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
#include <string>
#include <unordered_map>
#include <vector>

namespace zorvin {

// A request a run of the drain may take: its base name and its entry.
struct Candidate {
  std::string base;
  FileInfo info;
};

class DrainMemory {
public:
  // Lists the view afresh, in the order runs take the files: the requests a
  // run may take now, those tried before left out. Nothing when the
  // directory cannot be read.
  std::optional<std::vector<Candidate>> waiting(Host& host, DosDirectory& view);
  // A file examined and found no request: not looked at again until it
  // changes.
  void passed_over(const FileInfo& file) { m_skipped[file.name] = file; }
  // A request taken, and still in the spool: not tried again while it is
  // the same file (by name and inode).
  void tried(const FileInfo& request) { m_taken[request.name] = request.inode; }
  // A request committed, and gone: a file under its name later is a new
  // request, even where the file system gives it the same inode number.
  void served(const std::string& host_name) { m_taken.erase(host_name); }
  // What became of the request a run took (by its DOS name), in the
  // listing's order: served or held, out of it; behind the others, last.
  void moved(const std::string& dos_name, Fate fate);
  // Every file the listing names, in its order, as the view knows it.
  std::vector<ListedFile> listing() const { return {m_listing.begin(), m_listing.end()}; }
  // What was tried is forgotten: a request that failed may be tried again.
  void forget_tried();

private:
  bool was_taken(const FileInfo& info) const;
  bool was_skipped(const FileInfo& info) const;

  // Requests taken and still in the spool (failed, or left while being
  // written), by host name and inode.
  std::map<std::string, std::uint64_t> m_taken;
  // Files examined and found to be no request, as they were then.
  std::map<std::string, FileInfo> m_skipped;
  // The listing, and where each file (by DOS name) stands in it.
  std::list<ListedFile> m_listing;
  std::unordered_map<std::string, std::list<ListedFile>::iterator> m_listed_at;
};

} // namespace zorvin
