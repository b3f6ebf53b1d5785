// The journal's record parser against what recovery needs of it: any bytes
// read as a record are one, written back the same (the record that comes
// back from its own text is the one read, of the current format); a record cut short anywhere
// before its state line is no record; and of the journal's two places, a
// record written into one and cut short at any byte leaves the whole record
// in the other the current one, while a newer record only ever comes back
// whole. The input is a place's bytes; a record read from it is also the one
// whose writing is cut, at the byte the input's last two bytes name.
#include "commit/journal_record.h"

#include "piece_source.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

using namespace zorvin;
using zorvin::fuzz::finding;

bool same_files(const FileInfo& a, const FileInfo& b) {
  return a.inode == b.inode && a.size == b.size && a.mtime_ns == b.mtime_ns && a.name == b.name;
}

bool same_record(const JournalRecord& a, const JournalRecord& b) {
  if (a.batch != b.batch || a.done != b.done || a.served != b.served ||
      a.members.size() != b.members.size() || a.queue.untouched != b.queue.untouched ||
      a.queue.created != b.queue.created || a.queue.inode != b.queue.inode) {
    return false;
  }
  if (!a.queue.untouched && !a.queue.created &&
      (a.queue.length != b.queue.length || a.queue.append_at != b.queue.append_at ||
       a.queue.tail != b.queue.tail || a.queue.check != b.queue.check)) {
    return false;
  }
  for (std::size_t i = 0; i < a.members.size(); ++i) {
    if (!same_files(a.members[i], b.members[i])) {
      return false;
    }
  }
  return true;
}

// The journal's two places: first at the start, second k_journal_slot in.
std::string journal_of(std::string_view first, std::string_view second) {
  std::string journal(first.substr(0, static_cast<std::size_t>(k_journal_slot)));
  journal.resize(static_cast<std::size_t>(k_journal_slot), '\0');
  journal.append(second);
  return journal;
}

// The bytes of a record's text up to its check line's end: its state line
// and its commit follow.
std::size_t framed_size(const JournalRecord& record) {
  JournalRecord alone = record;
  alone.served.reset();
  return journal_text(alone).size() - std::string_view("state open\n").size();
}

// The record's batch written over an older record in the second place and
// cut short after cut bytes, with the first place holding the record of the
// batch between them, which ended.
void check_torn_write(const JournalRecord& record, std::size_t cut) {
  if (record.batch < 2) {
    return;
  }
  JournalRecord before = record;
  before.batch = record.batch - 1;
  before.done = true;
  before.served.reset();
  JournalRecord older = before;
  older.batch = record.batch - 2;
  const std::string text = journal_text(record);
  const std::string old_text = journal_text(older);
  cut %= text.size() + 1;
  // What the place holds: the new record's first bytes, then the old one's,
  // or NUL where the file's length reached the disk before its bytes.
  std::string over_old = text.substr(0, cut);
  if (old_text.size() > cut) {
    over_old += old_text.substr(cut);
  }
  const std::string over_nothing = text.substr(0, cut) + std::string(text.size() - cut, '\0');
  for (const std::string& second : {over_old, over_nothing}) {
    JournalPlaces places = read_places(journal_of(journal_text(before), second));
    if (!places.current) {
      finding("a record cut short in one place lost the whole record in the other");
    }
    if (places.current->batch == record.batch) {
      if (cut < framed_size(record)) {
        finding("a record cut short before its check line was taken for whole");
      }
      if (places.current->members.size() != record.members.size() ||
          places.current->queue.inode != record.queue.inode) {
        finding("a record cut short came back with other files");
      }
    } else if (places.current->batch != before.batch) {
      finding("the current record is neither the one before nor the one written");
    }
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::optional<JournalRecord> record = parse_journal(bytes);

  // Both places read from the input: never a failure, and what they say
  // holds together.
  JournalPlaces places = read_places(journal_of(bytes, bytes));
  if (record.has_value() != places.current.has_value()) {
    finding("a record read alone and in its place differ");
  }
  if (places.current && places.newer_damaged &&
      places.newer_damaged->batch <= places.current->batch) {
    finding("damaged lines older than the current record were kept");
  }
  if (!record) {
    return 0;
  }
  if (record->members.empty() || record->members.size() > k_most_members) {
    finding("a record without requests, or with too many, was read");
  }
  if (record->served) {
    for (std::size_t member : *record->served) {
      if (member >= record->members.size()) {
        finding("a commit names a member the record has not");
      }
    }
  }
  if (record->format != 3) {
    return 0; // an earlier format is read, never written back
  }
  // Written back and read again: the same record.
  const std::string text = journal_text(*record);
  std::optional<JournalRecord> again = parse_journal(text);
  if (!again || !same_record(*record, *again)) {
    finding("a record written back reads as another");
  }
  // Cut short before its state line: no record.
  const std::size_t cut =
      size >= 2 ? static_cast<std::size_t>(data[size - 2] << 8 | data[size - 1]) : 0;
  if (parse_journal(text.substr(0, cut % framed_size(*record)))) {
    finding("a record cut short before its state line was read");
  }
  check_torn_write(*record, cut);
  return 0;
}
