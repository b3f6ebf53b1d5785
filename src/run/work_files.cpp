#include "run/work_files.h"

#include "channels/channel_roles.h"

namespace zorvin {

void write_work_line(RunContext& run, std::string_view file, std::string_view line, Mode mode,
                     Location where) {
  run.files.open(file, k_work_channel, mode, where);
  run.files.write_line(k_work_channel, line, where);
  run.files.close(k_work_channel, where);
}

void clear_work_file(RunContext& run, std::string_view file, Location where) {
  if (run.in_batch && !run.files.is_open(k_work_channel)) {
    // A drain's view knows whether the file is there and is the program's:
    // made empty and removed, a file that is not there is as it was, and one
    // that is ends as simply removed, without the emptying the disk would
    // journal on the way. With the work channel in use it takes the long
    // way, which fails as a run's does.
    HostResult<DosFile> found = run.directory.find(std::string(file));
    if (found.ok() && found.value.refusal == 0) {
      if (found.value.host_name) {
        run.files.delete_files(file, where);
      }
      return;
    }
  }
  run.files.open(file, k_work_channel, Mode::output, where);
  run.files.close(k_work_channel, where);
  run.files.delete_files(file, where);
}

void clear_work_files(RunContext& run, Location where) {
  for (std::string_view work_file : {k_composed_file, k_destination_file, k_message_file}) {
    clear_work_file(run, work_file, where);
  }
}

} // namespace zorvin
