// The hand-over of MAIL.IN to the mail system: its whole blocks go to a file
// the operator names outside the spool, under the run lock, so that no run
// appends meanwhile, and exactly once, whatever stops it.
//
// MAIL.IN is read as its reader reads it (spool/queue_format.h): the
// hand-over takes its whole blocks, and a MAIL.IN that is not whole, or that
// has another name too, is refused with both files untouched. The 0x1A tail
// after the blocks is no data (the next run writes over it) and goes with
// MAIL.IN.
//
// Either way a record in the hidden file .zorvin.collect (handover_record.h)
// says first where the hand-over goes, and is flushed. When the file does not
// exist and MAIL.IN holds nothing but its blocks, MAIL.IN is moved there;
// otherwise the blocks are appended and flushed and MAIL.IN is removed. Then
// the record goes. A hand-over cut short is put right by the next run or
// hand-over (handover_recovery.h).
#pragma once

#include "dos/dos_directory.h"
#include "dos/failure.h"
#include "host/host.h"
#include "spool/queue_format.h"

#include <string>
#include <string_view>

namespace zorvin {

// What became of a hand-over.
struct Collected {
  std::uint64_t blocks = 0;
  std::uint64_t bytes = 0;
  bool moved = false; // MAIL.IN itself went to the file
  // Nothing handed over and both files untouched, because MAIL.IN is not
  // whole (its shape says why), or has another name too (another file holds
  // its blocks as well), or the file does not end with a whole block.
  enum class Refused { no, queue_not_whole, queue_linked, target_not_whole };
  Refused refused = Refused::no;
  QueueShape shape;
};

// Why target may not take MAIL.IN's blocks, as the end of a sentence ("it is
// MAIL.IN itself"); empty when it may. It may not be MAIL.IN, whatever name
// or link leads there, nor lie in the spool directory (once its links are
// followed; a relative name is taken from there), nor have more than one
// link, nor be a symbolic link that names nothing. Changes nothing.
std::string target_refusal(Host& host, DosDirectory& directory, const std::string& target);

// Hands MAIL.IN's whole blocks over to target. Raises the failures of the
// host's operations; leaves MAIL.IN and target as they were when it fails
// before the hand-over is durable (or, when target is no longer as the
// append left it, the record for the next run to judge).
Collected collect_queue(Host& host, DosDirectory& directory, const std::string& target,
                        Location where = {});

} // namespace zorvin
