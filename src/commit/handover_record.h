// The hand-over's record: its text, written and read here alone.
//
// A hand-over that appends MAIL.IN's blocks to a target (rather than moving
// MAIL.IN there) writes and flushes this record in the hidden file
// .zorvin.collect before the first byte reaches the target, and removes it
// once MAIL.IN is gone:
//
//   zorvin collect 2
//   target DEVICE INODE LENGTH PATH_HEX     (the target, and its length before)
//   append COUNT CHECK                      (MAIL.IN's first COUNT bytes, their FNV-1a 64)
//   queue DEVICE INODE LENGTH               (MAIL.IN as the hand-over found it)
//   check FNV1A64_OF_THE_LINES_ABOVE
//
// A record of the first format (zorvin collect 1) has no append line and
// says of MAIL.IN only DEVICE INODE.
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
  std::string target;
  std::uint64_t target_device = 0;
  std::uint64_t target_inode = 0;
  std::uint64_t target_length = 0; // before the hand-over
  // The bytes the hand-over appends (MAIL.IN's first ones) and their check;
  // not known from a record of the first format.
  std::optional<std::uint64_t> appended;
  std::string check;
  std::uint64_t queue_device = 0;
  std::uint64_t queue_inode = 0;
  std::optional<std::uint64_t> queue_length;
};

// The record's text, in the current format.
std::string handover_record_text(const HandoverRecord& record);
// The record the bytes hold, of either format; nothing when they are not a
// whole record (torn while it was written, or damaged).
std::optional<HandoverRecord> parse_handover_record(std::string_view bytes);

} // namespace zorvin
