#include "run/composition.h"

#include "channels/channel_roles.h"
#include "channels/file_loop.h"
#include "run/channel_sink.h"
#include "run/queue_writer.h"
#include "spool/queue_format.h"

#include <string>

namespace zorvin {

TextPart compose_text_part(RunContext& run, const std::function<void(TextSink&)>& sender_block,
                           Location where) {
  TextFiles& files = run.files;
  files.open(k_composed_file, k_work_channel, Mode::output, where);
  // Opened for append only to learn whether it holds anything: the intake may
  // never have created it.
  files.open(k_message_file, k_reading_channel, Mode::append, where);
  if (files.length(k_reading_channel, where) == 0) {
    files.close_all(where);
    files.delete_files(k_message_file, where);
    return TextPart::no_message_text;
  }
  files.close(k_reading_channel, where);
  files.open(k_message_file, k_reading_channel, Mode::input, where);
  ChannelSink composed(run, k_work_channel, where);
  const std::uint64_t length = files.length(k_reading_channel, where);
  LoopEnd end = file_loop(
      files, k_reading_channel, 1,
      [&](std::uint64_t n) {
        std::string line = files.read_line(k_reading_channel, where);
        if (n == 1) {
          run.state.title = line;
        }
        if (n == 2) {
          sender_block(composed);
        }
        if (!is_terminator_line(line)) {
          files.write_line(k_work_channel, line, where);
        }
        return n < 2;
      },
      where);
  if (end == LoopEnd::left) {
    // The rest of the text as it stands, but for the lines that would end
    // the block: the same passes, bounded by the same length.
    const std::uint64_t rest = length - 2;
    std::uint64_t copied =
        files.copy_lines(k_reading_channel, k_work_channel, rest, where, is_terminator_line);
    end = copied < rest ? LoopEnd::at_end : LoopEnd::count_ran_out;
  }
  if (end == LoopEnd::at_end) {
    files.close(k_reading_channel, where);
  }
  return TextPart::written;
}

void BlockSafeLines::write_text(std::string_view text) {
  if (!m_line_begun && is_terminator_line(text)) {
    // In one write with the text, as the text alone would be written.
    m_out.write_text(" " + std::string(text));
  } else {
    m_out.write_text(text);
  }
  m_line_begun = m_line_begun || !text.empty();
}

void BlockSafeLines::end_line() {
  m_out.end_line();
  m_line_begun = false;
}

} // namespace zorvin
