#include "multisend/queue_copies.h"

#include "run/outbound_queue.h"
#include "run/run_driver.h"
#include "run/text_ops.h"

#include <string>

namespace zorvin {

namespace {

constexpr int k_destination_channel = 1;
constexpr int k_queue_channel = 2;
constexpr int k_composed_channel = 3;

[[noreturn]] void end_fan_out(RunContext& run) {
  run.files.close_all();
  run.files.delete_files(k_candidate_pattern);
  end_run(run);
}

void copy_composed_message(RunContext& run) {
  TextFiles& files = run.files;
  files.close(k_composed_channel);
  files.open(k_composed_file, k_composed_channel, Mode::input);
  std::uint64_t length = files.length(k_composed_channel);
  files.copy_lines(k_composed_channel, k_queue_channel, length);
}

} // namespace

void queue_copies(RunContext& run) {
  TextFiles& files = run.files;
  files.close_all();
  files.open(k_destination_file, k_destination_channel, Mode::input);
  open_queue(run, k_queue_channel);
  std::uint64_t length = files.length(k_destination_channel);
  for (std::uint64_t n = 1; n <= length; ++n) {
    if (files.at_end(k_destination_channel)) {
      end_fan_out(run);
    }
    // Read by fields: a destination line holding a comma makes two copies.
    std::string destination = upper_case(files.read_field(k_destination_channel));
    write_address_line(run, k_queue_channel, chars_from_to(destination, 3, 2 + k_max_address));
    copy_composed_message(run);
    block_written(run, k_queue_channel); // the composed message ends with "/EX"
  }
  end_fan_out(run);
}

} // namespace zorvin
