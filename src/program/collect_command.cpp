#include "program/commands.h"

#include "run/start.h"
#include "spool/handover.h"
#include "spool/names.h"

#include <new>

namespace zorvin {

int collect_main(Host& host, const std::string& target, const RunSettings& settings) {
  if (refuse_unreadable_directory(host)) {
    return k_exit_cleaned;
  }
  if (std::string refusal = take_run_lock(host); !refusal.empty()) {
    host.write_error(refusal);
    return k_exit_cleaned;
  }
  RunContext run(host, spool_names());
  run.verbose = settings.verbose;
  try {
    put_directory_right(run);
    Collected collected = collect_queue(host, run.directory, target);
    if (collected.bytes == 0) {
      if (run.verbose) {
        host.write_error("zorvin: nothing to collect\n");
      }
      return k_exit_normal;
    }
    run.log(LogLevel::info, "collected " + std::to_string(collected.blocks) + " blocks, " +
                                std::to_string(collected.bytes) + " bytes, to " + target +
                                (collected.moved ? " (MAIL.IN moved there)" : ""));
    return k_exit_normal;
  } catch (const RunFailure& failure) {
    std::string lines = failure_line(host, "", failure);
    if (failure.number == k_permission_denied && failure.file == k_queue_file &&
        failure.host_error == 0) {
      lines += "zorvin: MAIL.IN does not end with a whole block: nothing was handed over\n";
    }
    report(host, lines, LogLevel::error);
    return k_exit_cleaned;
  } catch (const std::bad_alloc&) {
    report(host, failure_line(host, "", RunFailure{k_out_of_memory, Location{}, {}, ENOMEM}),
           LogLevel::error);
    return k_exit_cleaned;
  }
}

} // namespace zorvin
