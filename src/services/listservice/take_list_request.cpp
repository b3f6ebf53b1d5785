#include "services/listservice/take_list_request.h"

#include "base/text_ops.h"
#include "channels/channel_roles.h"
#include "channels/file_loop.h"
#include "run/composition.h"
#include "run/work_files.h"
#include "services/listservice/distribute_list.h"
#include "services/listservice/list_file.h"
#include "texts/catalogue.h"
#include "texts/sender_line.h"

#include <string>

namespace zorvin {

namespace {

void write_sender_block(RunContext& run, TextSink& out) {
  out.end_line();
  write_sender_line(out, run.state.language, run.state.sender, Text::list_suffix);
  // No line end: the first text line follows this blank.
  out.write_text(" ");
}

} // namespace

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
