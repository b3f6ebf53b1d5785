#include "services/listservice/distribute_list.h"

#include "services/listservice/list_file.h"

#include "base/text_ops.h"
#include "channels/channel_roles.h"
#include "channels/file_loop.h"
#include "run/channel_sink.h"
#include "run/composition.h"
#include "run/queue_writer.h"
#include "texts/catalogue.h"
#include "texts/name_column.h"

#include <string>

namespace zorvin {

namespace {

void queue_member_copy(RunContext& run, std::string_view member) {
  TextFiles& files = run.files;
  write_address_line(run, k_queue_channel, member);
  // Still open from the copy before: read it again from its start.
  files.close(k_work_channel);
  files.open(k_composed_file, k_work_channel, Mode::input);
  files.copy_lines(k_work_channel, k_queue_channel, UINT64_MAX);
  write_terminator(run, k_queue_channel);
}

// The report's opening, written while the list's language line is read; the
// sent-to label, which the names follow on its line, goes to lines.
void write_report_head(RunContext& run, TextSink& lines) {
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
  lines.write_text(*find_text(Text::sent_to_label, state.language));
}

void write_report_end(RunContext& run, TextSink& lines, std::uint64_t copies,
                      bool listing_started) {
  TextFiles& files = run.files;
  const std::string& language = run.state.language;
  if (!listing_started) {
    write_report_head(run, lines); // the list file was emptied since the distribution
  }
  files.write_line(k_queue_channel, ""); // completes the line of names
  if (is_known_language(language)) {
    files.write_text(k_queue_channel,
                     std::string(*find_text(Text::total_label, language)) + std::to_string(copies));
    files.write_line(k_queue_channel, *find_text(Text::copies_word, language));
  }
  files.write_line(k_queue_channel, "");
  write_terminator(run, k_queue_channel);
  files.close_all();
}

// What the distribution and the report will queue, measured before anything
// is written: a block for each member (the address line, the composed
// message and "/EX") and, for the report, room for its fixed lines, the
// title and every member's name.
std::uint64_t bytes_to_queue(RunContext& run) {
  TextFiles& files = run.files;
  files.open(k_composed_file, k_work_channel, Mode::input);
  std::uint64_t message = files.length(k_work_channel);
  files.close(k_work_channel);
  files.open(k_list_file, k_source_channel, Mode::input);
  TextFiles::Measure list = files.measure_lines(k_source_channel);
  files.close(k_source_channel);
  std::uint64_t members = list.lines > 0 ? list.lines - 1 : 0;
  std::uint64_t blocks = members * (address_line_size(0) + message + k_terminator.size() + 2);
  constexpr std::uint64_t k_report_lines = 512; // header, labels and total
  std::uint64_t report = k_report_lines + run.state.sender.size() + run.state.title.size() +
                         2 * list.bytes + members * 8;
  return blocks + list.bytes + report;
}

} // namespace

Outcome distribute_list(RunContext& run) {
  TextFiles& files = run.files;
  reserve_queue_space(run, bytes_to_queue(run));
  files.open(k_list_file, k_source_channel, Mode::input);
  open_queue(run, k_queue_channel);
  std::uint64_t copies = 0;
  // Also when the count runs out before the end test fires (a list file with
  // as many lines as bytes), the report follows.
  file_loop(files, k_source_channel, 1, [&](std::uint64_t n) {
    std::string member = upper_case(files.read_line(k_source_channel));
    if (n > 1) {
      ++copies;
      queue_member_copy(run, member);
    }
    return true;
  });
  files.close_all();
  return report_to_sender(run, copies);
}

Outcome report_to_sender(RunContext& run, std::uint64_t copies) {
  TextFiles& files = run.files;
  files.close_all();
  bool listing_started = false;
  files.open(k_list_file, k_source_channel, Mode::input);
  open_queue(run, k_queue_channel);
  ChannelSink report(run, k_queue_channel);
  // Without labels a name begins a line of names: none may end the block.
  BlockSafeLines lines(report);
  NameColumn names(lines, find_text(Text::sent_to_continuation, run.state.language).value_or(""));
  file_loop(files, k_source_channel, 1, [&](std::uint64_t line_number) {
    std::string member = upper_case(files.read_line(k_source_channel));
    if (!listing_started) {
      write_report_head(run, lines);
      listing_started = true;
    }
    if (line_number > 1) {
      names.write_name_column(first_chars(member, k_max_address));
    }
    return true;
  });
  write_report_end(run, lines, copies, listing_started);
  return Outcome::queued_and_cleared;
}

} // namespace zorvin
