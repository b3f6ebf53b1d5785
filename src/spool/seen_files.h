// The memory of the files runs pass over for good (.zorvin.seen): each run
// that meets such a file tells the mail log once, when it is first seen,
// rather than every minute for as long as it stays.
//
// A file is remembered by a mark of its name, kind and identity (device,
// inode, size and modification time): a file mended, or another under the
// same name, is a new one. The memory is a hidden record of the spool, the
// marks one a line in hex under a magic line and a check line. It is
// forgiving: a memory that is damaged, or missing, is taken for an empty
// one, and the worst that comes of it is a file told once more.
#pragma once

#include "host/host.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zorvin {

// Marks in ascending order, none twice.
using SeenMarks = std::vector<std::uint64_t>;
bool is_seen(const SeenMarks& marks, std::uint64_t mark);
// Sorts marks and drops the ones given twice.
void settle_marks(SeenMarks& marks);

// The mark of a file: the whole of its name and identity, checked.
std::uint64_t seen_mark(const FileInfo& file);

// The memory's text.
std::string seen_text(const SeenMarks& marks);
// The marks a memory's bytes hold; none when they are no memory.
SeenMarks parse_seen(std::string_view bytes);

// The memory as the spool holds it (none when it is missing, damaged or
// cannot be read), and the memory written over with marks (0 or the host's
// error; not flushed, since a memory lost costs a line told again).
SeenMarks read_seen(Host& host);
HostStatus write_seen(Host& host, const SeenMarks& marks);

} // namespace zorvin
