/*
 * Turns a hand-over's record into framed text and back. Writing uses the current format alone;
 * reading tries the current one and then the two older ones, and brings them all into the same
 * struct, with the fields an old format lacks left unset. Parsing is all or nothing: a wrong word
 * count, a bad number or an unreadable path gives no record, which recovery takes to mean that
 * nothing was appended or moved.
 */
#include "commit/handover_record.h"

#include "base/record_text.h"

#include <tuple>
#include <vector>

namespace zorvin {

namespace {

constexpr std::string_view k_magic = "zorvin collect 3";
// The formats before: with devices; and the first, which said nothing of the
// append itself.
constexpr std::string_view k_magic_2 = "zorvin collect 2";
constexpr std::string_view k_magic_1 = "zorvin collect 1";

// A hex path, or "-" for none (relative only).
std::optional<std::string> path_of(std::string_view hex) {
  std::optional<std::string> path = bytes_of_hex(hex);
  if (!path || path->empty()) {
    return std::nullopt;
  }
  return path;
}

// Fills in the record only once the whole line has passed. A move leaves appended and check unset;
// the check's length is tested here, not its digits.
bool parse_append(std::string_view line, HandoverRecord& record) {
  if (line == "move") {
    record.moved = true;
    return true;
  }
  std::vector<std::string_view> append = words_of(line);
  std::uint64_t appended = 0;
  if (append.size() != 3 || append[0] != "append" || !parse_number(append[1], appended) ||
      append[2].size() != 16) {
    return false;
  }
  record.appended = appended;
  record.check = std::string(append[2]);
  return true;
}

// The target and queue lines of format 3: INODE ... ; of the formats
// before: DEVICE INODE ..., the device left unread.
std::optional<HandoverRecord> parse_lines(const std::vector<std::string_view>& lines, int format) {
  HandoverRecord record;
  // Shifts each index past the device word: the inode is target[1] in format 3 and target[2]
  // before. The target line has five words either way, as format 3 gained a relative path when it
  // lost the device.
  const std::size_t device = format == 3 ? 0 : 1;
  std::vector<std::string_view> target = words_of(lines[0]);
  std::vector<std::string_view> queue = words_of(lines.back());
  const std::size_t queue_words = format == 2 ? 4 : 3;
  if (target.size() != 5 || target[0] != "target" || queue.size() != queue_words ||
      queue[0] != "queue" || !parse_number(target[1 + device], record.target_inode) ||
      !parse_number(target[2 + device], record.target_length) ||
      !parse_number(queue[1 + device], record.queue_inode)) {
    return std::nullopt;
  }
  if (format != 1) {
    std::uint64_t queue_length = 0;
    if (!parse_number(queue[2 + device], queue_length) || !parse_append(lines[1], record)) {
      return std::nullopt;
    }
    record.queue_length = queue_length;
  }
  std::optional<std::string> path = path_of(target[3 + device]);
  if (!path) {
    return std::nullopt;
  }
  record.target = *path;
  // In the older formats word 4 is the target's own path, so only format 3 may read it as the
  // relative one.
  if (format == 3 && target[4] != "-") {
    record.relative = path_of(target[4]);
    if (!record.relative) {
      return std::nullopt;
    }
  }
  return record;
}

} // namespace

// An unset count or length is written as 0 and would read back as a known 0, so both must be set
// beforehand, the count only for an append.
std::string handover_record_text(const HandoverRecord& record) {
  std::string text = "target " + std::to_string(record.target_inode) + " " +
                     std::to_string(record.target_length) + " " + hex_of(record.target) + " " +
                     (record.relative ? hex_of(*record.relative) : "-") + "\n";
  text += record.moved
              ? std::string("move\n")
              : "append " + std::to_string(record.appended.value_or(0)) + " " + record.check + "\n";
  text += "queue " + std::to_string(record.queue_inode) + " " +
          std::to_string(record.queue_length.value_or(0)) + "\n";
  return framed_record(k_magic, text);
}

std::optional<HandoverRecord> parse_handover_record(std::string_view bytes) {
  for (auto [magic, format, lines] :
       {std::tuple(k_magic, 3, 3), std::tuple(k_magic_2, 2, 3), std::tuple(k_magic_1, 1, 2)}) {
    std::optional<Framed> framed = unframe_record(bytes, magic, lines);
    if (framed) {
      // A whole line after the framed record means these bytes are not one record, and no older
      // format is tried.
      if (!whole_lines(framed->rest).empty()) {
        return std::nullopt;
      }
      return parse_lines(framed->lines, format);
    }
  }
  return std::nullopt;
}

} // namespace zorvin
