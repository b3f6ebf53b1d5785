#include "multisend/queue_copies.h"

#include "run/channels.h"
#include "run/file_loop.h"
#include "run/outbound_queue.h"
#include "run/text_ops.h"

#include <string>

namespace zorvin {

namespace {

void copy_composed_message(RunContext& run) {
  TextFiles& files = run.files;
  // Still open from the copy before: read it again from its start.
  files.close(k_work_channel);
  files.open(k_composed_file, k_work_channel, Mode::input);
  std::uint64_t length = files.length(k_work_channel);
  files.copy_lines(k_work_channel, k_queue_channel, length);
}

} // namespace

Outcome queue_copies(RunContext& run) {
  TextFiles& files = run.files;
  files.close_all();
  files.open(k_destination_file, k_source_channel, Mode::input);
  open_queue(run, k_queue_channel);
  file_loop(files, k_source_channel, 1, [&](std::uint64_t) {
    // Read by fields: a destination line holding a comma makes two copies.
    std::string destination = upper_case(files.read_field(k_source_channel));
    write_address_line(run, k_queue_channel, chars_from_to(destination, 3, 2 + k_max_address));
    copy_composed_message(run);
    block_written(run, k_queue_channel); // the composed message ends with "/EX"
    return true;
  });
  files.close_all();
  return Outcome::queued;
}

} // namespace zorvin
