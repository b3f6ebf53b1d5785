#include "multisend/take_request.h"

#include "listservice/take_list_request.h"
#include "multisend/compose_message.h"
#include "multisend/reply_bad_language.h"
#include "run/text_ops.h"
#include "run/work_files.h"

#include <string>

namespace zorvin {

namespace {

constexpr int k_request_channel = 2;
constexpr std::string_view k_multisend_header = "SP ZORVIN <";
constexpr std::string_view k_list_header = "SP PAXTEL <";
constexpr std::string_view k_separator = "-----";
constexpr std::size_t k_sender_width = 6;

enum class Section { none, header, text };

bool is_recipient_prefix(std::string_view prefix) {
  return prefix == "A " || prefix == "C " || prefix == "I " || prefix == "H ";
}

// The last six characters of the header line, upper-cased, without leading blanks.
std::string sender_of(std::string_view header_line) {
  return std::string(left_trim(upper_case(last_chars(header_line, k_sender_width))));
}

} // namespace

RequestOutcome take_request(RunContext& run, std::string_view candidate) {
  TextFiles& files = run.files;
  RunState& state = run.state;
  Section section = Section::none;
  state.request_name = std::string(candidate) + ".IN";
  files.open(state.request_name, k_request_channel, Mode::input);
  std::uint64_t length = files.length(k_request_channel);
  if (length == 0) {
    // An empty file has no header: skipped, or it would stop every later run.
    files.close(k_request_channel);
    return RequestOutcome::not_a_request;
  }
  for (std::uint64_t line_number = 1; line_number <= length; ++line_number) {
    if (files.at_end(k_request_channel)) {
      files.close_all();
      files.delete_files(state.request_name);
      return compose_message(run);
    }
    std::string line = files.read_line(k_request_channel);
    // Only the first line can be a service header, so that a message text
    // can neither change the sender nor the service.
    if (line_number == 1) {
      std::string header = upper_case(first_chars(line, k_multisend_header.size()));
      if (header != k_multisend_header && header != k_list_header) {
        files.close(k_request_channel);
        return RequestOutcome::not_a_request;
      }
      section = Section::header;
      state.sender = sender_of(line);
      write_work_line(run, k_destination_file, "O " + state.sender, Mode::append);
      if (header == k_list_header) {
        return take_list_request(run);
      }
    }
    if (first_chars(line, k_separator.size()) == k_separator) {
      section = Section::text;
    }
    if (line_number == 3) {
      state.language = upper_case(line);
      if (state.language.size() != 1) {
        reply_bad_language(run);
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
  }
  return compose_message(run);
}

} // namespace zorvin
