// The spool's record of the requests sent behind the others without their
// time being set (.zorvin.behind). A request that failed goes behind the
// requests waiting, so that it blocks none of them, by having its
// modification time set to now; but a file's times are its owner's to set,
// and on a spool shared with the mail system the requests stay the mail
// system's. Such a request goes behind all the same, by this record: the
// runs' listing, and so the run's candidates, the drain's order and the
// queue listing, takes the moment it went behind as its place.
//
// A file is known by its name and identity (device, inode, size and
// modification time): one mended, or another under the name, has no place
// here. The record is forgiving, as the memory of the files passed over is:
// one damaged or lost costs such a request its place, and it is tried again
// first, never held or lost.
#pragma once

#include "host/host.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace zorvin {

// Records that request went behind the others at now_ns: the record is
// written over with its line added (or renewed), and without the lines of
// files no longer there as they were. Not flushed. 0 or the host's error.
HostStatus record_behind(Host& host, const FileInfo& request, std::int64_t now_ns);

// When each of these files went behind the others, for those the record
// holds as they stand; nothing for the others. One read of the record.
std::vector<std::optional<std::int64_t>> behind_times(Host& host,
                                                      const std::vector<FileInfo>& files);

} // namespace zorvin
