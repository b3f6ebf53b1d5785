#include "services/multisend/queue_copies.h"

#include "base/text_ops.h"
#include "channels/channel_roles.h"
#include "channels/file_loop.h"
#include "channels/whole_bytes.h"
#include "run/queue_writer.h"

#include <algorithm>
#include <string>

namespace zorvin {

namespace {

// The address of a destination field: what follows its two-character prefix.
std::string address_of(std::string_view field) {
  return std::string(chars_from_to(upper_case(field), 3, 2 + k_max_address));
}

// What the fan-out will queue: an address line per destination field and a
// copy of the composed message for each, measured before anything is
// written, so that a fan-out the disk cannot hold writes nothing.
std::uint64_t bytes_to_queue(RunContext& run) {
  TextFiles& files = run.files;
  files.open(k_composed_file, k_work_channel, Mode::input);
  std::uint64_t message = files.length(k_work_channel);
  files.close(k_work_channel);
  std::uint64_t bytes = 0;
  files.open(k_destination_file, k_source_channel, Mode::input);
  file_loop(files, k_source_channel, 1, [&](std::uint64_t) {
    // Upper-casing keeps the length: the address is measured as it stands.
    std::string field = files.read_field(k_source_channel);
    bytes += address_line_size(chars_from_to(field, 3, 2 + k_max_address).size()) + message;
    return true;
  });
  files.close(k_source_channel);
  return bytes;
}

void copy_composed_message(RunContext& run) {
  TextFiles& files = run.files;
  // Still open from the copy before: read it again from its start.
  files.close(k_work_channel);
  files.open(k_composed_file, k_work_channel, Mode::input);
  std::uint64_t length = files.length(k_work_channel);
  files.copy_lines(k_work_channel, k_queue_channel, length);
}

} // namespace

std::vector<Destination> destinations_of(std::string_view destination_file,
                                         const std::vector<std::string>& kinds) {
  std::vector<Destination> destinations;
  WholeBytes bytes(destination_file);
  ReadWindow window;
  window.source = &bytes;
  // Where each line begins, to tell a field that begins one.
  std::vector<std::size_t> line_starts = {0};
  for (std::size_t at = destination_file.find("\r\n"); at != std::string_view::npos;
       at = destination_file.find("\r\n", at + 2)) {
    line_starts.push_back(at + 2);
  }
  std::string field;
  while (!at_end(window)) {
    std::size_t from = window.begin;
    if (read_field(window, field) != ReadStatus::ok) {
      break;
    }
    auto line = std::lower_bound(line_starts.begin(), line_starts.end(), from);
    std::size_t index = static_cast<std::size_t>(line - line_starts.begin());
    bool begins_line = line != line_starts.end() && *line == from && index < kinds.size();
    destinations.push_back({begins_line ? kinds[index] : "comma_part", address_of(field)});
  }
  return destinations;
}

Outcome queue_copies(RunContext& run) {
  TextFiles& files = run.files;
  files.close_all();
  reserve_queue_space(run, bytes_to_queue(run));
  files.open(k_destination_file, k_source_channel, Mode::input);
  open_queue(run, k_queue_channel);
  file_loop(files, k_source_channel, 1, [&](std::uint64_t) {
    // Read by fields: a destination line holding a comma makes two copies.
    write_address_line(run, k_queue_channel, address_of(files.read_field(k_source_channel)));
    // The composed message ends with "/EX", which ends the block.
    copy_composed_message(run);
    return true;
  });
  files.close_all();
  return Outcome::queued;
}

} // namespace zorvin
