// A hand-over cut short, put right by the next run or hand-over from its
// record (handover_record.h), never taking back bytes it did not write.
//
// Once MAIL.IN (known by its inode) is gone, the hand-over was complete and
// the record is dropped. A move whose two names both stand (btrfs's log may
// keep the new name before the old one's removal) is finished: MAIL.IN's
// name goes. While MAIL.IN is still there after an append: a target that
// holds the whole append after its recorded length, whatever follows it, is
// finished forward (flushed, MAIL.IN removed) while MAIL.IN is the length it
// was; a target that holds only the beginning of the append after its
// recorded length, some of it or all of it read back as NUL (the file's
// length reached the disk before its bytes), and nothing after that, is cut
// back to that length; anything else leaves both files and the record, and
// every run and --collect says why (the operator's to look at).
//
// The target is looked for by its path from the spool first, where the
// record has one (the same file system, mounted elsewhere after a reboot),
// then by the path the operator gave, and is the target only when its inode
// is the record's. Found by neither, the record stays and every hand-over is
// refused until the operator acts: the same blocks are never handed over
// twice.
#pragma once

#include "dos/dos_directory.h"
#include "dos/failure.h"
#include "host/host.h"

#include <string>

namespace zorvin {

// What the next run or hand-over did about a hand-over that was cut short.
struct HandoverRecovery {
  enum class Done {
    nothing,  // no record
    dropped,  // MAIL.IN was gone, or nothing was appended (or moved) yet
    cut_back, // the file back to its recorded length; MAIL.IN waits
    finished, // the whole append was there, or the move half done: MAIL.IN removed
    left,     // both files and the record left as they are
  };
  Done done = Done::nothing;
  std::string note; // when left: why, and what the operator does
};
HandoverRecovery recover_handover(Host& host, DosDirectory& directory, Location where = {});

// The same for a run: the note, empty unless both files were left.
std::string recover_interrupted_collect(Host& host, DosDirectory& directory, Location where = {});

} // namespace zorvin
