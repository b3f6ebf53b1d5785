/*
 * Sets requests aside by moving them into the hold directory under a name made of the request's
 * own name and its arrival time. The reason goes into a hidden note beside the held file, tied to
 * it by name alone. list_held joins the two again and reports notes whose file is missing, which
 * remove_stray_notes then deletes. A lost or damaged note costs only the reason, never the listing
 * of the held file.
 */
#include "spool/hold.h"

#include "base/civil_time.h"
#include "base/record_text.h"
#include "dos/failure.h"
#include "spool/names.h"

#include <algorithm>
#include <cerrno>
#include <set>

namespace zorvin {

namespace {

// Also the largest number parts_of_held_name accepts, so the names that hold_request makes can be
// taken apart again.
constexpr int k_hold_attempts = 100;
constexpr std::string_view k_note_magic = "zorvin hold 1";
constexpr std::string_view k_note_suffix = ".why";
constexpr std::size_t k_largest_note = 16 * 1024;

const std::string& hold_directory() {
  static const std::string k_name(k_hold_directory);
  return k_name;
}

// A held file "X" has the note ".X.why". The leading dot is what list_held tells notes from
// requests by.
std::string note_name(const std::string& held) {
  return "." + held + std::string(k_note_suffix);
}

// Both values are written as hex, so spaces and line breaks in them cannot break the two-word
// lines that reason_of_note expects.
std::string note_text(const HoldReason& reason) {
  return framed_record(k_note_magic,
                       "reason " + hex_of(reason.code) + "\nwords " + hex_of(reason.words) + "\n");
}

std::optional<HoldReason> reason_of_note(std::string_view bytes) {
  std::optional<Framed> framed = unframe_record(bytes, k_note_magic, 2);
  if (!framed) {
    return std::nullopt;
  }
  auto value = [&](std::size_t line, std::string_view key) -> std::optional<std::string> {
    std::vector<std::string_view> words = words_of(framed->lines[line]);
    if (words.size() != 2 || words[0] != key) {
      return std::nullopt;
    }
    return bytes_of_hex(words[1]);
  };
  std::optional<std::string> code = value(0, "reason");
  std::optional<std::string> words = value(1, "words");
  if (!code || !words || code->empty()) {
    return std::nullopt;
  }
  return HoldReason{*code, *words};
}

HoldReason unknown_reason() {
  return {"unknown", "no reason was recorded"};
}

} // namespace

HoldReason line_too_long_reason() {
  return {"line_too_long", "a line of 32,767 bytes or more can never be sent"};
}

HoldReason operator_reason() {
  return {"operator", "set aside by the operator"};
}

// The first attempt has no number; the second ends in "-2", the third in "-3".
std::string held_name(const std::string& host_name, std::int64_t arrived_ns, int attempt) {
  std::string name = host_name + "." + utc_stamp(arrived_ns);
  return attempt <= 1 ? name : name + "-" + std::to_string(attempt);
}

// The reverse of held_name. It splits at the last dot, because the request's own name may contain
// dots.
std::optional<HeldNameParts> parts_of_held_name(std::string_view held) {
  std::size_t dot = held.rfind('.');
  if (dot == std::string_view::npos || dot == 0) {
    return std::nullopt;
  }
  std::string_view stamp = held.substr(dot + 1);
  if (std::size_t dash = stamp.find('-'); dash != std::string_view::npos) {
    int attempt = 0;
    // Only numbers in the form held_name writes pass: "-1" is refused because a first attempt has
    // none, and "-02" because it is not how 2 is written.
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

// Writes the note before it moves the request, so that the reason is already there when the held
// file appears.
Held hold_request(Host& host, const std::string& host_name, std::int64_t arrived_ns,
                  const HoldReason& reason) {
  // The names taken already: a held file's note is never written over.
  std::set<std::string> taken;
  host.list_subdirectory(hold_directory(),
                         [&](const FileInfo& entry) { taken.insert(entry.name); });
  Held held;
  // Starts the loop, and remains the answer when all the names are taken.
  held.error = EEXIST;
  std::string note;
  for (int attempt = 1; attempt <= k_hold_attempts && held.error == EEXIST; ++attempt) {
    held.name = held_name(host_name, arrived_ns, attempt);
    if (taken.count(held.name) != 0) {
      continue;
    }
    // Without its note the request is still held, for an unknown reason:
    // holding it matters more.
    note = note_name(held.name);
    if (host.write_subdirectory_file(hold_directory(), note, note_text(reason)) != 0) {
      note.clear();
    }
    held.error = host.hold_file(host_name, hold_directory(), held.name);
  }
  if (held.error != 0) {
    // The request was not held, so its note would describe nothing and turn up as stray.
    if (!note.empty()) {
      host.remove_subdirectory_file(hold_directory(), note);
    }
    held.name.clear();
  }
  return held;
}

// Errors that have a refusal text are worded as being about the hold directory; others stand as
// the host's own reason.
std::string hold_failure_words(int error) {
  if (error == EEXIST) {
    return "every name it could be held under is taken";
  }
  return refusal_text(error).empty() ? host_reason(error)
                                     : "the hold directory " + host_reason(error);
}

HeldFiles list_held(Host& host) {
  HeldFiles held;
  std::vector<FileInfo> entries;
  held.error = host.list_subdirectory(hold_directory(),
                                      [&](const FileInfo& entry) { entries.push_back(entry); });
  // Collected in a pass of its own, because a note can be listed before the file it belongs to.
  std::set<std::string> names;
  for (const FileInfo& entry : entries) {
    if (entry.kind == EntryKind::file && entry.name.front() != '.') {
      names.insert(entry.name);
    }
  }
  for (const FileInfo& entry : entries) {
    const std::string& name = entry.name;
    if (entry.kind != EntryKind::file) {
      continue;
    }
    if (name.front() == '.') {
      // Something must stand between the dot and the suffix: "..why" names no held file and is
      // passed over.
      bool is_note = name.size() > 1 + k_note_suffix.size() && name.ends_with(k_note_suffix);
      if (is_note && names.count(name.substr(1, name.size() - 1 - k_note_suffix.size())) == 0) {
        held.stray_notes.push_back(name);
      }
      continue;
    }
    HeldFile file;
    file.name = name;
    file.size = entry.size;
    // The file's modification time serves as arrival and its change time as the moment of holding,
    // so both are known even when the name cannot be taken apart.
    file.arrived_ns = entry.mtime_ns;
    file.held_ns = entry.ctime_ns;
    if (std::optional<HeldNameParts> parts = parts_of_held_name(name)) {
      file.request = parts->request;
    }
    HostResult<std::string> note =
        host.read_subdirectory_file(hold_directory(), note_name(name), k_largest_note);
    std::optional<HoldReason> reason = note.ok() ? reason_of_note(note.value) : std::nullopt;
    file.reason = reason.value_or(unknown_reason());
    held.files.push_back(std::move(file));
  }
  std::sort(held.files.begin(), held.files.end(), [](const HeldFile& a, const HeldFile& b) {
    // Oldest held first; the name settles equal times, so the order does not depend on how the
    // directory is listed.
    return a.held_ns != b.held_ns ? a.held_ns < b.held_ns : a.name < b.name;
  });
  std::sort(held.stray_notes.begin(), held.stray_notes.end());
  return held;
}

// Goes on after a failure and returns the first error. A note that is already gone does not count
// as one.
int remove_stray_notes(Host& host, const HeldFiles& held) {
  int first = 0;
  for (const std::string& note : held.stray_notes) {
    int error = host.remove_subdirectory_file(hold_directory(), note);
    if (first == 0 && error != 0 && error != ENOENT) {
      first = error;
    }
  }
  return first;
}

} // namespace zorvin
