// How a request is set aside for good: moved into the hold directory under
// its name and the time it arrived, never replacing anything held there,
// with a note beside it that says why; and how the operator lists what is
// held and puts a held request back.
//
// The note is the hidden file ".NAME.why" beside the held file NAME in
// hold/. It is written and flushed before the move, and the move's flush of
// the hold directory makes both names durable together: a held request is
// never left with another's note. A note without its held file is ignored
// (and removed by --hold and --release); a held file without a note is held
// for a reason nobody recorded ("unknown").
#pragma once

#include "host/host.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorvin {

// Why a request is held: a short code for programs and the words for
// people. The codes: line_too_long (a line of its own, or of a work file
// made from it, of 32,767 bytes or more), in_doubt (recovery could not tell
// whether its blocks were already queued), cannot_move_behind (it failed,
// and could not be moved behind the others), operator (set aside with
// --hold), unknown (no note).
struct HoldReason {
  std::string code;
  std::string words;
};
HoldReason line_too_long_reason();
HoldReason operator_reason();

// The name a request is held under: its host name, a dot and the time it
// arrived (its modification time, UTC, to the second), and "-2", "-3", ...
// after it for the tries that find the name taken.
std::string held_name(const std::string& host_name, std::int64_t arrived_ns, int attempt);
// The name of the request a held name holds, and when it arrived; nothing
// when held_name could not have made it.
struct HeldNameParts {
  std::string request;
  std::int64_t arrived_ns = 0;
};
std::optional<HeldNameParts> parts_of_held_name(std::string_view held);

// Where a request went (its name under the hold directory), or the host's
// reason why it could not be held (the hold directory's name taken by
// another kind of entry, no right to write it, every name taken).
HostResult<std::string> hold_request(Host& host, const std::string& host_name,
                                     std::int64_t arrived_ns, const HoldReason& reason);

// Whether a request could be held now: 0, ENOENT when there is no hold
// directory yet (a hold makes it), the refusal for an entry of another kind
// under its name (k_refused_file for a plain file), or EACCES when the
// process may not move files into it.
HostStatus check_hold_directory(Host& host);

// "the hold directory is a plain file", "Permission denied", ...: the reason
// of a hold that failed, in words.
std::string hold_failure_words(int error);

// A file the hold directory holds.
struct HeldFile {
  std::string name;    // its name in hold/
  std::string request; // the request's name; empty when the name tells none
  std::uint64_t size = 0;
  std::int64_t arrived_ns = 0; // its modification time
  std::int64_t held_ns = 0;    // when it was moved there: its change time
  std::uint64_t device = 0;    // the file's identity: the request's, moved there
  std::uint64_t inode = 0;
  HoldReason reason;
};
struct HeldFiles {
  // 0, ENOENT when there is no hold directory (nothing is held), or why it
  // cannot be read.
  int error = 0;
  // Oldest held first.
  std::vector<HeldFile> files;
  // Notes whose held file is gone.
  std::vector<std::string> stray_notes;
};
HeldFiles list_held(Host& host);

// Removes the notes whose held file is gone; 0 or the first error.
HostStatus remove_stray_notes(Host& host, const HeldFiles& held);

// Removes the held file held_name and then its note, and makes the removal
// durable: the note, once its held file is gone, would be a stray one.
HostStatus remove_held(Host& host, const std::string& held_name);

// Moves the held file held_name back into the spool as new_name, never
// replacing an entry (EEXIST when new_name is taken), and makes the move
// durable in both directories.
HostStatus release_held(Host& host, const std::string& held_name, const std::string& new_name);

} // namespace zorvin
