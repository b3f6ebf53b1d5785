#include "services/multisend/sort_request.h"

#include "base/text_ops.h"
#include "channels/channel_roles.h"
#include "channels/file_loop.h"
#include "run/work_files.h"
#include "services/multisend/compose_message.h"
#include "services/multisend/queue_copies.h"
#include "services/multisend/reply_bad_language.h"

#include <optional>
#include <string>

namespace zorvin {

namespace {

constexpr std::string_view k_separator = "-----";

enum class Section { header, text };

bool is_recipient_prefix(std::string_view prefix) {
  return prefix == "A " || prefix == "C " || prefix == "I " || prefix == "H ";
}

// What a request line is to the multi-send intake. The tests are made on
// every line in this order, so a line can be two things at once: a text line
// on line 3 is the language line as well.
struct LineRoles {
  bool language = false;  // line 3, whatever it holds
  bool title = false;     // line 2, unless it is a recipient
  bool recipient = false; // a recipient line of the header
  bool text = false;      // a line of the text after the separator
};

LineRoles roles_of(std::uint64_t line_number, std::string_view line, Section& section) {
  bool separator = first_chars(line, k_separator.size()) == k_separator;
  if (separator) {
    section = Section::text;
  }
  LineRoles roles;
  roles.language = line_number == 3;
  if (section == Section::header) {
    std::string prefix = upper_case(first_chars(line, 2));
    roles.title = line_number == 2 && prefix != "A ";
    roles.recipient = line_number > 3 && is_recipient_prefix(prefix);
  }
  roles.text = section == Section::text && !separator;
  return roles;
}

// Line 3 is the language line, whatever it holds: one that is not a single
// character draws the language error reply, and no line after it is read.
bool is_bad_language_line(std::uint64_t line_number, std::string_view line) {
  return line_number == 3 && line.size() != 1;
}

// Files one request line; the reply's outcome when it is a bad language line.
std::optional<Outcome> sort_line(RunContext& run, std::uint64_t line_number,
                                 const std::string& line, Section& section) {
  RunState& state = run.state;
  LineRoles roles = roles_of(line_number, line, section);
  if (roles.language) {
    state.language = upper_case(line);
    if (is_bad_language_line(line_number, line)) {
      return reply_bad_language(run);
    }
  }
  if (roles.title) {
    write_work_line(run, k_message_file, line, Mode::output);
  }
  if (roles.recipient) {
    write_work_line(run, k_destination_file, upper_case(line), Mode::append);
  }
  if (roles.text) {
    write_work_line(run, k_message_file, line, Mode::append);
  }
  return std::nullopt;
}

} // namespace

void describe_multisend_request(RunContext& run, RequestSummary& summary) {
  TextFiles& files = run.files;
  Section section = Section::header;
  bool have_title = false;
  // The destination file as the intake would write it.
  std::string destination_file = "O " + run.state.sender + "\r\n";
  std::vector<std::string> kinds = {"sender"};
  auto read_request = [&] {
    file_loop(files, k_request_channel, 2, [&](std::uint64_t line_number) {
      std::string line = files.read_line(k_request_channel);
      LineRoles roles = roles_of(line_number, line, section);
      if (roles.language) {
        summary.language = upper_case(line);
        if (is_bad_language_line(line_number, line)) {
          summary.language_error = true;
          return false; // the reply to the sender is all that is sent
        }
      }
      // The title is the message file's first line.
      if ((roles.title || roles.text) && !have_title) {
        summary.title = line;
        have_title = true;
      }
      if (roles.recipient) {
        ++summary.recipients;
        destination_file += upper_case(line) + "\r\n";
        kinds.push_back(upper_case(first_chars(line, 1)));
      }
      return true;
    });
  };
  try {
    read_request();
  } catch (const RunFailure&) {
    // Told as far as the request could be read: a line too long follows.
    summary.destinations = destinations_of(destination_file, kinds);
    throw;
  }
  summary.destinations = destinations_of(destination_file, kinds);
}

LineFate multisend_line_fate(std::uint64_t n, std::string_view line, std::uint64_t&) {
  return is_bad_language_line(n, line) ? LineFate::last_read : LineFate::read_on;
}

Outcome sort_request(RunContext& run) {
  TextFiles& files = run.files;
  Section section = Section::header;
  std::optional<Outcome> replied;
  std::string line;
  LoopEnd end = file_loop(files, k_request_channel, 2, [&](std::uint64_t line_number) {
    files.read_line(k_request_channel, line);
    replied = sort_line(run, line_number, line, section);
    return !replied;
  });
  if (replied) {
    return *replied;
  }
  if (end == LoopEnd::at_end) {
    files.close_all();
  }
  return compose_message(run);
}

} // namespace zorvin
