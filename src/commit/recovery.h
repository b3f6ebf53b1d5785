// Recovery: the directory put right after a batch that was killed or lost
// its power, from the record it left open, before anything else is done
// under the run lock; and what it will do, found without doing it, for the
// queue listing.
//
// A closed record, or none, means nothing to do. Of an open one: a request
// under its private name was committed, and the name goes; a request still
// in its place with MAIL.IN the recorded file means MAIL.IN goes back to the
// recorded length; a request gone with MAIL.IN holding whole blocks from
// where the batch began means it committed and only the record's closing was
// lost. A batch of several commits by its commit record, or not at all.
// Where recovery cannot tell whether a request's blocks are in MAIL.IN (it
// is not the file recorded, or the record is damaged while MAIL.IN has
// grown), the request is held rather than sent a second time. Every step can
// be done twice, so a recovery cut short is finished by the next.
#pragma once

#include "dos/dos_directory.h"
#include "dos/failure.h"
#include "host/host.h"

#include <optional>
#include <string>
#include <vector>

namespace zorvin {

// What putting the directory right after an interrupted run did.
struct Recovery {
  enum class Done {
    nothing,        // no open record: the last run ended as it should
    dropped,        // a record torn before the run wrote to MAIL.IN
    rolled_back,    // MAIL.IN put back; the request waits again
    rolled_forward, // the run had committed: its request is removed
    held,           // recovery could not tell: the request is held
    left_alone,     // MAIL.IN is not the file recorded; no request to hold
  };
  Done done = Done::nothing;
  // The request the interrupted run handled (its host name).
  std::string request;
  // For held and left_alone: what recovery found, and (held) where the
  // request went; lines for standard error, each "zorvin: ...\n".
  std::string note;
};

// What recovery will do, found without changing anything (the queue listing
// tells it): done, request and note as recover_interrupted_run would give
// them, the note saying what will be done rather than what was. Raises the
// failure of a host operation.
Recovery plan_recovery(Host& host, DosDirectory& directory, Location where = {});

// Puts the directory right after a run that was killed or lost its power,
// from the record it left: first thing under the run lock. Raises the
// failure of a host operation, which leaves the record for another try.
Recovery recover_interrupted_run(Host& host, DosDirectory& directory, Location where = {});

// The private names (k_sent_prefix ...) the journal accounts for: those of
// the current record's requests while it is open. Any other entry under
// such a name is a stray, no request of a batch: no run sends what it holds.
// Nothing when the journal cannot be read.
std::optional<std::vector<std::string>> private_names_in_use(Host& host);
} // namespace zorvin
