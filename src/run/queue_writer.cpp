#include "run/queue_writer.h"

#include <cerrno>
#include <string>

namespace zorvin {

void reserve_queue_space(RunContext& run, std::uint64_t bytes, Location where) {
  std::uint64_t free = value_or_raise(run.host.free_space(k_here), where, k_queue_file);
  if (free < bytes || free - bytes < k_space_reserve) {
    raise_failure(k_disk_full, where, std::string(k_queue_file), ENOSPC);
  }
}

void open_queue(RunContext& run, int channel, Location where) {
  if (!run.journal.begun()) {
    run.journal.begin(where);
  }
  run.files.open(k_queue_file, channel, Mode::append, where);
}

void write_address_line(RunContext& run, int channel, std::string_view address, Location where) {
  ++run.state.blocks;
  run.files.write_text(channel, k_address_prefix, where);
  run.files.write_line(channel, address, where);
}

void write_terminator(RunContext& run, int channel, Location where) {
  run.files.write_line(channel, k_terminator, where);
}

} // namespace zorvin
