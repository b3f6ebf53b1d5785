#include "run/outbound_queue.h"

#include "run/text_ops.h"

#include <string>

namespace zorvin {

bool is_terminator_line(std::string_view line) {
  return upper_case(first_chars(line, k_terminator.size())) == k_terminator;
}

void open_queue(RunContext& run, int channel, Location where) {
  run.files.open(k_queue_file, channel, Mode::append, where);
  run.files.keep_whole_blocks(channel, where);
}

void write_address_line(RunContext& run, int channel, std::string_view address, Location where) {
  run.files.write_text(channel, k_address_prefix, where);
  run.files.write_line(channel, address, where);
}

void write_terminator(RunContext& run, int channel, Location where) {
  run.files.write_line(channel, k_terminator, where);
  run.files.end_block(channel, where);
}

void block_written(RunContext& run, int channel, Location where) {
  run.files.end_block(channel, where);
}

} // namespace zorvin
