#include "listservice/distribute_list.h"

#include "run/outbound_queue.h"
#include "run/run_driver.h"
#include "run/text_ops.h"
#include "texts/catalogue.h"
#include "texts/name_column.h"

#include <string>

namespace zorvin {

namespace {

constexpr int k_list_channel = 1;
constexpr int k_queue_channel = 2;
constexpr int k_composed_channel = 3;

// Writes one complete message: address line, text, terminator. The composed file is closed and
// opened anew for each member so that reading starts at its first line again; UINT64_MAX sets no
// practical limit on the lines copied.
void queue_member_copy(RunContext& run, std::string_view member) {
  TextFiles& files = run.files;
  write_address_line(run, k_queue_channel, member);
  files.close(k_composed_channel);
  files.open(k_composed_file, k_composed_channel, Mode::input);
  files.copy_lines(k_composed_channel, k_queue_channel, UINT64_MAX);
  write_terminator(run, k_queue_channel);
}

// The report's opening, written while the list's language line is read.
void write_report_head(RunContext& run) {
  TextFiles& files = run.files;
  const RunState& state = run.state;
  write_address_line(run, k_queue_channel, state.sender);
  if (!is_known_language(state.language)) {
    return; // names only: no header lines and no labels
  }
  for (std::string_view line : k_list_report_header) {
    files.write_line(k_queue_channel, line);
  }
  files.write_text(k_queue_channel, *find_text(Text::title_label, state.language));
  files.write_line(k_queue_channel, state.title);
  files.write_text(k_queue_channel, *find_text(Text::sent_to_label, state.language));
}

// Closes the report and ends the run's work on this request. Being noreturn, it lets its callers
// end without a return of their own.
[[noreturn]] void end_report(RunContext& run, std::uint64_t copies, bool listing_started) {
  TextFiles& files = run.files;
  const std::string& language = run.state.language;
  if (!listing_started) {
    write_report_head(run); // the list file was emptied since the distribution
  }
  files.write_line(k_queue_channel, ""); // completes the line of names
  // A language without texts gets neither label nor total, in keeping with write_report_head,
  // which leaves out the header lines for it.
  if (is_known_language(language)) {
    files.write_text(k_queue_channel,
                     std::string(*find_text(Text::total_label, language)) + std::to_string(copies));
    files.write_line(k_queue_channel, *find_text(Text::copies_word, language));
  }
  files.write_line(k_queue_channel, "");
  write_terminator(run, k_queue_channel);
  files.close_all();
  finish_without_request(run);
}

} // namespace

void distribute_list(RunContext& run) {
  TextFiles& files = run.files;
  files.open(k_list_file, k_list_channel, Mode::input);
  open_queue(run, k_queue_channel);
  std::uint64_t copies = 0;
  std::uint64_t length = files.length(k_list_channel);
  // The length only bounds the loop, and the end test normally stops it much earlier.
  for (std::uint64_t n = 1; n <= length; ++n) {
    if (files.at_end(k_list_channel)) {
      break;
    }
    std::string member = upper_case(files.read_line(k_list_channel));
    // Skips the language line. A file with that line and three members gives three copies.
    if (n > 1) {
      ++copies;
      queue_member_copy(run, member);
    }
  }
  // Also when the count ran out before the end test fired (a list file with
  // as many lines as bytes).
  files.close_all();
  files.delete_files(k_candidate_pattern);
  report_to_sender(run, copies);
}

// Opens the list file and the queue itself after closing every channel, so it depends on nothing
// its caller left open.
void report_to_sender(RunContext& run, std::uint64_t copies) {
  TextFiles& files = run.files;
  files.close_all();
  // The name columns count names across calls, so a count left from earlier output would break the
  // first line in the wrong place.
  run.state.names_on_line = 0;
  bool listing_started = false;
  files.open(k_list_file, k_list_channel, Mode::input);
  open_queue(run, k_queue_channel);
  std::uint64_t length = files.length(k_list_channel);
  // An unknown language has no continuation text; the names then run on without one.
  std::string_view continuation =
      find_text(Text::sent_to_continuation, run.state.language).value_or("");
  for (std::uint64_t line_number = 1; line_number <= length; ++line_number) {
    if (files.at_end(k_list_channel)) {
      break;
    }
    std::string member = upper_case(files.read_line(k_list_channel));
    // Done inside the loop but once only. If the list has no line at all, the flag stays false and
    // end_report writes the head instead.
    if (!listing_started) {
      write_report_head(run);
      listing_started = true;
    }
    if (line_number > 1) {
      write_name_column(run, k_queue_channel, first_chars(member, k_max_address), continuation);
    }
  }
  end_report(run, copies, listing_started);
}

} // namespace zorvin
