#include "multisend/sort_request.h"

#include "multisend/compose_message.h"
#include "multisend/reply_bad_language.h"
#include "run/channels.h"
#include "run/file_loop.h"
#include "run/text_ops.h"
#include "run/work_files.h"

#include <optional>
#include <string>

namespace zorvin {

namespace {

constexpr std::string_view k_separator = "-----";

enum class Section { header, text };

bool is_recipient_prefix(std::string_view prefix) {
  return prefix == "A " || prefix == "C " || prefix == "I " || prefix == "H ";
}

// Files one request line; the reply's outcome when it is a bad language line.
std::optional<Outcome> sort_line(RunContext& run, std::uint64_t line_number,
                                 const std::string& line, Section& section) {
  RunState& state = run.state;
  if (first_chars(line, k_separator.size()) == k_separator) {
    section = Section::text;
  }
  if (line_number == 3) {
    state.language = upper_case(line);
    if (state.language.size() != 1) {
      return reply_bad_language(run);
    }
  }
  std::string prefix = upper_case(first_chars(line, 2));
  if (section == Section::header) {
    if (line_number == 2 && prefix != "A ") {
      write_work_line(run, k_message_file, line, Mode::output);
    }
    if (line_number > 3 && is_recipient_prefix(prefix)) {
      write_work_line(run, k_destination_file, upper_case(line), Mode::append);
    }
  }
  if (section == Section::text && first_chars(line, k_separator.size()) != k_separator) {
    write_work_line(run, k_message_file, line, Mode::append);
  }
  return std::nullopt;
}

} // namespace

Outcome sort_request(RunContext& run) {
  TextFiles& files = run.files;
  Section section = Section::header;
  std::optional<Outcome> replied;
  LoopEnd end = file_loop(files, k_request_channel, 2, [&](std::uint64_t line_number) {
    std::string line = files.read_line(k_request_channel);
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
