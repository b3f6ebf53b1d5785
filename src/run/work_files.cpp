#include "run/work_files.h"

#include "channels/channel_roles.h"

namespace zorvin {

void write_work_line(RunContext& run, std::string_view file, std::string_view line, Mode mode,
                     Location where) {
  run.files.open(file, k_work_channel, mode, where);
  run.files.write_line(k_work_channel, line, where);
  run.files.close(k_work_channel, where);
}

bool known_absent(RunContext& run, std::string_view file) {
  if (run.files.is_open(k_work_channel)) {
    return false;
  }
  HostResult<DosFile> found = run.directory.find(std::string(file));
  return found.ok() && found.value.refusal == 0 && !found.value.host_name &&
         run.directory.writable();
}

void clear_work_file(RunContext& run, std::string_view file, Location where) {
  run.files.open(file, k_work_channel, Mode::output, where);
  run.files.close(k_work_channel, where);
  run.files.delete_files(file, where);
}

} // namespace zorvin
