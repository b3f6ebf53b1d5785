/*
 * Builds the composed message from the message text and a summary of its recipients, then has the
 * copies queued. compose_message opens the output and lets write_text_part copy the text, after
 * which write_summary reads the destination file and adds the names group by group. Both parts
 * read through the same channel, one after the other. The layout of the names depends on
 * previous_prefix and names_on_line in the run state, which last from one line to the next.
 */
#include "multisend/compose_message.h"

#include "multisend/queue_copies.h"
#include "run/outbound_queue.h"
#include "run/text_ops.h"
#include "texts/catalogue.h"
#include "texts/name_column.h"
#include "texts/sender_line.h"

#include <string>

namespace zorvin {

namespace {

constexpr int k_composed_channel = 3;
constexpr int k_reading_channel = 4;

// Tells recipient lines from others as well as naming their label: no value means that the line
// belongs to no group. The prefixes match in upper case only, so the caller converts the line
// first.
std::optional<Text> group_label(std::string_view prefix) {
  if (prefix == "A ") {
    return Text::addressee_label;
  }
  if (prefix == "C ") {
    return Text::copy_label;
  }
  if (prefix == "I ") {
    return Text::information_label;
  }
  return std::nullopt;
}

void write_sender_block(RunContext& run) {
  run.files.write_line(k_composed_channel, "");
  write_sender_line(run, k_composed_channel, Text::multisend_suffix);
  run.files.write_line(k_composed_channel, " ");
}

// Copies the message file, with the sender block before its second line.
void write_text_part(RunContext& run) {
  TextFiles& files = run.files;
  std::uint64_t length = files.length(k_reading_channel);
  for (std::uint64_t n = 1; n <= length; ++n) {
    if (files.at_end(k_reading_channel)) {
      files.close(k_reading_channel);
      break;
    }
    std::string line = files.read_line(k_reading_channel);
    // The block follows the first line: a text of lines T and U becomes T, block, U. A text of one
    // line gets no block.
    if (n == 2) {
      write_sender_block(run);
    }
    if (!is_terminator_line(line)) {
      files.write_line(k_composed_channel, line);
    }
  }
}

// One recipient line of a group: a new line and label when the group
// changes, then the name.
void write_group_step(RunContext& run, std::string_view line, bool& group_open) {
  // Expects a line whose prefix group_label knows, as the label is taken without a test. For the
  // lines "A X", "A Y" and "C Z", X and Y share one label, then a line end is written and Z
  // follows under the next label.
  TextFiles& files = run.files;
  RunState& state = run.state;
  std::string_view prefix = first_chars(line, 2);
  if (state.previous_prefix != prefix) {
    files.write_line(k_composed_channel, "");
    group_open = false;
  }
  if (!group_open) {
    if (is_known_language(state.language)) {
      files.write_text(k_composed_channel, *find_text(*group_label(prefix), state.language));
    }
    group_open = true;
    // Starts the column count afresh, because the label has just begun a new line.
    state.names_on_line = 0;
  }
  // Starts at the third character, past the two of the prefix, and moves the upper end by the same
  // two, so the name itself may use the full k_max_address.
  write_name_column(run, k_composed_channel, chars_from_to(line, 3, 2 + k_max_address),
                    find_text(Text::recipient_continuation, state.language).value_or(""));
  // Stored as a string of its own: prefix is a view into the caller's line, which is gone after
  // this pass of the loop.
  state.previous_prefix = std::string(prefix);
}

void write_summary(RunContext& run) {
  TextFiles& files = run.files;
  bool group_open = false;
  files.open(k_destination_file, k_reading_channel, Mode::input);
  std::uint64_t length = files.length(k_reading_channel);
  for (std::uint64_t n = 1; n <= length; ++n) {
    // The closing rule and the terminator are written at the end of the destination file, after
    // the last group.
    if (files.at_end(k_reading_channel)) {
      files.write_line(k_composed_channel, "");
      files.write_line(k_composed_channel, k_rule);
      files.write_line(k_composed_channel, k_terminator);
      files.close(k_reading_channel);
      break;
    }
    std::string line = upper_case(files.read_line(k_reading_channel));
    std::string_view prefix = first_chars(line, 2);
    if (prefix == "O ") {
      files.write_line(k_composed_channel, "");
      // Written without a line end. The empty line that write_group_step writes on a change of
      // prefix completes it.
      files.write_text(k_composed_channel, k_rule);
    }
    // Lines with other prefixes are passed over and leave previous_prefix as it was, so they do
    // not split a group.
    if (group_label(prefix)) {
      write_group_step(run, line, group_open);
    }
  }
}

} // namespace

RequestOutcome compose_message(RunContext& run) {
  TextFiles& files = run.files;
  files.open(k_composed_file, k_composed_channel, Mode::output);
  files.open(k_message_file, k_reading_channel, Mode::append);
  // Without text nothing is queued: the message file is removed and the caller gets the outcome to
  // act on.
  if (files.length(k_reading_channel) == 0) {
    files.close_all();
    files.delete_files(k_message_file);
    return RequestOutcome::no_message_text;
  }
  files.close(k_reading_channel);
  files.open(k_message_file, k_reading_channel, Mode::input);
  write_text_part(run);
  write_summary(run);
  // Must not return, as no outcome is given after it.
  queue_copies(run);
}

} // namespace zorvin
