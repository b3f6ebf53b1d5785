// The command line. With no arguments the program makes one run in its
// working directory; every option is an operator's tool beside that run.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace zorvin {

enum class Action {
  run,     // one run (no arguments, or -v, -C)
  help,    // -h, --help
  version, // -V, --version
  queue,   // --queue [--json]: what the next runs will do, changing nothing
  collect, // --collect FILE: hands MAIL.IN over to FILE
  drain,   // --drain: serves every waiting request, in batches
  watch,   // --watch: drains, then serves requests as they arrive, until stopped
  usage,   // a mistake on the command line: nothing is done
};

struct Options {
  Action action = Action::run;
  std::string directory; // -C DIR, --directory=DIR: empty for the current one
  bool verbose = false;  // -v, --verbose: the mail log lines on standard error too
  bool json = false;     // --json with --queue
  std::string target;    // FILE of --collect
  std::string mistake;   // for usage: what is wrong, for people
};

// Reads the arguments (without the program's name) in the GNU manner: short
// options may be grouped (-vC DIR, -CDIR), long ones take their value after
// "=" or as the next argument, and "--" ends the options. Any argument that is
// not an option is a mistake: the program takes no operands.
Options parse_options(std::span<const std::string> arguments);

// The usage line, and the help and version texts.
std::string_view usage_text();
std::string help_text();
std::string version_text();

} // namespace zorvin
