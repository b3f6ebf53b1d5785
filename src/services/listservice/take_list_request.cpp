#include "services/listservice/take_list_request.h"

#include "base/text_ops.h"
#include "channels/channel_roles.h"
#include "channels/file_loop.h"
#include "run/composition.h"
#include "run/work_files.h"
#include "services/listservice/distribute_list.h"
#include "services/listservice/list_file.h"
#include "spool/names.h"
#include "spool/queue_format.h"
#include "texts/catalogue.h"
#include "texts/sender_line.h"

#include <string>

namespace zorvin {

namespace {

// What the message puts before its first text line, on that line.
constexpr std::string_view k_text_lead = " ";

void write_sender_block(RunContext& run, TextSink& out) {
  out.end_line();
  write_sender_line(out, run.state.language, run.state.sender, Text::list_suffix);
  // No line end: the first text line follows this blank.
  out.write_text(k_text_lead);
}

} // namespace

LineFate list_line_fate(std::uint64_t n, std::string_view line, std::uint64_t& memo) {
  if (n < 3 || memo != 0 || is_terminator_line(line)) {
    return LineFate::read_on;
  }
  memo = 1;
  return line.size() + k_text_lead.size() > k_max_string ? LineFate::too_long : LineFate::read_on;
}

Outcome take_list_request(RunContext& run) {
  TextFiles& files = run.files;
  // Read again from the first line.
  files.close(k_request_channel);
  files.open(run.state.request_name, k_request_channel, Mode::input);
  LoopEnd end = file_loop(files, k_request_channel, 1, [&](std::uint64_t line_number) {
    std::string line = files.read_line(k_request_channel);
    if (line_number > 1) {
      write_work_line(run, k_message_file, line, Mode::append);
    }
    return true;
  });
  if (end == LoopEnd::at_end) {
    files.close_all();
  }
  return compose_list_message(run);
}

void describe_list_request(RunContext& run, RequestSummary& summary) {
  TextFiles& files = run.files;
  summary.to_list = true;
  // The title is the message file's first line: the request's second.
  if (!files.at_end(k_request_channel)) {
    summary.title = files.read_line(k_request_channel);
  }
  // The first text line can be too long for the message, which fails when
  // the run sends it; the rest is read through, as the run reads it.
  std::uint64_t met = 0;
  for (std::uint64_t n = 3; met == 0 && !files.at_end(k_request_channel); ++n) {
    if (list_line_fate(n, files.read_line(k_request_channel), met) == LineFate::too_long) {
      raise_failure(k_illegal_function_call, Location{}, std::string(k_composed_file));
    }
  }
  files.measure_lines(k_request_channel);
}

Outcome compose_list_message(RunContext& run) {
  TextFiles& files = run.files;
  files.open(k_list_file, k_work_channel, Mode::input);
  run.state.language = upper_case(files.read_field(k_work_channel));
  files.close(k_work_channel);

  auto sender_block = [&run](TextSink& out) { write_sender_block(run, out); };
  if (compose_text_part(run, sender_block) == TextPart::no_message_text) {
    return Outcome::no_message_text;
  }
  files.close_all();
  return distribute_list(run);
}

} // namespace zorvin
