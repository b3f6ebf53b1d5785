/*
 * Moves requests into the hold directory, and lists, deletes or puts back what lies there. Holding
 * writes the note first and then renames the request in, going on to the next numbered name while
 * the one tried is taken. Listing pairs a held file with its note by name alone and gathers the
 * notes left without a file; that list is what the removal of stray notes works from. Nothing is
 * remembered between calls: the names, times and notes in the directory are the whole record, so
 * the code that builds a name and the code that takes it apart must change together.
 */
#include "spool/hold.h"

#include "base/civil_time.h"
#include "base/record_text.h"
#include "dos/failure.h"
#include "host/file_reads.h"
#include "spool/names.h"

#include <algorithm>
#include <cerrno>
#include <set>

namespace zorvin {

namespace {

// Bounds both the tries of hold_request and the suffix parts_of_held_name accepts, so the last
// name possible ends in "-100".
constexpr int k_hold_attempts = 100;
// Written by note_text and expected by reason_of_note; the two must agree.
constexpr std::string_view k_note_magic = "zorvin hold 1";
constexpr std::string_view k_note_suffix = ".why";
constexpr std::size_t k_largest_note = 16 * 1024;

// Built on the first call and returned by reference, so callers share one string.
const std::string& hold_directory() {
  static const std::string k_name(k_hold_directory);
  return k_name;
}

std::string note_name(const std::string& held) {
  return "." + held + std::string(k_note_suffix);
}

// Code and words go in as hex, so that a space or line break in them cannot upset the two-line,
// two-word layout reason_of_note expects.
std::string note_text(const HoldReason& reason) {
  return framed_record(k_note_magic,
                       "reason " + hex_of(reason.code) + "\nwords " + hex_of(reason.words) + "\n");
}

std::optional<HoldReason> reason_of_note(std::string_view bytes) {
  std::optional<Framed> framed = unframe_record(bytes, k_note_magic, 2);
  if (!framed) {
    return std::nullopt;
  }
  // A line counts when it is exactly its key and one hex word; the lines are read by position, so
  // their order in note_text matters.
  auto value = [&](std::size_t line, std::string_view key) -> std::optional<std::string> {
    std::vector<std::string_view> words = words_of(framed->lines[line]);
    if (words.size() != 2 || words[0] != key) {
      return std::nullopt;
    }
    return bytes_of_hex(words[1]);
  };
  std::optional<std::string> code = value(0, "reason");
  std::optional<std::string> words = value(1, "words");
  // An empty code is refused, since programs tell the reasons apart by it; the caller then falls
  // back to the unknown reason.
  if (!code || !words || code->empty()) {
    return std::nullopt;
  }
  return HoldReason{*code, *words};
}

HoldReason unknown_reason() {
  return {"unknown", "no reason was recorded"};
}

// Writes a note whole and flushes it; its name is durable with the hold
// directory's next flush, which the move beside it makes.
HostStatus write_note(Host& host, const HostDirectory& hold, const std::string& name,
                      std::string_view text) {
  HostResult<HostFile> file = host.open_file(hold, name, FileOpen::replace);
  if (!file.ok()) {
    return {file.error};
  }
  if (HostStatus written{host.write_file(file.value, 0, text).error}; !written.ok()) {
    return written;
  }
  return host.sync_file(file.value);
}

// The plain files of the hold directory, with their sizes and times (one
// gone meanwhile is left out); the error of the listing, with those seen.
HostResult<std::vector<FileInfo>> plain_files_of(Host& host, const HostDirectory& hold) {
  // Names are gathered first and looked up after the listing ends, so an entry may have gone or
  // changed its kind in between; hence the second check of the kind below.
  std::vector<std::string> names;
  HostStatus listed = host.list_directory(hold, [&](const std::string& name, EntryKind kind) {
    if (kind == EntryKind::file) {
      names.push_back(name);
    }
  });
  std::vector<FileInfo> files;
  for (const std::string& name : names) {
    HostResult<FileInfo> entry = host.entry_info(hold, name);
    if (entry.ok() && entry.value.kind == EntryKind::file) {
      files.push_back(std::move(entry.value));
    }
  }
  return {std::move(files), listed.error};
}

// Any name with a leading dot is taken for a note or other hidden file. The name must not be
// empty.
bool is_held_file(const std::string& name) {
  return name.front() != '.';
}

// A held file, with the reason its note gives; nothing for a note.
std::optional<HeldFile> held_file(Host& host, const HostDirectory& hold, const FileInfo& entry) {
  if (!is_held_file(entry.name)) {
    return std::nullopt;
  }
  // The times come from the file itself: a rename leaves the modification time alone, so it still
  // tells the arrival.
  HeldFile file;
  file.name = entry.name;
  file.size = entry.size;
  file.arrived_ns = entry.mtime_ns;
  file.held_ns = entry.ctime_ns;
  file.device = entry.device;
  file.inode = entry.inode;
  // A file put here under some other name is still listed, with its request left empty.
  if (std::optional<HeldNameParts> parts = parts_of_held_name(entry.name)) {
    file.request = parts->request;
  }
  HostResult<SmallFile> note = read_small_file(host, hold, note_name(entry.name), k_largest_note);
  // A note that is absent, unreadable or malformed does not hide the file: it is listed with the
  // unknown reason.
  std::optional<HoldReason> reason = note.ok() ? reason_of_note(note.value.bytes) : std::nullopt;
  file.reason = reason.value_or(unknown_reason());
  return file;
}

// Whether name is a note whose held file is not among the files.
bool is_stray_note(const std::string& name, const std::vector<FileInfo>& files) {
  // The length must exceed the dot and ".why", five characters, so that a name remains between
  // them: ".a.why" has six and gives "a". The leading dot is not tested here; list_held asks only
  // about names that held_file passed over, which begin with one.
  if (name.size() <= 1 + k_note_suffix.size() || !name.ends_with(k_note_suffix)) {
    return false;
  }
  const std::string held = name.substr(1, name.size() - 1 - k_note_suffix.size());
  return std::none_of(files.begin(), files.end(), [&](const FileInfo& file) {
    return is_held_file(file.name) && file.name == held;
  });
}

// Moves the request into the hold directory as held, and makes the move
// durable in both directories.
HostStatus move_into(Host& host, const std::string& host_name, const HostDirectory& hold,
                     const std::string& held) {
  // After the rename the receiving directory is flushed first: were the spool's flushed first, a
  // crash between the two could leave the request under neither name.
  if (HostStatus moved = host.rename_file(k_here, host_name, hold, held); !moved.ok()) {
    return moved;
  }
  if (HostStatus synced = host.sync_directory(hold); !synced.ok()) {
    return synced;
  }
  return host.sync_directory(k_here);
}

} // namespace

HoldReason line_too_long_reason() {
  return {"line_too_long", "a line of 32,767 bytes or more can never be sent"};
}

HoldReason operator_reason() {
  return {"operator", "set aside by the operator"};
}

// The first try has no suffix; the second ends in "-2", so no name ends in "-1".
std::string held_name(const std::string& host_name, std::int64_t arrived_ns, int attempt) {
  std::string name = host_name + "." + utc_stamp(arrived_ns);
  return attempt <= 1 ? name : name + "-" + std::to_string(attempt);
}

// Splits at the last dot, since the request's own name has one: "D_SERV01.IN." followed by a stamp
// and "-2" gives back "D_SERV01.IN".
std::optional<HeldNameParts> parts_of_held_name(std::string_view held) {
  std::size_t dot = held.rfind('.');
  if (dot == std::string_view::npos || dot == 0) {
    return std::nullopt;
  }
  std::string_view stamp = held.substr(dot + 1);
  if (std::size_t dash = stamp.find('-'); dash != std::string_view::npos) {
    int attempt = 0;
    // Comparing with the number written out again refuses spellings held_name does not make, such
    // as "-02".
    if (!parse_number(stamp.substr(dash + 1), attempt) || attempt < 2 ||
        attempt > k_hold_attempts || stamp.substr(dash + 1) != std::to_string(attempt)) {
      return std::nullopt;
    }
    stamp = stamp.substr(0, dash);
  }
  std::optional<std::int64_t> arrived = moment_of_stamp(stamp);
  if (!arrived) {
    return std::nullopt;
  }
  return HeldNameParts{std::string(held.substr(0, dot)), *arrived};
}

HostResult<std::string> hold_request(Host& host, const std::string& host_name,
                                     std::int64_t arrived_ns, const HoldReason& reason) {
  HostResult<HostDirectory> hold =
      host.open_directory(k_here, hold_directory(), DirectoryOpen::create);
  if (!hold.ok()) {
    return {{}, hold.error};
  }
  // The names taken already: a held file's note is never written over.
  std::set<std::string> taken;
  host.list_directory(hold.value, [&](const std::string& name, EntryKind) { taken.insert(name); });
  // Starting from EEXIST lets the loop begin, and is also the answer when all the names turn out
  // to be taken. Any other error ends the tries, as another name would not help.
  HostResult<std::string> held{{}, EEXIST};
  std::string note;
  for (int attempt = 1; attempt <= k_hold_attempts && held.error == EEXIST; ++attempt) {
    held.value = held_name(host_name, arrived_ns, attempt);
    if (taken.count(held.value) != 0) {
      continue;
    }
    // Without its note the request is still held, for an unknown reason:
    // holding it matters more.
    note = note_name(held.value);
    if (!write_note(host, hold.value, note, note_text(reason)).ok()) {
      note.clear();
    }
    held.error = move_into(host, host_name, hold.value, held.value).error;
  }
  if (held.error != 0) {
    if (!note.empty()) {
      host.remove_file(hold.value, note);
    }
    // A failed hold gives back no name, just the error.
    held.value.clear();
  }
  return held;
}

// Looks without creating anything, unlike hold_request, which makes the directory when it is
// absent.
HostStatus check_hold_directory(Host& host) {
  HostResult<FileInfo> entry = host.entry_info(k_here, hold_directory());
  if (!entry.ok()) {
    return {entry.error};
  }
  if (entry.value.kind != EntryKind::directory) {
    return {entry.value.kind == EntryKind::file ? k_refused_file : refusal_for(entry.value.kind)};
  }
  return host.check_access(k_here, hold_directory(), Access::write);
}

std::string hold_failure_words(int error) {
  // Told apart first, because the host's own words for EEXIST would not say that a whole series of
  // names was tried.
  if (error == EEXIST) {
    return "every name it could be held under is taken";
  }
  // A refusal's words lack a subject, so the directory is named before them; other host errors
  // stand by themselves.
  return refusal_text(error).empty() ? host_reason(error)
                                     : "the hold directory " + host_reason(error);
}

HeldFiles list_held(Host& host) {
  HeldFiles held;
  HostResult<HostDirectory> hold =
      host.open_directory(k_here, hold_directory(), DirectoryOpen::existing);
  if (!hold.ok()) {
    held.error = hold.error;
    return held;
  }
  HostResult<std::vector<FileInfo>> entries = plain_files_of(host, hold.value);
  // A listing that broke off still yields the files seen, so callers must look at error even when
  // files is not empty.
  held.error = entries.error;
  for (const FileInfo& entry : entries.value) {
    if (std::optional<HeldFile> file = held_file(host, hold.value, entry)) {
      held.files.push_back(std::move(*file));
    } else if (is_stray_note(entry.name, entries.value)) {
      held.stray_notes.push_back(entry.name);
    }
  }
  std::sort(held.files.begin(), held.files.end(), [](const HeldFile& a, const HeldFile& b) {
    // The name settles ties, so files held at the same moment keep a steady order.
    return a.held_ns != b.held_ns ? a.held_ns < b.held_ns : a.name < b.name;
  });
  std::sort(held.stray_notes.begin(), held.stray_notes.end());
  return held;
}

HostStatus remove_stray_notes(Host& host, const HeldFiles& held) {
  if (held.stray_notes.empty()) {
    return {};
  }
  HostResult<HostDirectory> hold =
      host.open_directory(k_here, hold_directory(), DirectoryOpen::existing);
  if (!hold.ok()) {
    return {hold.error};
  }
  HostStatus first;
  for (const std::string& note : held.stray_notes) {
    HostStatus removed = host.remove_file(hold.value, note);
    // A note already gone is what was wanted, so ENOENT is no error; after a real one the
    // remaining notes are still tried.
    if (first.ok() && !removed.ok() && removed.error != ENOENT) {
      first = removed;
    }
  }
  return first;
}

HostStatus remove_held(Host& host, const std::string& held_name) {
  HostResult<HostDirectory> hold =
      host.open_directory(k_here, hold_directory(), DirectoryOpen::existing);
  if (!hold.ok()) {
    return {hold.error};
  }
  // When the file cannot be removed its note stays, as it still explains a held file.
  if (HostStatus removed = host.remove_file(hold.value, held_name); !removed.ok()) {
    return removed;
  }
  // A note left behind is a stray one, removed by the next --hold or --release.
  host.remove_file(hold.value, note_name(held_name));
  return host.sync_directory(hold.value);
}

HostStatus release_held(Host& host, const std::string& held_name, const std::string& new_name) {
  HostResult<HostDirectory> hold =
      host.open_directory(k_here, hold_directory(), DirectoryOpen::existing);
  if (!hold.ok()) {
    return {hold.error};
  }
  // The note is not moved along: it stays in hold/ as a stray one for remove_stray_notes. The
  // spool, now the receiving side, is flushed first, as in move_into.
  if (HostStatus moved = host.rename_file(hold.value, held_name, k_here, new_name); !moved.ok()) {
    return moved;
  }
  if (HostStatus synced = host.sync_directory(k_here); !synced.ok()) {
    return synced;
  }
  return host.sync_directory(hold.value);
}

} // namespace zorvin
