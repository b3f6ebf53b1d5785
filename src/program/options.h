// The command line. With no arguments the program makes one run in its
// working directory; every option is an operator's tool beside that run.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zorvin {

enum class Action {
  run,     // one run (no arguments, or -v, -C)
  help,    // -h, --help
  version, // -V, --version
  queue,   // --queue [--json]: what the next runs will do, changing nothing
  check,   // --check: one status line for monitoring, changing nothing
  collect, // --collect FILE: hands MAIL.IN over to FILE
  drain,   // --drain: serves every waiting request, in batches
  watch,   // --watch: drains, then serves requests as they arrive, until stopped
  hold,    // --hold NAME: sets a waiting request aside in hold/
  release, // --release NAME: puts a held request back under a free name
  remove,  // --delete NAME: removes a held request and its note for good
  submit,  // --submit [FILE]: drops a request off safely
  usage,   // a mistake on the command line: nothing is done
};

// The ages --check measures the oldest waiting request against, in seconds,
// and the request names free below which it is WARNING.
inline constexpr std::int64_t k_default_warning_age = 10 * 60;
inline constexpr std::int64_t k_default_critical_age = 60 * 60;
inline constexpr std::uint64_t k_default_free_names = 10;

struct Options {
  Action action = Action::run;
  std::string directory; // -C DIR, --directory=DIR: empty for the current one
  bool verbose = false;  // -v, --verbose: the mail log lines on standard error too
  bool json = false;     // --json with --queue
  std::string target; // FILE of --collect, NAME of --hold, --release and --delete, FILE of --submit
  // --warning=AGE and --critical=AGE with --check.
  std::int64_t warning_age = k_default_warning_age;
  std::int64_t critical_age = k_default_critical_age;
  // --free-names=N with --check.
  std::uint64_t free_names = k_default_free_names;
  // --metrics=FILE with --check: where the metrics go ("-": standard output,
  // in place of the status line); empty for none.
  std::string metrics;
  // --check was asked for, even where the command line holds a mistake: a
  // monitoring system then gets its UNKNOWN.
  bool check = false;
  std::string mistake; // for usage: what is wrong, for people
};

// An age as --warning and --critical take it: seconds, or a number and one
// of s, m, h or d ("600", "10m", "1h"); nothing when it is none.
std::optional<std::int64_t> parse_age(std::string_view text);

// Reads the arguments (without the program's name) in the GNU manner: short
// options may be grouped (-vC DIR, -CDIR), long ones take their value after
// "=" or as the next argument, and "--" ends the options. Any argument that is
// not an option is a mistake: the program takes no operands (but the FILE of
// --submit). A mistake, and options that do not go together, make the
// action usage whatever else is asked, -h and -V too.
Options parse_options(std::span<const std::string> arguments);

// The usage line, and the help and version texts. The help's option lines
// come from the table of options the parser reads.
std::string_view usage_text();
std::string help_text();
std::string version_text();

} // namespace zorvin
