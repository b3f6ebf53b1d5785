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

// What each option is to the parser.
enum class Name {
  directory,
  verbose,
  queue,
  json,
  check,
  warning,
  critical,
  free_names,
  metrics,
  submit,
  collect,
  hold,
  release,
  remove,
  drain,
  watch,
  help,
  version,
};

enum class Value {
  none,     // "--queue=x" is a mistake
  required, // after "=", the rest of a group of short options, or the next argument
  file,     // --submit's FILE: after "=", or the argument after it
};

// One option: its names, the value it takes, and how the help shows it: the
// value after its names, and its words, "\n" between their lines (none for
// an option the words of another tell).
struct OptionEntry {
  Name name;
  char short_name; // none: '\0'
  std::string_view long_name;
  Value value;
  std::string_view shown_value;
  std::string_view help;
};

// Every option, in the order the help shows them.
constexpr OptionEntry k_options[] = {
    {Name::directory, 'C', "directory", Value::required, "=DIR",
     "work in DIR instead of the current directory (default:\n"
     "$ZORVIN_DIR, when set)"},
    {Name::verbose, 'v', "verbose", Value::none, "",
     "also write the mail log's lines to standard error"},
    {Name::queue, '\0', "queue", Value::none, "",
     "list what the next runs will do with each waiting file\n"
     "and what hold/ holds, changing nothing (--json: the\n"
     "same for a program)"},
    {Name::json, '\0', "json", Value::none, "", ""},
    {Name::check, '\0', "check", Value::none, "",
     "one status line for monitoring, changing nothing: exit\n"
     "0 OK, 1 WARNING, 2 CRITICAL, 3 UNKNOWN"},
    {Name::warning, '\0', "warning", Value::required, "=AGE",
     "with --check: WARNING when the oldest waiting request is\n"
     "this old (default 10m; seconds, or a number and s, m,\n"
     "h or d)"},
    {Name::critical, '\0', "critical", Value::required, "=AGE",
     "with --check: CRITICAL from this age on (default 1h)"},
    {Name::free_names, '\0', "free-names", Value::required, "=N",
     "with --check: WARNING when fewer than N request names\n"
     "are free for --submit (default 10; CRITICAL when none)"},
    {Name::metrics, '\0', "metrics", Value::required, "=FILE",
     "with --check: also write the metrics in the Prometheus\n"
     "text format to FILE, whole or not at all, for\n"
     "node_exporter's textfile collector (-: to standard\n"
     "output, in place of the status line)"},
    {Name::submit, '\0', "submit", Value::file, " [FILE]",
     "drop FILE (or standard input) off as a new request, once\n"
     "it is checked to be one, under a free request name that\n"
     "is printed with the request's id; never replaces a\n"
     "waiting request"},
    {Name::collect, '\0', "collect", Value::required, "=FILE",
     "hand the whole blocks of MAIL.IN over to FILE, under the\n"
     "run lock: moved there when FILE does not exist, else\n"
     "appended to it and flushed; MAIL.IN is then gone. FILE\n"
     "lies outside the spool (a relative FILE is taken from\n"
     "DIR); the mail system takes it only after exit status 0"},
    {Name::hold, '\0', "hold", Value::required, "=NAME",
     "set the waiting request NAME aside in hold/, under the\n"
     "run lock"},
    {Name::release, '\0', "release", Value::required, "=NAME",
     "put the held request NAME (its name in hold/, or the\n"
     "request's name) back under a free request name"},
    {Name::remove, '\0', "delete", Value::required, "=NAME",
     "remove the held request NAME (as --release takes it)\n"
     "and its note from hold/ for good, under the run lock;\n"
     "nothing else ever deletes a request"},
    {Name::drain, '\0', "drain", Value::none, "",
     "serve every waiting request, as consecutive runs would,\n"
     "in batches flushed together; each is tried once"},
    {Name::watch, '\0', "watch", Value::none, "",
     "drain, then serve each request as it arrives, until\n"
     "SIGTERM, SIGINT or SIGHUP"},
    {Name::help, 'h', "help", Value::none, "", "show this help and exit"},
    {Name::version, 'V', "version", Value::none, "", "show the version and exit"},
};

// The option that matches, or none.
template <typename Matches> const OptionEntry* find_option(Matches matches) {
  const OptionEntry* found = std::find_if(std::begin(k_options), std::end(k_options), matches);
  return found == std::end(k_options) ? nullptr : found;
}

// The help's lines for the options: the names and the value from the start,
// the words in a column of their own.
std::string option_lines() {
  constexpr std::size_t k_words_column = 23;
  std::string text;
  for (const OptionEntry& entry : k_options) {
    if (entry.help.empty()) {
      continue;
    }
    std::string names = entry.short_name != '\0' ? std::string("  -") + entry.short_name + ", "
                                                 : std::string("      ");
    names += "--" + std::string(entry.long_name) + std::string(entry.shown_value);
    names.resize(std::max(k_words_column, names.size() + 2), ' ');
    std::string_view words = entry.help;
    for (std::string lead = names; !words.empty(); lead = std::string(k_words_column, ' ')) {
      std::size_t end = std::min(words.find('\n'), words.size());
      text += lead + std::string(words.substr(0, end)) + "\n";
      words.remove_prefix(std::min(end + 1, words.size()));
    }
  }
  return text;
}

struct Parser {
  std::span<const std::string> arguments;
  std::size_t next = 0;
  Options options;
  // The actions asked for, by their options, in the order given.
  std::vector<std::pair<std::string, Action>> asked;
  bool limits = false; // --warning, --critical or --free-names given
  std::optional<std::string> operand;

  void ask(const std::string& option, Action action) {
    if (std::none_of(asked.begin(), asked.end(),
                     [&](const auto& given) { return given.second == action; })) {
      asked.emplace_back(option, action);
    }
    options.check = options.check || action == Action::check;
  }

  // A mistake ends the reading: nothing that follows can mend it.
  bool mistake(std::string text) {
    options.action = Action::usage;
    options.mistake = std::move(text);
    return false;
  }

  // Takes the option entry, as shown on the command line, with the value
  // given after "=" or in its group of short options, if any.
  bool take(const OptionEntry& entry, const std::string& shown, std::optional<std::string> value) {
    if (entry.value == Value::none && value) {
      return mistake("option '" + shown + "' takes no value");
    }
    if (entry.value == Value::required && !value) {
      if (next == arguments.size()) {
        return mistake("option '" + shown + "' needs a value");
      }
      value = arguments[next++];
    }
    auto needs = [&](std::string what) {
      return !value->empty() || mistake("option '" + shown + "' needs " + what);
    };
    switch (entry.name) {
    case Name::directory:
      options.directory = *value;
      return needs("a directory");
    case Name::verbose:
      options.verbose = true;
      return true;
    case Name::queue:
      ask(shown, Action::queue);
      return true;
    case Name::json:
      options.json = true;
      return true;
    case Name::check:
      ask(shown, Action::check);
      return true;
    case Name::warning:
    case Name::critical:
      return take_age(entry.name, shown, *value);
    case Name::free_names:
      return take_free_names(shown, *value);
    case Name::metrics:
      options.metrics = *value;
      limits = true;
      return needs("a file");
    case Name::submit:
      ask(shown, Action::submit);
      return !value || (needs("a file") && take_operand(*value));
    case Name::collect:
      ask(shown, Action::collect);
      options.target = *value;
      return needs("a file");
    case Name::hold:
    case Name::release:
    case Name::remove:
      ask(shown, entry.name == Name::hold      ? Action::hold
                 : entry.name == Name::release ? Action::release
                                               : Action::remove);
      options.target = *value;
      return needs("a request's name");
    case Name::drain:
      ask(shown, Action::drain);
      return true;
    case Name::watch:
      ask(shown, Action::watch);
      return true;
    case Name::help:
      options.action = Action::help;
      return true;
    case Name::version:
      if (options.action != Action::help) {
        options.action = Action::version;
      }
      return true;
    }
    return true;
  }

  bool take_age(Name name, const std::string& shown, const std::string& age) {
    std::optional<std::int64_t> seconds = parse_age(age);
    if (!seconds) {
      return mistake("option '" + shown + "' needs an age such as 600, 10m or 1h, not '" + age +
                     "'");
    }
    (name == Name::warning ? options.warning_age : options.critical_age) = *seconds;
    limits = true;
    return true;
  }

  bool take_free_names(const std::string& shown, const std::string& count) {
    std::uint64_t names = 0;
    auto [end, error] = std::from_chars(count.data(), count.data() + count.size(), names);
    if (count.empty() || error != std::errc() || end != count.data() + count.size() ||
        names > 100) {
      return mistake("option '" + shown + "' needs a number of names from 0 to 100, not '" + count +
                     "'");
    }
    options.free_names = names;
    limits = true;
    return true;
  }

  bool take_long(std::string_view argument) {
    std::string_view body = argument.substr(2);
    std::size_t equals = body.find('=');
    std::optional<std::string> value;
    if (equals != std::string_view::npos) {
      value = std::string(body.substr(equals + 1));
      body = body.substr(0, equals);
    }
    const std::string shown = "--" + std::string(body);
    const OptionEntry* entry =
        find_option([&](const OptionEntry& option) { return option.long_name == body; });
    if (entry == nullptr) {
      return mistake("unknown option '" + shown + "'");
    }
    return take(*entry, shown, std::move(value));
  }

  // A group of short options: one that takes a value takes the rest of the
  // group, when there is a rest.
  bool take_short_group(std::string_view argument) {
    for (std::size_t i = 1; i < argument.size(); ++i) {
      const std::string shown = "-" + std::string(1, argument[i]);
      const OptionEntry* entry = find_option([&](const OptionEntry& option) {
        return option.short_name != '\0' && option.short_name == argument[i];
      });
      if (entry == nullptr) {
        return mistake("unknown option '" + shown + "'");
      }
      if (entry->value != Value::none) {
        std::optional<std::string> rest;
        if (i + 1 < argument.size()) {
          rest = std::string(argument.substr(i + 1));
        }
        return take(*entry, shown, std::move(rest));
      }
      if (!take(*entry, shown, std::nullopt)) {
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

  // What is wrong with the options taken together, if anything.
  std::optional<std::string> combination_mistake() const {
    if (asked.size() > 1) {
      return asked[0].first + " and " + asked[1].first + " do not go together";
    }
    if (options.json && !asked_for(Action::queue)) {
      return "--json goes with --queue";
    }
    if (limits && !asked_for(Action::check)) {
      return "--warning, --critical, --free-names and --metrics go with --check";
    }
    if (options.warning_age > options.critical_age) {
      return "the warning age is longer than the critical age";
    }
    return std::nullopt;
  }

  Options parse() {
    bool options_end = false;
    bool going_on = true;
    while (going_on && next < arguments.size()) {
      const std::string& argument = arguments[next++];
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
    }
    if (options.action == Action::usage) {
      return options;
    }
    if (std::optional<std::string> wrong = combination_mistake()) {
      mistake(std::move(*wrong));
    } else if (options.action == Action::run && !asked.empty()) {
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
         "       zorvin [-C DIR] --check [--warning=AGE] [--critical=AGE] [--free-names=N]\n"
         "       zorvin [-C DIR] --check [...] --metrics=FILE\n"
         "       zorvin [-C DIR] --submit [FILE]\n"
         "       zorvin [-v] [-C DIR] --collect FILE\n"
         "       zorvin [-v] [-C DIR] --hold NAME | --release NAME | --delete NAME\n"
         "       zorvin [-v] [-C DIR] --drain | --watch\n";
}

std::string help_text() {
  return std::string(usage_text()) +
         "Serves one mail-service request in the spool directory: a multi-send (ZORVIN)\n"
         "or a list request (PAXTEL), whose messages it appends to MAIL.IN.\n"
         "\n"
         "With no option it makes one run in the current directory. The options:\n" +
         option_lines() +
         "\n"
         "Exit status: 0 when the run ended normally, 1 when a failure ended it through\n"
         "the clean-up, 255 after the fatal error report, 64 for a mistake on the command\n"
         "line, 65 for a request --submit refuses, 66 when DIR cannot be entered (or the\n"
         "FILE of --submit read), 75 when --submit or --release finds no free name or\n"
         "--submit is stopped, 77 when root is asked to write in a directory that root\n"
         "does not own; --check exits with its status. --drain: 0 when every request was\n"
         "served, 75 when one waits for a retry, 65 when one was held, 78 when the spool\n"
         "or ZORVIN.TXT needs the operator. --watch: 0 when stopped, 78 when the spool\n"
         "cannot be read or watched.\n"
         "See zorvin(8).\n";
}

std::string version_text() {
  return "zorvin " + std::string(k_version) + "\n";
}

} // namespace zorvin
