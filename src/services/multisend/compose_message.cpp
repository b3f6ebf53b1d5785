#include "services/multisend/compose_message.h"

#include "base/text_ops.h"
#include "channels/channel_roles.h"
#include "channels/file_loop.h"
#include "run/channel_sink.h"
#include "run/composition.h"
#include "run/queue_writer.h"
#include "services/multisend/queue_copies.h"
#include "texts/catalogue.h"
#include "texts/name_column.h"
#include "texts/sender_line.h"

#include <optional>
#include <string>

namespace zorvin {

namespace {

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

// The recipient summary: a rule for every originator line and, for each run
// of recipient lines with the same prefix, a group with its label and names.
class Summary {
public:
  explicit Summary(RunContext& run)
      : m_run(run), m_channel(run, k_work_channel), m_out(m_channel),
        m_names(m_out, find_text(Text::recipient_continuation, run.state.language).value_or("")) {}

  void add(std::string_view line) {
    std::string_view prefix = first_chars(line, 2);
    if (prefix == "O ") {
      m_out.end_line();
      m_out.write_text(k_rule);
    }
    if (std::optional<Text> label = group_label(prefix)) {
      add_to_group(line, *label);
    }
  }

  void close() {
    m_out.end_line();
    m_run.files.write_line(k_work_channel, k_rule);
    m_run.files.write_line(k_work_channel, k_terminator);
  }

private:
  // A new line and label when the group changes, then the name.
  void add_to_group(std::string_view line, Text label) {
    std::string_view prefix = first_chars(line, 2);
    if (m_previous_prefix != prefix) {
      m_out.end_line();
      m_group_open = false;
    }
    if (!m_group_open) {
      if (std::optional<std::string_view> text = find_text(label, m_run.state.language)) {
        m_out.write_text(*text);
      }
      m_group_open = true;
      m_names.start_group();
    }
    m_names.write_name_column(chars_from_to(line, 3, 2 + k_max_address));
    m_previous_prefix = std::string(prefix);
  }

  RunContext& m_run;
  ChannelSink m_channel;
  // Without labels a name begins a line of names: none may end the block.
  BlockSafeLines m_out;
  NameColumn m_names;
  // Empty at the start: composition runs once per run.
  std::string m_previous_prefix;
  bool m_group_open = false;
};

void write_summary(RunContext& run) {
  TextFiles& files = run.files;
  Summary summary(run);
  files.open(k_destination_file, k_reading_channel, Mode::input);
  LoopEnd end = file_loop(files, k_reading_channel, 1, [&](std::uint64_t) {
    summary.add(upper_case(files.read_line(k_reading_channel)));
    return true;
  });
  if (end == LoopEnd::at_end) {
    summary.close();
    files.close(k_reading_channel);
  }
}

void write_sender_block(RunContext& run, TextSink& out) {
  out.end_line();
  write_sender_line(out, run.state.language, run.state.sender, Text::multisend_suffix);
  out.write_text(" ");
  out.end_line();
}

} // namespace

Outcome compose_message(RunContext& run) {
  auto sender_block = [&run](TextSink& out) { write_sender_block(run, out); };
  if (compose_text_part(run, sender_block) == TextPart::no_message_text) {
    return Outcome::no_message_text;
  }
  write_summary(run);
  return queue_copies(run);
}

} // namespace zorvin
