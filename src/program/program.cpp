#include "program/program.h"

#include "program/options.h"

#include "program/commands.h"
#include "program/services.h"
#include "run/drain.h"
#include "run/watch.h"
#include <cstring>

namespace zorvin {

namespace {

// Files that root makes in the spool belong to root, and every later run as
// the spool's own user stops on them: root works only in a directory of
// its own.
bool root_in_a_foreign_directory(Host& host, std::uint32_t& owner) {
  if (host.user_id() != 0) {
    return false;
  }
  HostResult<FileInfo> directory = host.directory_info();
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
    return k_exit_usage;
  default:
    break;
  }
  if (!options.directory.empty()) {
    if (int error = host.enter_directory(options.directory)) {
      host.write_error("zorvin: cannot work in " + options.directory + ": " +
                       std::string(std::strerror(error)) + "\n");
      return k_exit_no_directory;
    }
  }
  if (options.action == Action::queue) {
    return queue_main(host, offered_services(), options.json);
  }
  std::uint32_t owner = 0;
  if (root_in_a_foreign_directory(host, owner)) {
    host.write_error("zorvin: refusing to work as root in " + host.directory_path() +
                     ", which belongs to user " + std::to_string(owner) +
                     ": what root makes there, later runs as that user could not touch; run "
                     "zorvin as that user (for example with sudo -u)\n");
    return k_exit_no_permission;
  }
  RunSettings settings{options.verbose};
  if (options.action == Action::collect) {
    return collect_main(host, options.target, settings);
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
