#include "program/program.h"

#include "program/options.h"

#include "base/exit_status.h"
#include "listing/queue_listing.h"
#include "program/commands.h"
#include "program/services.h"
#include "report/console.h"
#include "report/safe_text.h"
#include "serve/drain.h"
#include "serve/watch.h"

#include <cstring>
#include <optional>

namespace zorvin {

namespace {

// Files that root makes in the spool belong to root, and every later run as
// the spool's own user stops on them: root works only in a directory of
// its own.
bool root_in_a_foreign_directory(Host& host, std::uint32_t& owner) {
  if (host.user_id() != 0) {
    return false;
  }
  HostResult<FileInfo> directory = host.directory_info(k_here);
  owner = directory.ok() ? directory.value.owner : 0;
  return directory.ok() && owner != 0;
}

} // namespace

int program_main(Host& host, std::span<const std::string> arguments) {
  Options options = parse_options(arguments);
  switch (options.action) {
  case Action::help:
    host.write_console(help_text());
    return k_exit_success;
  case Action::version:
    host.write_console(version_text());
    return k_exit_success;
  case Action::usage:
    host.write_error(console_line(options.mistake) + std::string(usage_text()) +
                     "Try 'zorvin --help' for more information.\n");
    if (options.check) {
      // A monitoring system reads standard output and the status.
      host.write_console(check_line(CheckState::unknown, options.mistake));
      return exit_status(CheckState::unknown);
    }
    return k_exit_usage;
  default:
    break;
  }
  // -C, else the default spool the environment names, else where it starts.
  std::string directory = options.directory;
  std::string named_by;
  if (std::optional<std::string> spool = host.environment(std::string(k_spool_variable));
      directory.empty() && spool && !spool->empty()) {
    directory = *spool;
    named_by = " (" + std::string(k_spool_variable) + ")";
  }
  if (!directory.empty()) {
    if (HostStatus entered = host.enter_directory(directory); !entered.ok()) {
      std::string why =
          "cannot work in " + directory + named_by + ": " + std::strerror(entered.error);
      host.write_error(console_line(safe_text(why)));
      if (options.action == Action::check) {
        host.write_console(check_line(CheckState::critical, why));
        return exit_status(CheckState::critical);
      }
      return k_exit_no_input;
    }
  }
  // Reading is harmless: anyone may list the queue or check it.
  if (options.action == Action::queue) {
    return queue_main(host, offered_services(), options.json, options.verbose);
  }
  if (options.action == Action::check) {
    return check_main(host, offered_services(),
                      CheckLimits{options.warning_age, options.critical_age, options.free_names},
                      options.metrics);
  }
  std::uint32_t owner = 0;
  if (root_in_a_foreign_directory(host, owner)) {
    std::optional<std::string> name = host.user_name(owner);
    std::string user =
        name ? safe_text(*name) + " (" + std::to_string(owner) + ")" : std::to_string(owner);
    host.write_error(console_line(
        "refusing to work as root in " + safe_text(host.directory_path()) +
        ", which belongs to user " + user +
        ": what root makes there, later runs as that user could not touch; run zorvin as that "
        "user (for example with sudo -u " +
        (name ? safe_text(*name) : "'#" + std::to_string(owner) + "'") + ")"));
    return k_exit_no_permission;
  }
  RunSettings settings{options.verbose};
  switch (options.action) {
  case Action::collect:
    return collect_main(host, options.target, settings);
  case Action::hold:
    return hold_main(host, options.target, settings);
  case Action::release:
    return release_main(host, options.target, settings);
  case Action::remove:
    return delete_main(host, options.target, settings);
  case Action::submit:
    return submit_main(host, offered_services(), options.target);
  default:
    break;
  }
  if (options.action == Action::drain) {
    DrainSettings drain;
    drain.run = settings;
    return drain_main(host, offered_services(), drain);
  }
  if (options.action == Action::watch) {
    WatchSettings watch;
    watch.drain.run = settings;
    return watch_main(host, offered_services(), watch);
  }
  return run_main(host, offered_services(), settings);
}

} // namespace zorvin
