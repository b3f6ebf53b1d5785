// The hand-over of MAIL.IN to the mail system: its whole blocks go to a file
// the operator names, under the run lock, so that no run appends meanwhile,
// and exactly once, whatever stops it.
//
// When the file does not exist, MAIL.IN is moved there. Otherwise a record
// in the hidden file .zorvin.collect says where the hand-over goes and how
// long the file was; the blocks are appended and flushed; MAIL.IN is
// removed; the record goes. A hand-over cut short is undone by the next run
// or hand-over: the file cut back to its recorded length while MAIL.IN is
// still there, the record dropped when MAIL.IN is already gone.
#pragma once

#include "dos/dos_directory.h"
#include "dos/failure.h"
#include "host/host.h"

#include <string>
#include <string_view>

namespace zorvin {

// What became of a hand-over.
struct Collected {
  std::uint64_t blocks = 0;
  std::uint64_t bytes = 0;
  bool moved = false; // MAIL.IN itself went to the file
};

// Hands MAIL.IN's whole blocks over to target (a path outside the working
// directory). Raises the failures of the host's operations; leaves MAIL.IN
// and target as they were when it fails before the hand-over is durable.
// Fails with 70 when MAIL.IN does not end with whole blocks (bytes of a
// block cut short, before any 0x1A byte): those are the operator's to look
// at, and nothing is handed over.
Collected collect_queue(Host& host, DosDirectory& directory, const std::string& target,
                        Location where = {});

// Finishes or undoes a hand-over that was cut short; a note for standard
// error when the file it was writing is no longer the one it recorded.
std::string recover_interrupted_collect(Host& host, DosDirectory& directory, Location where = {});

} // namespace zorvin
