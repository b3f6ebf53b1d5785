#include "program/program.h"

#include "program/options.h"

#include "base/safe_text.h"
#include "listing/queue_listing.h"
#include "program/commands.h"
#include "program/services.h"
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
    return k_exit_normal;
  case Action::version:
    host.write_console(version_text());
    return k_exit_normal;
  case Action::usage:
    host.write_error("zorvin: " + options.mistake + "\n" + std::string(usage_text()) +
                     "Try 'zorvin --help' for more information.\n");
    if (options.check) {
      // A monitoring system reads standard output and the status.
      host.write_console(check_line(CheckState::unknown, options.mistake));
      return static_cast<int>(CheckState::unknown);
    }
    return k_exit_usage;
  default:
    break;
  }
  if (!options.directory.empty()) {
    if (HostStatus entered = host.enter_directory(options.directory); !entered.ok()) {
      std::string why = "cannot work in " + options.directory + ": " + std::strerror(entered.error);
      host.write_error("zorvin: " + safe_text(why) + "\n");
      if (options.action == Action::check) {
        host.write_console(check_line(CheckState::critical, why));
        return static_cast<int>(CheckState::critical);
      }
      return k_exit_no_directory;
    }
  }
  // Reading is harmless: anyone may list the queue or check it.
  if (options.action == Action::queue) {
    return queue_main(host, offered_services(), options.json, options.verbose);
  }
  if (options.action == Action::check) {
    return check_main(host, offered_services(), options.warning_age, options.critical_age);
  }
  std::uint32_t owner = 0;
  if (root_in_a_foreign_directory(host, owner)) {
    std::optional<std::string> name = host.user_name(owner);
    std::string user =
        name ? safe_text(*name) + " (" + std::to_string(owner) + ")" : std::to_string(owner);
    host.write_error("zorvin: refusing to work as root in " + safe_text(host.directory_path()) +
                     ", which belongs to user " + user +
                     ": what root makes there, later runs as that user could not touch; run "
                     "zorvin as that user (for example with sudo -u " +
                     (name ? safe_text(*name) : "'#" + std::to_string(owner) + "'") + ")\n");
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
