// A file the operator names outside the spool: the file --collect hands
// MAIL.IN over to, the file --submit drops off. It is found as its path
// leads, every symbolic link followed (the operator named it so), unlike the
// spool's own files, which are only ever the directory's plain entries.
#pragma once

#include "host/host.h"

#include <optional>
#include <string>
#include <string_view>

namespace zorvin {

// The entry at path, links followed; ENOENT when there is none.
HostResult<FileInfo> outside_info(Host& host, const std::string& path);

// How a file outside is opened. A handle for writing also reads, every write
// goes to the end of the file, and it holds an exclusive lock on the file
// until it is closed (waiting while another handle holds it): two hand-overs
// into one file take turns.
enum class OutsideOpen {
  append,     // it must exist
  create_new, // created, and EEXIST when the name is taken
  read,       // read only, no lock; it must exist
};
// Opens a plain file outside; never waits on a FIFO or device and refuses
// anything but a plain file.
HostResult<HostFile> open_outside(Host& host, const std::string& path, OutsideOpen mode);

// Moves the plain file name of the spool to path, which must not exist
// (EEXIST); EXDEV when path is on another file system. Flushes both
// directories.
HostStatus move_outside(Host& host, const std::string& name, const std::string& path);

// Makes the changes to the directory that holds path durable.
HostStatus sync_outside_directory(Host& host, const std::string& path);

// The name of the entry of directory (the spool, or a directory opened from
// it) that a path the operator wrote names, as tab completion writes it
// ("./D_SERV01.IN", "/var/spool/zorvin/hold/NAME"): its last part, when
// what comes before it leads to that very directory (its links followed);
// a path without a slash is the name itself. Nothing when the path leads
// anywhere else. The entry itself is never followed: it is the directory's
// own, whatever it is.
std::optional<std::string> entry_named_by(Host& host, const HostDirectory& directory,
                                          const std::string& path);

// The directory the file at path lies in: the one that holds what path
// names once every link is followed, or, when path names nothing yet, the
// one that would hold it. k_refused_symlink when path is a symbolic link
// that names nothing.
HostResult<FileInfo> outside_directory_info(Host& host, const std::string& path);
// The real path (see Host::real_path) of that directory, or, when it is not
// there, of the nearest directory above it that is: what path would lie
// under. k_refused_symlink as above.
HostResult<std::string> outside_directory_path(Host& host, const std::string& path);
// Whether the file at path lies (or would lie) in the working directory or
// anywhere under it, once its links are followed: it would be taken for a
// file of the spool, or one in its hold/.
bool lies_under_spool(Host& host, const std::string& path);

// Puts bytes whole into the file at path outside, in place of what it held:
// written and flushed under a hidden name of its own beside it, which
// readers never take for it, then moved over it, so that a reader sees the
// old file or the new one, never a part. Nothing is left under the hidden
// name, whatever fails.
HostStatus write_outside_whole(Host& host, const std::string& path, std::string_view bytes);

} // namespace zorvin
