// The hand-over's record: its text, written and read here alone.
//
// A hand-over writes and flushes this record in the hidden file
// .zorvin.collect before MAIL.IN's first byte reaches the target, or before
// MAIL.IN itself is moved there, and removes it once MAIL.IN is gone:
//
//   zorvin collect 3
//   target INODE LENGTH PATH_HEX RELATIVE_HEX  (the target, its length before;
//                                               RELATIVE: its path from the spool
//                                               on the same file system, or -)
//   append COUNT CHECK                         (MAIL.IN's first COUNT bytes, their FNV-1a 64;
//                                               or: move, MAIL.IN itself goes there,
//                                               INODE is MAIL.IN's)
//   queue INODE LENGTH                         (MAIL.IN as the hand-over found it)
//   check FNV1A64_OF_THE_LINES_ABOVE
//
// Files are known again by their inode, never by the device number a reboot
// may change (see journal_record.h), and the target by its path from the
// spool where it has one, so that a file system mounted elsewhere after a
// reboot still leads recovery to it. The formats before (zorvin collect 2,
// with devices and no relative path; zorvin collect 1, no append line and
// MAIL.IN's DEVICE INODE alone) are still read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zorvin {

// A hand-over's record is never larger than this: anything larger is not one.
inline constexpr std::size_t k_largest_handover_record = 64 * 1024;

struct HandoverRecord {
  std::string target; // the path the operator gave
  // The target's path from the spool, when it lies on the spool's file system.
  std::optional<std::string> relative;
  std::uint64_t target_inode = 0;
  std::uint64_t target_length = 0; // before the hand-over
  // MAIL.IN itself went to the target: target_inode is MAIL.IN's.
  bool moved = false;
  // The bytes the hand-over appends (MAIL.IN's first ones) and their check;
  // not known from a record of the first format, nor for a move.
  std::optional<std::uint64_t> appended;
  std::string check;
  std::uint64_t queue_inode = 0;
  std::optional<std::uint64_t> queue_length;
};

// The record's text, in the current format.
std::string handover_record_text(const HandoverRecord& record);
// The record the bytes hold, of any format; nothing when they are not a
// whole record (torn while it was written, or damaged).
std::optional<HandoverRecord> parse_handover_record(std::string_view bytes);

} // namespace zorvin
