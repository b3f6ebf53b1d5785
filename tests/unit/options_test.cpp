#include "program/options.h"

#include <gtest/gtest.h>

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
      {{"--queue", "--collect", "f"}, "--queue, --collect, --drain and --watch do not go together"},
      {{"--json"}, "--json goes with --queue"},
      {{"--verbose=yes"}, "option '--verbose' takes no value"},
      {{"--help=me"}, "option '--help' takes no value"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.mistake);
    Options options = parsed(row.arguments);
    EXPECT_EQ(options.action, Action::usage);
    EXPECT_EQ(options.mistake, row.mistake);
  }
}

} // namespace
