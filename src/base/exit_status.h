// Every exit status of the program, each named once. A run, a drain, the
// watch and each of the operator's commands return one of these; 64 to 78
// are those of sysexits.h and mean what it says. --check exits as
// monitoring plugins do, with its state.
#pragma once

#include <string_view>

namespace zorvin {

enum : int {
  k_exit_success = 0, // done: the run ended normally, whatever it found to do
  k_exit_failure = 1, // a failure ended the run through the clean-up, or a command failed
  k_exit_usage = 64,  // EX_USAGE: a mistake on the command line, nothing done
  // EX_DATAERR: a request that can never be sent (held by a drain, refused
  // by --submit).
  k_exit_data_error = 65,
  // EX_NOINPUT: the directory of -C cannot be entered, or the FILE of
  // --submit cannot be read.
  k_exit_no_input = 66,
  // EX_TEMPFAIL: try again later (no request name is free, a request waits
  // for a retry, a stop came first).
  k_exit_temporary = 75,
  k_exit_no_permission = 77, // EX_NOPERM: root in a directory root does not own
  k_exit_config = 78,        // EX_CONFIG: the spool or a standing file needs the operator
  k_exit_fatal = 255,        // the clean-up failed in turn: the fatal error report
};

// The states of --check, which are its exit statuses.
enum class CheckState { ok = 0, warning = 1, critical = 2, unknown = 3 };

constexpr int exit_status(CheckState state) {
  return static_cast<int>(state);
}

// Which commands end with each status, and its sysexits.h name, as
// zorvin(8) tells them under EXIT STATUS: the page gives each status one
// entry naming exactly these commands (tests/package/check-manual holds it
// to this list). A command is spelled as the page spells it: "run" is
// zorvin with no mode option.
struct ExitStatusUse {
  int status;
  std::string_view sysexits; // "EX_USAGE", or empty
  std::string_view commands;
};

inline constexpr ExitStatusUse k_exit_status_uses[] = {
    {k_exit_success, "",
     "run --drain --watch --queue --submit --hold --release --delete --collect -h -V"},
    {exit_status(CheckState::ok), "", "--check"},
    {k_exit_failure, "", "run --queue --submit --hold --release --delete --collect"},
    {exit_status(CheckState::warning), "", "--check"},
    {exit_status(CheckState::critical), "", "--check"},
    {exit_status(CheckState::unknown), "", "--check"},
    {k_exit_usage, "EX_USAGE",
     "run --drain --watch --queue --submit --hold --release --delete --collect"},
    {k_exit_data_error, "EX_DATAERR", "--submit --drain"},
    {k_exit_no_input, "EX_NOINPUT",
     "run --drain --watch --queue --submit --hold --release --delete --collect"},
    {k_exit_temporary, "EX_TEMPFAIL", "--submit --release --drain"},
    {k_exit_no_permission, "EX_NOPERM",
     "run --drain --watch --submit --hold --release --delete --collect"},
    {k_exit_config, "EX_CONFIG", "--drain --watch"},
    {k_exit_fatal, "", "run"},
};

} // namespace zorvin
