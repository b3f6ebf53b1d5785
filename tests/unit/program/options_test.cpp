#include "program/options.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

using zorvin::Action;
using zorvin::Options;

namespace {

Options parsed(std::vector<std::string> arguments) {
  return zorvin::parse_options(arguments);
}

TEST(OptionsTest, ArgumentsAreReadInTheGnuManner) {
  struct Row {
    const char* name;
    std::vector<std::string> arguments;
    Action action;
    std::string directory;
    bool verbose;
    bool json;
    std::string target;
  };
  const Row rows[] = {
      {"no arguments: one run", {}, Action::run, "", false, false, ""},
      {"verbose", {"-v"}, Action::run, "", true, false, ""},
      {"long verbose", {"--verbose"}, Action::run, "", true, false, ""},
      {"directory as the next argument", {"-C", "/spool"}, Action::run, "/spool", false, false, ""},
      {"directory glued on", {"-C/spool"}, Action::run, "/spool", false, false, ""},
      {"grouped short options", {"-vC", "/spool"}, Action::run, "/spool", true, false, ""},
      {"long directory with =", {"--directory=/spool"}, Action::run, "/spool", false, false, ""},
      {"long directory apart", {"--directory", "/spool"}, Action::run, "/spool", false, false, ""},
      {"queue", {"--queue"}, Action::queue, "", false, false, ""},
      {"queue for a program", {"--queue", "--json"}, Action::queue, "", false, true, ""},
      {"collect with =", {"--collect=/out/mail"}, Action::collect, "", false, false, "/out/mail"},
      {"collect apart, in a directory",
       {"-C", "/spool", "--collect", "/out/mail"},
       Action::collect,
       "/spool",
       false,
       false,
       "/out/mail"},
      {"help wins over the rest", {"-v", "--help", "--queue"}, Action::help, "", true, false, ""},
      {"short help", {"-h"}, Action::help, "", false, false, ""},
      {"version", {"-V"}, Action::version, "", false, false, ""},
      {"-- ends the options", {"-v", "--"}, Action::run, "", true, false, ""},
      {"check", {"--check"}, Action::check, "", false, false, ""},
      {"drain, verbose", {"-v", "--drain"}, Action::drain, "", true, false, ""},
      {"watch in a directory",
       {"-C", "/spool", "--watch"},
       Action::watch,
       "/spool",
       false,
       false,
       ""},
      {"hold", {"--hold", "D_SERV01.IN"}, Action::hold, "", false, false, "D_SERV01.IN"},
      {"release with =",
       {"--release=D_SERV01.IN.20261224T101500Z"},
       Action::release,
       "",
       false,
       false,
       "D_SERV01.IN.20261224T101500Z"},
      {"submit from standard input", {"--submit"}, Action::submit, "", false, false, ""},
      {"submit a file",
       {"--submit", "request.txt"},
       Action::submit,
       "",
       false,
       false,
       "request.txt"},
      {"submit a file with =",
       {"--submit=request.txt"},
       Action::submit,
       "",
       false,
       false,
       "request.txt"},
      {"submit a file named like an option",
       {"--submit", "--", "-x"},
       Action::submit,
       "",
       false,
       false,
       "-x"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Options options = parsed(row.arguments);
    EXPECT_EQ(options.action, row.action) << options.mistake;
    EXPECT_EQ(options.directory, row.directory);
    EXPECT_EQ(options.verbose, row.verbose);
    EXPECT_EQ(options.json, row.json);
    EXPECT_EQ(options.target, row.target);
  }
}

TEST(OptionsTest, MistakesAreNamed) {
  struct Row {
    std::vector<std::string> arguments;
    std::string mistake;
  };
  const Row rows[] = {
      {{"--frobnicate"}, "unknown option '--frobnicate'"},
      {{"-x"}, "unknown option '-x'"},
      {{"-vx"}, "unknown option '-x'"},
      {{"spool"}, "unexpected argument 'spool'"},
      {{"--", "spool"}, "unexpected argument 'spool'"},
      {{"-C"}, "option '-C' needs a value"},
      {{"--directory="}, "option '--directory' needs a directory"},
      {{"--collect"}, "option '--collect' needs a value"},
      {{"--queue", "--collect", "f"}, "--queue and --collect do not go together"},
      {{"--drain", "--watch"}, "--drain and --watch do not go together"},
      {{"--collect", "f", "--drain"}, "--collect and --drain do not go together"},
      {{"--watch=now"}, "option '--watch' takes no value"},
      {{"--json"}, "--json goes with --queue"},
      {{"--verbose=yes"}, "option '--verbose' takes no value"},
      {{"--help=me"}, "option '--help' takes no value"},
      // A mistake stands whatever follows it, help and version too.
      {{"--help=x", "--help"}, "option '--help' takes no value"},
      {{"--help=x", "-h"}, "option '--help' takes no value"},
      {{"--help", "--help=x"}, "option '--help' takes no value"},
      {{"--version=x", "-V"}, "option '--version' takes no value"},
      {{"--version=x", "--help"}, "option '--version' takes no value"},
      {{"--queue", "--drain", "-h"}, "--queue and --drain do not go together"},
      {{"-V", "--json"}, "--json goes with --queue"},
      {{"--check", "--queue"}, "--check and --queue do not go together"},
      {{"--hold", "A", "--release", "B"}, "--hold and --release do not go together"},
      {{"--submit", "a", "b"}, "unexpected argument 'b'"},
      {{"request.txt", "--submit"}, "unexpected argument 'request.txt'"},
      {{"--hold"}, "option '--hold' needs a value"},
      {{"--release="}, "option '--release' needs a request's name"},
      {{"--warning=10m"}, "--warning, --critical, --free-names and --metrics go with --check"},
      {{"--check", "--warning=2h"}, "the warning age is longer than the critical age"},
      {{"--check", "--critical=soon"},
       "option '--critical' needs an age such as 600, 10m or 1h, not 'soon'"},
      {{"--check", "--free-names=101"},
       "option '--free-names' needs a number of names from 0 to 100, not '101'"},
      {{"--check", "--free-names=-1"},
       "option '--free-names' needs a number of names from 0 to 100, not '-1'"},
      {{"--metrics=-"}, "--warning, --critical, --free-names and --metrics go with --check"},
      {{"--check", "--metrics="}, "option '--metrics' needs a file"},
      {{"--delete"}, "option '--delete' needs a value"},
      {{"--release", "A", "--delete", "B"}, "--release and --delete do not go together"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.mistake);
    Options options = parsed(row.arguments);
    EXPECT_EQ(options.action, Action::usage);
    EXPECT_EQ(options.mistake, row.mistake);
  }
}

// The help names the options the parser takes, as the parser spells them:
// each line that begins with an option is one the parser knows, with the
// value the line shows it taking.
TEST(OptionsTest, EveryOptionTheHelpNamesIsOneTheParserTakes) {
  const std::string help = zorvin::help_text();
  std::size_t named = 0;
  for (std::size_t at = 0, end = 0; at < help.size(); at = end + 1) {
    end = help.find('\n', at);
    std::string line = help.substr(at, end - at);
    if (line.rfind("  -", 0) != 0 && line.rfind("      --", 0) != 0) {
      continue;
    }
    std::size_t dashes = line.find("--");
    std::string name = line.substr(dashes, line.find_first_of(" =", dashes) - dashes);
    std::vector<std::string> arguments = {name};
    if (name == "--warning" || name == "--critical" || name == "--free-names" ||
        name == "--metrics") {
      arguments = {"--check", name, name == "--free-names" ? "5" : "10m"};
    } else if (line.find(name + "=") != std::string::npos) {
      arguments.push_back("x");
    }
    Options options = parsed(arguments);
    EXPECT_NE(options.action, Action::usage) << name << ": " << options.mistake;
    if (line[2] == '-') { // and its short name
      arguments.front() = line.substr(2, 2);
      EXPECT_EQ(parsed(arguments).action, options.action) << line;
    }
    ++named;
  }
  EXPECT_EQ(named, 17u);
}

TEST(OptionsTest, AgesAreSecondsOrANumberAndAUnit) {
  struct Row {
    const char* text;
    std::optional<std::int64_t> seconds;
  };
  const Row rows[] = {{"600", 600},           {"90s", 90},
                      {"10m", 600},           {"1h", 3600},
                      {"2d", 172'800},        {"0", 0},
                      {"", std::nullopt},     {"m", std::nullopt},
                      {"-5m", std::nullopt},  {"1.5h", std::nullopt},
                      {"10 m", std::nullopt}, {"1w", std::nullopt}};
  for (const Row& row : rows) {
    EXPECT_EQ(zorvin::parse_age(row.text), row.seconds) << row.text;
  }
  Options options = parsed({"--check", "--warning", "5m", "--critical=2h"});
  EXPECT_EQ(options.action, Action::check);
  EXPECT_EQ(options.warning_age, 300);
  EXPECT_EQ(options.critical_age, 7200);
  Options defaults = parsed({"--check"});
  EXPECT_EQ(defaults.warning_age, 600);
  EXPECT_EQ(defaults.critical_age, 3600);
}

} // namespace
