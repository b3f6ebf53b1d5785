#include "program/options.h"

#include <optional>

namespace zorvin {

namespace {

#ifndef ZORVIN_VERSION
#error "the build names the version"
#endif
constexpr std::string_view k_version = ZORVIN_VERSION;

struct Parser {
  std::span<const std::string> arguments;
  std::size_t next = 0;
  Options options;
  bool queue = false;
  bool collect = false;
  bool drain = false;
  bool watch = false;

  bool mistake(std::string text) {
    options.action = Action::usage;
    options.mistake = std::move(text);
    return false;
  }

  // The value of an option: after "=", the rest of a short group, or the
  // next argument.
  std::optional<std::string> value_for(std::string_view option, std::optional<std::string> given) {
    if (given) {
      return given;
    }
    if (next < arguments.size()) {
      return arguments[next++];
    }
    mistake("option '" + std::string(option) + "' needs a value");
    return std::nullopt;
  }

  bool take(std::string_view name, std::optional<std::string> value, bool is_long) {
    std::string shown = is_long ? "--" + std::string(name) : "-" + std::string(name);
    auto no_value = [&] { return !value || mistake("option '" + shown + "' takes no value"); };
    if (name == "h" || name == "help") {
      if (no_value()) {
        options.action = Action::help;
      }
      return true;
    }
    if (name == "V" || name == "version") {
      if (no_value() && options.action != Action::help) {
        options.action = Action::version;
      }
      return true;
    }
    if (name == "v" || name == "verbose") {
      options.verbose = true;
      return no_value();
    }
    if (name == "queue") {
      queue = true;
      return no_value();
    }
    if (name == "drain") {
      drain = true;
      return no_value();
    }
    if (name == "watch") {
      watch = true;
      return no_value();
    }
    if (name == "json") {
      options.json = true;
      return no_value();
    }
    if (name == "C" || name == "directory") {
      std::optional<std::string> directory = value_for(shown, std::move(value));
      if (!directory) {
        return false;
      }
      if (directory->empty()) {
        return mistake("option '" + shown + "' needs a directory");
      }
      options.directory = *directory;
      return true;
    }
    if (name == "collect") {
      std::optional<std::string> target = value_for(shown, std::move(value));
      if (!target) {
        return false;
      }
      if (target->empty()) {
        return mistake("option '--collect' needs a file");
      }
      collect = true;
      options.target = *target;
      return true;
    }
    return mistake("unknown option '" + shown + "'");
  }

  bool take_long(std::string_view argument) {
    std::string_view body = argument.substr(2);
    std::size_t equals = body.find('=');
    std::optional<std::string> value;
    if (equals != std::string_view::npos) {
      value = std::string(body.substr(equals + 1));
      body = body.substr(0, equals);
    }
    return take(body, std::move(value), true);
  }

  bool take_short_group(std::string_view argument) {
    for (std::size_t i = 1; i < argument.size(); ++i) {
      std::string_view name = argument.substr(i, 1);
      if (name == "C") {
        std::optional<std::string> rest;
        if (i + 1 < argument.size()) {
          rest = std::string(argument.substr(i + 1));
        }
        return take(name, std::move(rest), false);
      }
      if (!take(name, std::nullopt, false)) {
        return false;
      }
    }
    return true;
  }

  Options parse() {
    while (next < arguments.size()) {
      std::string_view argument = arguments[next++];
      bool going_on = true;
      if (argument == "--") {
        if (next < arguments.size()) {
          mistake("unexpected argument '" + arguments[next] + "'");
        }
        break;
      }
      if (argument.size() > 2 && argument.substr(0, 2) == "--") {
        going_on = take_long(argument);
      } else if (argument.size() > 1 && argument[0] == '-') {
        going_on = take_short_group(argument);
      } else {
        going_on = mistake("unexpected argument '" + std::string(argument) + "'");
      }
      if (!going_on) {
        break;
      }
    }
    if (options.action == Action::usage || options.action == Action::help ||
        options.action == Action::version) {
      return options;
    }
    if (int(queue) + int(collect) + int(drain) + int(watch) > 1) {
      mistake("--queue, --collect, --drain and --watch do not go together");
    } else if (options.json && !queue) {
      mistake("--json goes with --queue");
    } else if (queue) {
      options.action = Action::queue;
    } else if (collect) {
      options.action = Action::collect;
    } else if (drain) {
      options.action = Action::drain;
    } else if (watch) {
      options.action = Action::watch;
    }
    return options;
  }
};

} // namespace

Options parse_options(std::span<const std::string> arguments) {
  Parser parser;
  parser.arguments = arguments;
  return parser.parse();
}

std::string_view usage_text() {
  return "Usage: zorvin [-v] [-C DIR] [--queue [--json] | --collect FILE | --drain | --watch]\n";
}

std::string help_text() {
  return std::string(usage_text()) +
         "Serves one mail-service request in the spool directory: a multi-send (ZORVIN)\n"
         "or a list request (PAXTEL), whose messages it appends to MAIL.IN.\n"
         "\n"
         "With no option it makes one run in the current directory. The options:\n"
         "  -C, --directory=DIR  work in DIR instead of the current directory\n"
         "  -v, --verbose        also write the mail log's lines to standard error\n"
         "      --queue          list what the next runs will do with each waiting file,\n"
         "                       changing nothing (--json: the same for a program)\n"
         "      --collect=FILE   hand the whole blocks of MAIL.IN over to FILE, under the\n"
         "                       run lock: moved there when FILE does not exist, else\n"
         "                       appended to it and flushed; MAIL.IN is then gone. FILE\n"
         "                       lies outside the spool (a relative FILE is taken from\n"
         "                       DIR); the mail system takes it only after exit status 0\n"
         "      --drain          serve every waiting request, as consecutive runs would,\n"
         "                       in batches flushed together; each is tried once\n"
         "      --watch          drain, then serve each request as it arrives, until\n"
         "                       SIGTERM, SIGINT or SIGHUP\n"
         "  -h, --help           show this help and exit\n"
         "  -V, --version        show the version and exit\n"
         "\n"
         "Exit status: 0 when the run ended normally, 1 when a failure ended it through\n"
         "the clean-up, 255 after the fatal error report, 64 for a mistake on the command\n"
         "line, 66 when DIR cannot be entered, 77 when root is asked to run in a\n"
         "directory that root does not own. --drain and --watch: 0 when every request\n"
         "was served, 75 when one waits for a retry, 65 when one was held, 78 when the\n"
         "spool or ZORVIN.TXT needs the operator.\n"
         "See zorvin(8).\n";
}

std::string version_text() {
  return "zorvin " + std::string(k_version) + "\n";
}

} // namespace zorvin
