// The command line: any argument vector. A mistake is always a usage error
// (and a usage error always names its mistake), help and version come only
// where there is none, and program_main answers those three without touching
// the spool. Options the parser takes for a command read back as the same
// options from the plainest command line that asks for them.
//
// Input: the arguments, each ended by a NUL byte (the last one need not be).
#include "base/exit_status.h"
#include "finding.h"
#include "memory_host.h"
#include "program/options.h"
#include "program/program.h"

#include <string>
#include <vector>

namespace {

using namespace zorvin;
using zorvin::fuzz::finding;

std::vector<std::string> arguments_of(std::string_view input) {
  std::vector<std::string> arguments;
  while (!input.empty()) {
    std::size_t end = std::min(input.find('\0'), input.size());
    arguments.emplace_back(input.substr(0, end));
    input.remove_prefix(std::min(end + 1, input.size()));
  }
  return arguments;
}

std::string shown(const std::vector<std::string>& arguments) {
  std::string text;
  for (const std::string& argument : arguments) {
    text += "[" + argument + "] ";
  }
  return text;
}

// An age in the largest unit it is a whole number of.
std::string age_text(std::int64_t seconds) {
  for (auto [unit, letter] : {std::pair{86400, 'd'}, {3600, 'h'}, {60, 'm'}}) {
    if (seconds % unit == 0) {
      return std::to_string(seconds / unit) + letter;
    }
  }
  return std::to_string(seconds);
}

// The plainest command line for options that ask for a command.
std::vector<std::string> plain_arguments(const Options& options) {
  std::vector<std::string> arguments;
  if (!options.directory.empty()) {
    arguments.push_back("--directory=" + options.directory);
  }
  if (options.verbose) {
    arguments.push_back("-v");
  }
  switch (options.action) {
  case Action::queue:
    arguments.push_back("--queue");
    if (options.json) {
      arguments.push_back("--json");
    }
    break;
  case Action::check:
    arguments.push_back("--check");
    arguments.push_back("--warning=" + age_text(options.warning_age));
    arguments.push_back("--critical=" + age_text(options.critical_age));
    arguments.push_back("--free-names=" + std::to_string(options.free_names));
    if (!options.metrics.empty()) {
      arguments.push_back("--metrics=" + options.metrics);
    }
    break;
  case Action::collect:
    arguments.push_back("--collect=" + options.target);
    break;
  case Action::hold:
    arguments.push_back("--hold=" + options.target);
    break;
  case Action::release:
    arguments.push_back("--release=" + options.target);
    break;
  case Action::remove:
    arguments.push_back("--delete=" + options.target);
    break;
  case Action::submit:
    arguments.push_back(options.target.empty() ? "--submit" : "--submit=" + options.target);
    break;
  case Action::drain:
    arguments.push_back("--drain");
    break;
  case Action::watch:
    arguments.push_back("--watch");
    break;
  default:
    break;
  }
  return arguments;
}

bool same(const Options& a, const Options& b) {
  return a.action == b.action && a.directory == b.directory && a.verbose == b.verbose &&
         a.json == b.json && a.target == b.target && a.warning_age == b.warning_age &&
         a.critical_age == b.critical_age && a.free_names == b.free_names &&
         a.metrics == b.metrics && a.check == b.check && a.mistake == b.mistake;
}

// What program_main does with help, version and a mistake: answers, and
// touches nothing.
void answered_at_once(const std::vector<std::string>& arguments, const Options& options) {
  testing::MemoryHost host;
  int status = program_main(host, arguments);
  int expected = options.action != Action::usage ? k_exit_success
                 : options.check                 ? exit_status(CheckState::unknown)
                                                 : k_exit_usage;
  if (status != expected || host.operation_count() != 0) {
    finding("help, version or a usage error is not answered at once", shown(arguments));
  }
  if (options.action == Action::usage && host.errors().find(options.mistake) == std::string::npos) {
    finding("a usage error does not name its mistake", shown(arguments));
  }
  const std::string text = options.action == Action::help      ? help_text()
                           : options.action == Action::version ? version_text()
                                                               : host.console();
  if (host.console() != text) {
    finding("help or version is not what it says", shown(arguments));
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> arguments =
      arguments_of(std::string_view(reinterpret_cast<const char*>(data), size));
  Options options = parse_options(arguments);
  if ((options.action == Action::usage) != !options.mistake.empty()) {
    finding("a mistake and a usage error go apart", shown(arguments));
  }
  switch (options.action) {
  case Action::help:
  case Action::version:
  case Action::usage:
    answered_at_once(arguments, options);
    return 0;
  default:
    break;
  }
  if (options.check != (options.action == Action::check)) {
    finding("--check is asked for where no check is made", shown(arguments));
  }
  std::vector<std::string> plain = plain_arguments(options);
  if (!same(parse_options(plain), options)) {
    finding("options do not read back from their plainest command line",
            shown(arguments) + "\n" + shown(plain));
  }
  return 0;
}
