// MAIL.IN's shape, one reading everywhere: the scanner fed any bytes cut
// into any pieces, with and without the check of its whole blocks, agrees
// with shape_of and with a plain rendering of the format (the reader stops
// at the first 0x1A; a block ends with a line "/EX"; an append begins at a
// 0x1A of the last 128 bytes, else at the end); why_not_whole says nothing
// for a whole shape and something for any other, whatever its numbers; and
// on the in-memory host the listing shows that shape and the hand-over hands
// over exactly the whole blocks of a whole MAIL.IN, and nothing of another.
//
// Input: two bytes that choose the pieces (and, in the first, whether the
// hand-over's target exists before), then MAIL.IN.
#include "base/exit_status.h"
#include "base/record_text.h"
#include "finding.h"
#include "listing_schema.h"
#include "memory_host.h"
#include "program/program.h"
#include "queue_checks.h"
#include "spool/queue_format.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace zorvin;
using zorvin::fuzz::finding;

const std::string k_target = "/out/QUEUE";
const std::string k_earlier = "SP OLD001\r\nAn earlier message\r\n/EX\r\n";

QueueShape expected_shape(std::string_view bytes) {
  QueueShape shape;
  shape.length = bytes.size();
  shape.content_end = std::min(bytes.find('\x1A'), bytes.size());
  std::vector<std::size_t> ends = testing::block_ends(bytes.substr(0, shape.content_end));
  shape.blocks = ends.size();
  shape.whole_end = ends.empty() ? 0 : ends.back();
  shape.append_at = testing::append_start(bytes);
  return shape;
}

std::string shown(const QueueShape& shape) {
  return "length " + std::to_string(shape.length) + ", blocks " + std::to_string(shape.blocks) +
         ", whole end " + std::to_string(shape.whole_end) + ", content end " +
         std::to_string(shape.content_end) + ", append at " + std::to_string(shape.append_at);
}

bool same(const QueueShape& a, const QueueShape& b) {
  return a.length == b.length && a.blocks == b.blocks && a.whole_end == b.whole_end &&
         a.content_end == b.content_end && a.append_at == b.append_at &&
         a.whole_check == b.whole_check;
}

// Piece sizes from 0 to 255 bytes drawn from seed; seed 0: one piece.
QueueShape scanned(std::string_view bytes, std::uint32_t seed, bool with_check) {
  QueueScanner scanner(with_check);
  if (seed == 0) {
    scanner.feed(bytes);
    return scanner.shape();
  }
  std::uint32_t state = seed;
  while (!bytes.empty()) {
    state = state * 1103515245u + 12345u;
    std::size_t piece = std::min<std::size_t>((state >> 16) & 0xFF, bytes.size());
    scanner.feed(bytes.substr(0, piece));
    bytes.remove_prefix(piece);
  }
  scanner.feed({}); // an empty piece changes nothing
  return scanner.shape();
}

void says_why_exactly_when_not_whole(const QueueShape& shape) {
  NotWhole why = why_not_whole(shape);
  if (why.what.empty() != shape.whole() || why.remedy.empty() != shape.whole()) {
    finding("why_not_whole and whole disagree", shown(shape));
  }
}

// Any numbers in the input's first forty bytes, as a shape.
QueueShape shape_of_numbers(const std::uint8_t* data, std::size_t size) {
  std::uint64_t numbers[5] = {};
  std::memcpy(numbers, data, std::min(size, sizeof numbers));
  QueueShape shape;
  shape.length = numbers[0];
  shape.blocks = numbers[1];
  shape.whole_end = numbers[2];
  shape.content_end = numbers[3];
  shape.append_at = numbers[4];
  return shape;
}

void listed_as(const std::string& queue, const QueueShape& shape) {
  testing::MemoryHost host;
  host.put("MAIL.IN", queue);
  std::vector<std::string> arguments = {"--queue", "--json"};
  if (program_main(host, arguments) != k_exit_success) {
    finding("the listing fails", host.errors());
  }
  if (std::vector<std::string> problems = testing::listing_schema_problems(host.console());
      !problems.empty()) {
    finding("the listing breaks its schema", problems.front());
  }
  std::string error;
  testing::Json listed = *testing::JsonReader(host.console()).read(error);
  const testing::Json& entry = listed["queue"];
  if (!entry["exists"].boolean || entry["size"].whole != static_cast<std::int64_t>(shape.length) ||
      entry["blocks"].whole != static_cast<std::int64_t>(shape.blocks) ||
      entry["whole"].boolean != shape.whole()) {
    finding("the listing shows MAIL.IN otherwise", host.console() + "\n" + shown(shape));
  }
}

void collected_as(const std::string& queue, const QueueShape& shape, bool target_exists) {
  testing::MemoryHost host;
  host.put("MAIL.IN", queue);
  const std::string before = target_exists ? k_earlier : "";
  if (target_exists) {
    host.put_outside(k_target, before);
  }
  std::vector<std::string> arguments = {"--collect", k_target};
  int status = program_main(host, arguments);
  const bool handed = shape.whole() && shape.whole_end > 0;
  const int expected = shape.whole() ? k_exit_success : k_exit_failure;
  const std::string target =
      host.exists_outside(k_target) ? host.outside_bytes(k_target) : "(none)";
  const std::string wanted = handed          ? before + queue.substr(0, shape.whole_end)
                             : target_exists ? before
                                             : "(none)";
  if (status != expected || target != wanted || host.exists("MAIL.IN") == handed ||
      (!handed && host.bytes("MAIL.IN") != queue)) {
    finding("the hand-over hands over other than MAIL.IN's whole blocks",
            "status " + std::to_string(status) + ", " + shown(shape) + "\n" + host.errors());
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) {
    return 0;
  }
  says_why_exactly_when_not_whole(shape_of_numbers(data, size));
  const std::uint32_t seed = data[0] | (data[1] << 8);
  const std::string queue(reinterpret_cast<const char*>(data) + 2, size - 2);

  QueueShape expected = expected_shape(queue);
  if (!same(shape_of(queue), expected)) {
    finding("shape_of disagrees with the format", shown(shape_of(queue)) + "\n" + shown(expected));
  }
  if (!same(scanned(queue, seed, false), expected)) {
    finding("the scan in pieces disagrees with the format", shown(scanned(queue, seed, false)));
  }
  expected.whole_check = check_of(std::string_view(queue).substr(0, expected.whole_end));
  if (!same(scanned(queue, seed, true), expected)) {
    finding("the scan in pieces with the check disagrees with the format");
  }
  says_why_exactly_when_not_whole(expected);
  listed_as(queue, expected);
  collected_as(queue, expected, (data[0] & 1) != 0);
  return 0;
}
