#include "serve/watch.h"

#include "base/exit_status.h"
#include "report/console.h"
#include "run/start.h"
#include "spool/names.h"

#include <algorithm>

namespace zorvin {

namespace {

constexpr std::int64_t k_look_again_ns = 1'000'000'000;

// The line for a spool the watch can no longer serve.
std::string spool_gone(Host& host, int error) {
  return failure_line(host, "the spool is no longer there to watch: ",
                      RunFailure{failure_for_errno(error), Location{}, ".", error});
}

} // namespace

int watch_main(Host& host, ServiceTable services, const WatchSettings& settings) {
  if (refuse_unreadable_directory(host)) {
    return k_exit_config;
  }
  host.stop_on_interrupt();
  if (HostStatus watching = host.watch_directory(k_here); !watching.ok()) {
    report(host,
           failure_line(
               host, "cannot watch the spool: ",
               RunFailure{failure_for_errno(watching.error), Location{}, ".", watching.error}),
           LogLevel::error);
    return k_exit_config;
  }
  host.log(LogLevel::notice, "watching " + host.directory_path() + " for requests");
  Drain drain(host, services, settings.drain);
  std::int64_t next_rescan = host.now_ns() + settings.rescan_ns;
  bool serve = true; // everything that waits, at the start
  for (;;) {
    if (serve) {
      drain.serve();
    }
    if (host.stop_signal() != 0) {
      break;
    }
    std::int64_t now = host.now_ns();
    if (now >= next_rescan) {
      // The fallback: whatever the notices missed, and a try again for
      // requests that failed.
      drain.forget_tried();
      drain.rescan();
      next_rescan = now + settings.rescan_ns;
      serve = true;
      continue;
    }
    // Woken at least every second: a spool removed while the watch holds it
    // open is told by no notice.
    HostResult<Host::Appeared> appeared =
        host.wait_for_entries(std::min<std::int64_t>(next_rescan - now, k_look_again_ns));
    if (!appeared.ok()) {
      report(host, spool_gone(host, appeared.error), LogLevel::error);
      return k_exit_config;
    }
    if (appeared.value.gone || appeared.value.changed) {
      HostResult<FileInfo> here = host.directory_info(k_here);
      if (appeared.value.gone || !here.ok()) {
        report(host, spool_gone(host, here.ok() ? ENOENT : here.error), LogLevel::error);
        return k_exit_config;
      }
    }
    const std::vector<std::string>& names = appeared.value.names;
    serve = appeared.value.overflowed ||
            std::any_of(names.begin(), names.end(),
                        [](const std::string& name) { return looks_like_a_request(name); });
    if (serve) {
      drain.rescan();
    }
  }
  host.log(LogLevel::notice, "stopped watching " + host.directory_path() + " (" +
                                 signal_name(host.stop_signal()) + ")");
  return k_exit_success;
}

} // namespace zorvin
