#include "program/options.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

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
  // The actions asked for, by their options, in the order given.
  std::vector<std::pair<std::string, Action>> asked;
  bool ages = false;
  std::optional<std::string> operand;

  void ask(const std::string& option, Action action) {
    if (std::none_of(asked.begin(), asked.end(),
                     [&](const auto& given) { return given.second == action; })) {
      asked.emplace_back(option, action);
    }
    options.check = options.check || action == Action::check;
  }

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
      ask("--queue", Action::queue);
      return no_value();
    }
    if (name == "drain") {
      ask("--drain", Action::drain);
      return no_value();
    }
    if (name == "watch") {
      ask("--watch", Action::watch);
      return no_value();
    }
    if (name == "check") {
      ask("--check", Action::check);
      return no_value();
    }
    if (name == "submit") {
      ask("--submit", Action::submit);
      if (value) {
        if (value->empty()) {
          return mistake("option '--submit' needs a file");
        }
        return take_operand(*value);
      }
      return true;
    }
    if (name == "warning" || name == "critical") {
      std::optional<std::string> age = value_for(shown, std::move(value));
      if (!age) {
        return false;
      }
      std::optional<std::int64_t> seconds = parse_age(*age);
      if (!seconds) {
        return mistake("option '" + shown + "' needs an age such as 600, 10m or 1h, not '" + *age +
                       "'");
      }
      (name == "warning" ? options.warning_age : options.critical_age) = *seconds;
      ages = true;
      return true;
    }
    if (name == "hold" || name == "release") {
      std::optional<std::string> request = value_for(shown, std::move(value));
      if (!request) {
        return false;
      }
      if (request->empty()) {
        return mistake("option '" + shown + "' needs a request's name");
      }
      ask(shown, name == "hold" ? Action::hold : Action::release);
      options.target = *request;
      return true;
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
      ask("--collect", Action::collect);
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

  // An argument that is no option: the FILE of a --submit before it, and
  // nothing else.
  bool take_operand(const std::string& argument) {
    if (operand || !asked_for(Action::submit)) {
      return mistake("unexpected argument '" + argument + "'");
    }
    operand = argument;
    return true;
  }

  bool asked_for(Action action) const {
    return std::any_of(asked.begin(), asked.end(),
                       [&](const auto& given) { return given.second == action; });
  }

  Options parse() {
    bool options_end = false;
    while (next < arguments.size()) {
      const std::string& argument = arguments[next++];
      bool going_on = true;
      if (options_end) {
        going_on = take_operand(argument);
      } else if (argument == "--") {
        options_end = true;
      } else if (argument.size() > 2 && argument.substr(0, 2) == "--") {
        going_on = take_long(argument);
      } else if (argument.size() > 1 && argument[0] == '-') {
        going_on = take_short_group(argument);
      } else {
        going_on = take_operand(argument);
      }
      if (!going_on) {
        break;
      }
    }
    if (options.action == Action::usage || options.action == Action::help ||
        options.action == Action::version) {
      return options;
    }
    if (asked.size() > 1) {
      mistake(asked[0].first + " and " + asked[1].first + " do not go together");
    } else if (options.json && !asked_for(Action::queue)) {
      mistake("--json goes with --queue");
    } else if (ages && !asked_for(Action::check)) {
      mistake("--warning and --critical go with --check");
    } else if (options.warning_age > options.critical_age) {
      mistake("the warning age is longer than the critical age");
    } else if (!asked.empty()) {
      options.action = asked[0].second;
      if (operand) {
        options.target = *operand;
      }
    }
    return options;
  }
};

} // namespace

std::optional<std::int64_t> parse_age(std::string_view text) {
  std::int64_t unit = 1;
  if (!text.empty()) {
    switch (text.back()) {
    case 's':
      text.remove_suffix(1);
      break;
    case 'm':
      unit = 60;
      text.remove_suffix(1);
      break;
    case 'h':
      unit = 3600;
      text.remove_suffix(1);
      break;
    case 'd':
      unit = 86400;
      text.remove_suffix(1);
      break;
    default:
      break;
    }
  }
  std::int64_t count = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), count);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || count < 0 ||
      count > INT64_MAX / 86400 / 1'000'000'000) {
    return std::nullopt;
  }
  return count * unit;
}

Options parse_options(std::span<const std::string> arguments) {
  Parser parser;
  parser.arguments = arguments;
  return parser.parse();
}

std::string_view usage_text() {
  return "Usage: zorvin [-v] [-C DIR]\n"
         "       zorvin [-C DIR] --queue [--json]\n"
         "       zorvin [-C DIR] --check [--warning=AGE] [--critical=AGE]\n"
         "       zorvin [-C DIR] --submit [FILE]\n"
         "       zorvin [-v] [-C DIR] --collect FILE | --hold NAME | --release NAME\n"
         "       zorvin [-v] [-C DIR] --drain | --watch\n";
}

std::string help_text() {
  return std::string(usage_text()) +
         "Serves one mail-service request in the spool directory: a multi-send (ZORVIN)\n"
         "or a list request (PAXTEL), whose messages it appends to MAIL.IN.\n"
         "\n"
         "With no option it makes one run in the current directory. The options:\n"
         "  -C, --directory=DIR  work in DIR instead of the current directory\n"
         "  -v, --verbose        also write the mail log's lines to standard error\n"
         "      --queue          list what the next runs will do with each waiting file\n"
         "                       and what hold/ holds, changing nothing (--json: the\n"
         "                       same for a program)\n"
         "      --check          one status line for monitoring, changing nothing: exit\n"
         "                       0 OK, 1 WARNING, 2 CRITICAL, 3 UNKNOWN\n"
         "      --warning=AGE    with --check: WARNING when the oldest waiting request is\n"
         "                       this old (default 10m; seconds, or a number and s, m,\n"
         "                       h or d)\n"
         "      --critical=AGE   with --check: CRITICAL from this age on (default 1h)\n"
         "      --submit [FILE]  drop FILE (or standard input) off as a new request, once\n"
         "                       it is checked to be one, under a free request name that\n"
         "                       is printed; never replaces a waiting request\n"
         "      --collect=FILE   hand the whole blocks of MAIL.IN over to FILE, under the\n"
         "                       run lock: moved there when FILE does not exist, else\n"
         "                       appended to it and flushed; MAIL.IN is then gone. FILE\n"
         "                       lies outside the spool (a relative FILE is taken from\n"
         "                       DIR); the mail system takes it only after exit status 0\n"
         "      --hold=NAME      set the waiting request NAME aside in hold/, under the\n"
         "                       run lock\n"
         "      --release=NAME   put the held request NAME (its name in hold/, or the\n"
         "                       request's name) back under a free request name\n"
         "      --drain          serve every waiting request, as consecutive runs would,\n"
         "                       in batches flushed together; each is tried once\n"
         "      --watch          drain, then serve each request as it arrives, until\n"
         "                       SIGTERM, SIGINT or SIGHUP\n"
         "  -h, --help           show this help and exit\n"
         "  -V, --version        show the version and exit\n"
         "\n"
         "Exit status: 0 when the run ended normally, 1 when a failure ended it through\n"
         "the clean-up, 255 after the fatal error report, 64 for a mistake on the command\n"
         "line, 65 for a request --submit refuses, 66 when DIR cannot be entered (or the\n"
         "FILE of --submit read), 75 when --submit or --release finds no free name, 77\n"
         "when root is asked to write in a directory that root does not own; --check\n"
         "exits with its status. --drain and --watch: 0 when every request was served,\n"
         "75 when one waits for a retry, 65 when one was held, 78 when the spool or\n"
         "ZORVIN.TXT needs the operator.\n"
         "See zorvin(8).\n";
}

std::string version_text() {
  return "zorvin " + std::string(k_version) + "\n";
}

} // namespace zorvin
