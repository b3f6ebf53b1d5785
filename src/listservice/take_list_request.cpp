/*
 * Turns a list request into the composed message and passes it on for distribution.
 * take_list_request copies the request without its first line to the message file, deletes the
 * request, and calls compose_list_message. That function takes the language from the list file and
 * the title from the message's first line, and leaves both in the run state for the report. It
 * returns only when there is no text; otherwise distribute_list ends the run's work.
 */
#include "listservice/take_list_request.h"

#include "listservice/distribute_list.h"
#include "run/outbound_queue.h"
#include "run/text_ops.h"
#include "run/work_files.h"
#include "texts/sender_line.h"

#include <string>

namespace zorvin {

namespace {

constexpr int k_request_channel = 2;
constexpr int k_list_channel = 3;
// Shares its number with k_list_channel, so the list file has to be closed before the composed
// file is opened.
constexpr int k_composed_channel = 3;
constexpr int k_reading_channel = 4;

void write_sender_block(RunContext& run) {
  run.files.write_line(k_composed_channel, "");
  write_sender_line(run, k_composed_channel, Text::list_suffix);
  // No line end: the first text line follows this blank.
  run.files.write_text(k_composed_channel, " ");
}

} // namespace

RequestOutcome take_list_request(RunContext& run) {
  TextFiles& files = run.files;
  // Read again from the first line.
  files.close(k_request_channel);
  files.open(run.state.request_name, k_request_channel, Mode::input);
  std::uint64_t length = files.length(k_request_channel);
  for (std::uint64_t line_number = 1; line_number <= length; ++line_number) {
    if (files.at_end(k_request_channel)) {
      files.close_all();
      files.delete_files(run.state.request_name);
      return compose_list_message(run);
    }
    std::string line = files.read_line(k_request_channel);
    // Leaves out the request's first line; the message text, title included, starts at the second.
    if (line_number > 1) {
      write_work_line(run, k_message_file, line, Mode::append);
    }
  }
  return compose_list_message(run);
}

RequestOutcome compose_list_message(RunContext& run) {
  TextFiles& files = run.files;
  files.open(k_list_file, k_list_channel, Mode::input);
  run.state.language = upper_case(files.read_field(k_list_channel));
  files.close(k_list_channel);

  files.open(k_composed_file, k_composed_channel, Mode::output);
  files.open(k_message_file, k_reading_channel, Mode::append);
  // Opened for append just to be measured; it is closed and opened again for input before it is
  // read.
  if (files.length(k_reading_channel) == 0) {
    files.close_all();
    files.delete_files(k_message_file);
    return RequestOutcome::no_message_text;
  }
  files.close(k_reading_channel);
  files.open(k_message_file, k_reading_channel, Mode::input);
  std::uint64_t length = files.length(k_reading_channel);
  for (std::uint64_t n = 1; n <= length; ++n) {
    if (files.at_end(k_reading_channel)) {
      files.close(k_reading_channel);
      break;
    }
    std::string line = files.read_line(k_reading_channel);
    if (n == 1) {
      run.state.title = line;
    }
    // Places the sender block between the title and the second line. A message of the title alone
    // gets no block.
    if (n == 2) {
      write_sender_block(run);
    }
    // Terminator lines in the text are dropped, since queue_member_copy writes the one that ends
    // each copy.
    if (!is_terminator_line(line)) {
      files.write_line(k_composed_channel, line);
    }
  }
  files.close_all();
  // Does not return: its report ends in a noreturn function, which is why no outcome follows here.
  distribute_list(run);
}

} // namespace zorvin
