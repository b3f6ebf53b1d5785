// The hand-over's record parser against what recovery needs of it: any
// bytes read as a record are one of the current format or of one before,
// and one of the current format written back reads as the same record; a
// record cut short anywhere, or followed by more lines, is no record (a
// hand-over whose record is not whole never began to write).
#include "commit/handover_record.h"

#include "piece_source.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

using namespace zorvin;
using zorvin::fuzz::finding;

bool same_record(const HandoverRecord& a, const HandoverRecord& b) {
  return a.target == b.target && a.relative == b.relative && a.target_inode == b.target_inode &&
         a.target_length == b.target_length && a.moved == b.moved && a.appended == b.appended &&
         a.check == b.check && a.queue_inode == b.queue_inode && a.queue_length == b.queue_length;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::optional<HandoverRecord> record = parse_handover_record(bytes);
  if (!record) {
    return 0;
  }
  if (record->target.empty() || (record->relative && record->relative->empty())) {
    finding("a record without a target path was read");
  }
  if (record->moved && record->appended) {
    finding("a record both moves MAIL.IN and appends it");
  }
  if (!record->queue_length) {
    return 0; // the first format: read, never written back
  }
  if (!record->moved && (!record->appended || record->check.size() != 16)) {
    finding("an append was read without its count and check");
  }
  const std::string text = handover_record_text(*record);
  std::optional<HandoverRecord> again = parse_handover_record(text);
  if (!again || !same_record(*record, *again)) {
    finding("a record written back reads as another");
  }
  // Cut short at the byte the input's last two bytes name, or followed by a
  // line more: no record.
  const std::size_t cut =
      size >= 2 ? static_cast<std::size_t>(data[size - 2] << 8 | data[size - 1]) : 0;
  if (parse_handover_record(text.substr(0, cut % text.size()))) {
    finding("a record cut short was read");
  }
  if (parse_handover_record(text + "queue 1 1\n")) {
    finding("a record followed by another line was read");
  }
  return 0;
}
