// The journal's record: its text, written and read here alone.
//
// The journal (.zorvin.journal) holds a batch's record: how MAIL.IN stood
// before the batch's first write to it, the requests the batch may commit,
// and a state word, written over from open to done once the batch is over. A
// batch of several requests appends its commit after it: the members served,
// whose blocks are all in MAIL.IN.
//
// The journal has two places for a record, at its start and k_journal_slot
// bytes in, and a batch writes its record into the place that does not hold
// the current one (the whole record of the highest batch number). A record
// written in place is not one step on a disk: a file system may keep some of
// its blocks and not others, or the file's new length before its bytes. So
// the record before stays whole in its own place however the new one is
// cut short, and is never mistaken for another: a new record that is not
// whole was never flushed, so its batch never wrote to MAIL.IN, and the
// record before, whose batch had ended, is the current one still. (Its lines
// still tell where MAIL.IN stood when it began: grown past that, it was
// damaged after its batch wrote, which no power cut does.)
//
//   zorvin journal 3
//   batch N                                 (the time it was made, and more
//                                            than the record's before it)
//   queue INODE LENGTH APPEND_AT TAIL_HEX CHECK N
//                                           (or: queue created INODE N, queue untouched N)
//   member INODE SIZE MTIME_NS NAME_HEX N   (one a request)
//   check FNV1A64_OF_THE_LINES_ABOVE
//   state open                              (written over: state done)
//   zorvin commit 3                         (a batch of several only)
//   batch N
//   served INDEX...
//   check FNV1A64_OF_ITS_LINES
//
// Every line after the batch line ends with the batch's number, so that a
// place written over and torn part way shows which of its lines are the new
// record's, and never lends those of the record it held before.
//
// The files a record names are known again by what the file system keeps
// with the file itself and a reboot does not change: its inode number and,
// for MAIL.IN, the check (FNV-1a 64) of its last bytes before the batch's
// append point (at most k_queue_check_span of them); for a request, its size
// and modification time as the intake read it. Never by the device number
// (st_dev), which is the kernel's name for the disk at one mount and may be
// another after a reboot (disks found in another order, loop and dm minors,
// an image moved, and on btrfs every mount). Within one directory an inode
// number names one file at a time; the check, the size and the time tell a
// file from a later one given the same number. Format 2 (one place, with
// devices and no check) is still read, its devices left unread.
#pragma once

#pragma once

#include "host/host.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorvin {

// A record names at most this many requests (a drain's batch), and a journal
// is never larger than such a record: anything larger is not one. A long
// backlog is served in as few batches as a record's place allows: each
// batch looks at every waiting file once and flushes four times.
inline constexpr std::size_t k_most_members = 512;
inline constexpr std::size_t k_largest_journal = 256 * 1024;
// Where the journal's second place for a record begins. A record of the most
// members, each a request's 8.3 name, with its commit, takes about 40 KiB,
// and at most (every number at its widest, MAIL.IN's longest tail) 61 KiB.
inline constexpr std::uint64_t k_journal_slot = 64 * 1024;

// How many of MAIL.IN's bytes before the append point its check covers.
inline constexpr std::size_t k_queue_check_span = 4096;

// MAIL.IN as the batch found it: its identity and length, where the batch's
// writing began and the bytes that stood from there on; or created by the
// batch (this file, empty); or untouched, for requests removed with nothing
// queued.
struct QueueBefore {
  bool untouched = false;
  bool created = false;
  std::uint64_t inode = 0;
  std::uint64_t length = 0;
  std::uint64_t append_at = 0;
  std::string tail;
  // The check of its last bytes before append_at (Checksum's digits); empty
  // in a record of format 2.
  std::string check;
};

// What a journal holds.
struct JournalRecord {
  // The format it was read in (written: always the latest).
  int format = 3;
  // Where it stands in the journal: the offset of its place.
  std::uint64_t at = 0;
  // Tells one record from the one it was written over.
  std::uint64_t batch = 0;
  QueueBefore queue;
  // The requests the batch may commit, as the intake opened them (host names).
  std::vector<FileInfo> members;
  // The record is closed: nothing is left to put right.
  bool done = false;
  // The commit of a batch of several requests: the members served, whose
  // blocks are all in MAIL.IN. A batch of one commits by the move alone.
  std::optional<std::vector<std::size_t>> served;
};

// The private name a request of the batch goes by while it is committed:
// the batch's own (k_sent_prefix, its number, the member's place), so that
// no file can stand under it before the batch makes it.
std::string sent_name(const JournalRecord& record, std::size_t member);

// The record's text (with its commit, when it has one).
std::string journal_text(const JournalRecord& record);
// The commit's text alone, as it is written after the record.
std::string commit_text(const JournalRecord& record);
// Where the record's state word stands in the journal (from record.at): the
// word written over to close it.
std::uint64_t state_word_at(const JournalRecord& record);
// The word that closes a record, written at state_word_at.
inline constexpr std::string_view k_state_done_word = "done";

// The record that bytes (one place of a journal) begin with; nothing when it
// is not whole (torn while it was written, or damaged).
std::optional<JournalRecord> parse_journal(std::string_view bytes);
// What a journal's two places hold: the current record (the whole one of
// the highest batch number, its at set), and the lines still readable of a
// place that holds no whole record but a newer batch's (a record cut short
// while it was written, or damaged since), as far as they are whole, well
// formed and that batch's.
struct JournalPlaces {
  std::optional<JournalRecord> current;
  std::optional<JournalRecord> newer_damaged;
};
JournalPlaces read_places(std::string_view journal);
// The current record alone.
std::optional<JournalRecord> current_record(std::string_view journal);

// Whether an entry of the spool is the file a record names: the same inode.
bool same_identity(const FileInfo& now, const FileInfo& recorded);
// Whether an entry of the spool is the request a record names, as the
// intake read it: the same inode, size and modification time, whatever
// happened to its change time (a move that a power cut undid leaves the
// change time it gave).
bool same_request(const FileInfo& now, const FileInfo& recorded);

} // namespace zorvin
