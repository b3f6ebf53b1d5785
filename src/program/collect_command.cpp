#include "program/commands.h"

#include "base/exit_status.h"
#include "commit/handover.h"
#include "commit/handover_recovery.h"
#include "program/program.h"
#include "report/console.h"
#include "report/safe_text.h"
#include "run/start.h"
#include "spool/names.h"

#include <algorithm>
#include <cerrno>
#include <new>
#include <string>
#include <vector>

namespace zorvin {

namespace {

constexpr std::string_view k_doing = "hand MAIL.IN over";

// The line that says why nothing was handed over.
std::string refusal_line(const std::string& why) {
  return console_line("nothing was handed over: " + why);
}

// The target is refused: nothing is handed over.
int refuse_target(Host& host, const std::string& target, const std::string& refusal) {
  host.write_error(
      console_line("cannot hand MAIL.IN over to " + path_of(host, target) + ": " + refusal));
  return k_exit_usage;
}

// Whose blocks a hand-over took, as the ids of the requests tell them:
// ", of the requests 0h3kx9d2m4 0h3kx9d2m5", or for many ", of 250
// requests, 0h3kx9d2m4 to 0h3kxb7q1z"; nothing when no id is known.
std::string requests_words(const std::vector<std::string>& ids) {
  constexpr std::size_t k_named_one_by_one = 10;
  if (ids.empty()) {
    return {};
  }
  if (ids.size() > k_named_one_by_one) {
    auto [first, last] = std::minmax_element(ids.begin(), ids.end());
    return ", of " + std::to_string(ids.size()) + " requests, " + *first + " to " + *last;
  }
  std::string words = ids.size() == 1 ? ", of the request" : ", of the requests";
  for (const std::string& id : ids) {
    words += " " + id;
  }
  return words;
}

} // namespace

int collect_main(Host& host, const std::string& target, const RunSettings& settings) {
  if (refuse_unreadable_directory(host, k_doing)) {
    return k_exit_failure;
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
  if (std::string busy = take_run_lock(host, lock, k_doing); !busy.empty()) {
    host.write_error(busy);
    return k_exit_failure;
  }
  run.directory.forget(); // a run may have changed it while the lock was awaited
  run.verbose = settings.verbose;
  try {
    // Another hand-over's record left standing: no new one may begin.
    HandoverRecovery recovery = recover_handover(host, run.directory);
    if (recovery.done == HandoverRecovery::Done::left) {
      report(host, console_line(recovery.note), LogLevel::error);
      return k_exit_failure;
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
             refusal_line(why.what + "; " + why.remedy + ", then collect again (in " +
                          safe_text(host.directory_path()) + ")"),
             LogLevel::error);
      return k_exit_failure;
    }
    if (collected.refused == Collected::Refused::queue_linked) {
      report(host,
             refusal_line("MAIL.IN has more than one link, so another name holds its blocks too; "
                          "remove the other names once you know why they are there, then collect "
                          "again (in " +
                          safe_text(host.directory_path()) + ")"),
             LogLevel::error);
      return k_exit_failure;
    }
    if (collected.refused == Collected::Refused::target_not_whole) {
      report(host,
             refusal_line(path_of(host, target) +
                          " does not end with a whole block: another hand-over into it was cut "
                          "short (the next run in its spool puts that right), or it is not a "
                          "queue"),
             LogLevel::error);
      return k_exit_failure;
    }
    if (collected.bytes == 0) {
      if (run.verbose) {
        host.write_error(console_line("nothing to collect"));
      }
      return k_exit_success;
    }
    const std::string requests = requests_words(run.ids.hand_over());
    run.ids.write(run.directory); // a record that cannot be written costs ids alone
    run.log(LogLevel::info, "collected " + std::to_string(collected.blocks) + " blocks, " +
                                std::to_string(collected.bytes) + " bytes, to " + target +
                                (collected.moved ? " (MAIL.IN moved there)" : "") + requests);
    return k_exit_success;
  } catch (const RunFailure& failure) {
    report(host, operator_failure_line(host, k_doing, failure), LogLevel::error);
    return k_exit_failure;
  } catch (const std::bad_alloc&) {
    report(host,
           operator_failure_line(host, k_doing, RunFailure{k_out_of_memory, Location{}, {}, 0}),
           LogLevel::error);
    return k_exit_failure;
  }
}

} // namespace zorvin
