#include "program/commands.h"

#include "program/program.h"
#include "run/start.h"
#include "commit/handover.h"
#include "spool/names.h"

#include <cerrno>
#include <new>

namespace zorvin {

namespace {

// The failure line that names what was refused, and the line that says why.
std::string refusal_lines(Host& host, const std::string& file, const std::string& why) {
  return failure_line(host, "", RunFailure{k_permission_denied, Location{}, file, 0}) +
         "zorvin: nothing was handed over: " + why + "\n";
}

} // namespace

int collect_main(Host& host, const std::string& target, const RunSettings& settings) {
  if (refuse_unreadable_directory(host)) {
    return k_exit_cleaned;
  }
  RunLock lock(host); // let go last, once the run's files are closed
  RunContext run(host, spool_names());
  // A target that would destroy or double the queue is a mistake on the
  // command line: nothing is touched, not even the lock.
  if (std::string refusal = target_refusal(host, run.directory, target); !refusal.empty()) {
    host.write_error("zorvin: cannot hand MAIL.IN over to " + target + ": " + refusal + " (in " +
                     host.directory_path() + ")\n");
    return k_exit_usage;
  }
  if (std::string refusal = take_run_lock(host, lock); !refusal.empty()) {
    host.write_error(refusal);
    return k_exit_cleaned;
  }
  run.directory.forget(); // a run may have changed it while the lock was awaited
  run.verbose = settings.verbose;
  try {
    // Another hand-over's record left standing: no new one may begin.
    HandoverRecovery recovery = recover_handover(host, run.directory);
    if (recovery.done == HandoverRecovery::Done::left) {
      report(host, "zorvin: " + recovery.note + "\n", LogLevel::error);
      return k_exit_cleaned;
    }
    put_directory_right(run);
    Collected collected = collect_queue(host, run.directory, target);
    if (collected.refused == Collected::Refused::queue_not_whole) {
      NotWhole why = why_not_whole(collected.shape);
      report(host,
             refusal_lines(host, std::string(k_queue_file),
                           why.what + "; " + why.remedy + ", then collect again"),
             LogLevel::error);
      return k_exit_cleaned;
    }
    if (collected.refused == Collected::Refused::target_not_whole) {
      report(host,
             refusal_lines(host, target,
                           target + " does not end with a whole block: another hand-over into it "
                                    "was cut short (the next run in its spool puts that right), "
                                    "or it is not a queue"),
             LogLevel::error);
      return k_exit_cleaned;
    }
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
    report(host, failure_line(host, "", failure), LogLevel::error);
    return k_exit_cleaned;
  } catch (const std::bad_alloc&) {
    report(host, failure_line(host, "", RunFailure{k_out_of_memory, Location{}, {}, ENOMEM}),
           LogLevel::error);
    return k_exit_cleaned;
  }
}

} // namespace zorvin
