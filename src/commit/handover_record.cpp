#include "commit/handover_record.h"

#include "base/record_text.h"

#include <vector>

namespace zorvin {

namespace {

constexpr std::string_view k_magic = "zorvin collect 2";
// The record's first format, which said nothing of the append itself.
constexpr std::string_view k_first_magic = "zorvin collect 1";

} // namespace

std::string handover_record_text(const HandoverRecord& record) {
  std::string text = "target " + std::to_string(record.target_device) + " " +
                     std::to_string(record.target_inode) + " " +
                     std::to_string(record.target_length) + " " + hex_of(record.target) + "\n";
  text += "append " + std::to_string(record.appended.value_or(0)) + " " + record.check + "\n";
  text += "queue " + std::to_string(record.queue_device) + " " +
          std::to_string(record.queue_inode) + " " +
          std::to_string(record.queue_length.value_or(0)) + "\n";
  return framed_record(k_magic, text);
}

std::optional<HandoverRecord> parse_handover_record(std::string_view bytes) {
  std::optional<Framed> framed = unframe_record(bytes, k_magic, 3);
  const bool first = !framed;
  if (first) {
    framed = unframe_record(bytes, k_first_magic, 2);
  }
  if (!framed || !whole_lines(framed->rest).empty()) {
    return std::nullopt;
  }
  HandoverRecord record;
  std::vector<std::string_view> target = words_of(framed->lines[0]);
  std::vector<std::string_view> queue = words_of(framed->lines[first ? 1 : 2]);
  if (target.size() != 5 || target[0] != "target" || queue.size() != (first ? 3u : 4u) ||
      queue[0] != "queue" || !parse_number(target[1], record.target_device) ||
      !parse_number(target[2], record.target_inode) ||
      !parse_number(target[3], record.target_length) ||
      !parse_number(queue[1], record.queue_device) || !parse_number(queue[2], record.queue_inode)) {
    return std::nullopt;
  }
  if (!first) {
    std::vector<std::string_view> append = words_of(framed->lines[1]);
    std::uint64_t appended = 0;
    std::uint64_t queue_length = 0;
    if (append.size() != 3 || append[0] != "append" || !parse_number(append[1], appended) ||
        append[2].size() != 16 || !parse_number(queue[3], queue_length)) {
      return std::nullopt;
    }
    record.appended = appended;
    record.check = std::string(append[2]);
    record.queue_length = queue_length;
  }
  std::optional<std::string> path = bytes_of_hex(target[4]);
  if (!path || path->empty()) {
    return std::nullopt;
  }
  record.target = *path;
  return record;
}

} // namespace zorvin
