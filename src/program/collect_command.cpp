#include "program/commands.h"

#include "commit/handover.h"
#include "commit/handover_recovery.h"
#include "program/program.h"
#include "run/start.h"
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

// The target is refused: nothing is handed over.
int refuse_target(Host& host, const std::string& target, const std::string& refusal) {
  host.write_error("zorvin: cannot hand MAIL.IN over to " + target + ": " + refusal + " (in " +
                   host.directory_path() + ")\n");
  return k_exit_usage;
}

} // namespace

int collect_main(Host& host, const std::string& target, const RunSettings& settings) {
  if (refuse_unreadable_directory(host)) {
    return k_exit_cleaned;
  }
  RunLock lock(host); // let go last, once the run's files are closed
  RunContext run(host, spool_names());
  // A target that would destroy or double the queue is a mistake on the
  // command line: nothing is touched, not even the lock. But a hand-over cut
  // short may have left MAIL.IN under the target's name too: that is put
  // right first, and the target judged then.
  std::string refusal = target_refusal(host, run.directory, target);
  const bool interrupted =
      !refusal.empty() && host.entry_info(k_here, std::string(k_handover_file)).ok();
  if (!refusal.empty() && !interrupted) {
    return refuse_target(host, target, refusal);
  }
  if (std::string busy = take_run_lock(host, lock); !busy.empty()) {
    host.write_error(busy);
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
    if (interrupted) {
      if (refusal = target_refusal(host, run.directory, target); !refusal.empty()) {
        return refuse_target(host, target, refusal);
      }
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
    if (collected.refused == Collected::Refused::queue_linked) {
      report(host,
             refusal_lines(host, std::string(k_queue_file),
                           "MAIL.IN has more than one link, so another name holds its blocks "
                           "too; remove the other names once you know why they are there, then "
                           "collect again"),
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
