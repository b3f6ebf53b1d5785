#include "serve/watch.h"

#include "base/exit_status.h"
#include "base/text_ops.h"
#include "report/console.h"
#include "run/run_context.h"
#include "run/start.h"
#include "spool/names.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>

namespace zorvin {

namespace {

constexpr std::int64_t k_look_again_ns = 1'000'000'000;

// The line for a spool the watch can no longer serve.
std::string spool_gone(Host& host, int error) {
  return failure_line(host, "the spool is no longer there to watch: ",
                      RunFailure{failure_for_errno(error), Location{}, ".", error});
}

// The standing file of a service that this host name is, in any letter
// case.
std::optional<std::string_view> standing_file_named(ServiceTable services,
                                                    const std::string& name) {
  const std::string dos_name = upper_case(name);
  for (const Service& service : services) {
    if (!service.standing_file.empty() && dos_name == service.standing_file) {
      return service.standing_file;
    }
  }
  return std::nullopt;
}

// The requests still being written, as the notices tell them: each with
// the moment its writer was last heard of.
class Writers {
public:
  void heard(const std::string& name, std::int64_t now_ns) { m_last_ns[name] = now_ns; }
  // Closed, or moved in whole: true when it was being written.
  bool done(const std::string& name) { return m_last_ns.erase(name) != 0; }
  // Those whose writer has been silent for silence_ns are taken for written
  // whole; true when there were any.
  bool fall_silent(std::int64_t now_ns, std::int64_t silence_ns) {
    return std::erase_if(m_last_ns, [&](const auto& writer) {
             return now_ns - writer.second >= silence_ns;
           }) != 0;
  }
  std::set<std::string> names() const {
    std::set<std::string> names;
    for (const auto& [name, last_ns] : m_last_ns) {
      names.insert(name);
    }
    return names;
  }

private:
  std::map<std::string, std::int64_t> m_last_ns;
};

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
  const bool verbose = settings.drain.run.verbose;
  log_line(host, LogLevel::notice, "watching " + host.directory_path() + " for requests", verbose);
  Drain drain(host, services, settings.drain);
  std::int64_t next_rescan = host.now_ns() + settings.rescan_ns;
  Writers writers;
  bool serve = true; // everything that waits, at the start
  for (;;) {
    if (serve) {
      drain.leave_alone(writers.names());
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
      next_rescan = now + settings.rescan_ns;
      serve = true;
      continue;
    }
    // Woken at least every second: a spool removed while the watch holds it
    // open is told by no notice, and a writer falls silent without one.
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
    now = host.now_ns();
    serve = appeared.value.overflowed;
    for (const std::string& name : appeared.value.writing) {
      if (looks_like_a_request(name)) {
        writers.heard(name, now);
      }
    }
    for (const std::string& name : appeared.value.names) {
      writers.done(name);
      if (looks_like_a_request(name)) {
        serve = true;
      } else if (std::optional<std::string_view> standing = standing_file_named(services, name)) {
        drain.standing_file_changed(*standing);
        serve = true;
      }
    }
    serve = writers.fall_silent(now, settings.writer_silence_ns) || serve;
  }
  log_line(host, LogLevel::notice,
           "stopped watching " + host.directory_path() + " (" + signal_name(host.stop_signal()) +
               ")",
           verbose);
  return k_exit_success;
}

} // namespace zorvin
