// The part of a composed message that both services write the same way: the
// title and text of MENSAJE.2SA copied into ANEXO.2SA, with a sender block
// before the second line and every line that would end a queue block early
// left out; and the sink through which the lines of names are written, which
// keeps them from ending a block early too.
#pragma once

#include "dos/failure.h"
#include "run/run_context.h"
#include "texts/text_sink.h"

#include <functional>
#include <string_view>

namespace zorvin {

enum class TextPart {
  written,         // ANEXO.2SA holds it and stays open on the work channel
  no_message_text, // MENSAJE.2SA was empty: every channel closed, it is deleted
};

// Opens ANEXO.2SA for output on the work channel and MENSAJE.2SA for append
// on the reading channel, to measure it. An empty message file gives
// no_message_text. Otherwise every line of MENSAJE.2SA is copied to ANEXO.2SA,
// but for the lines that begin with "/EX" in any letter case; the first is
// kept as the run's title, and sender_block writes to ANEXO.2SA when the
// second has been read, before it is copied. The reading channel is closed
// again at the end.
TextPart compose_text_part(RunContext& run, const std::function<void(TextSink&)>& sender_block,
                           Location where = {});

// A sink for the lines a composer lays out from pieces (the recipient
// summary, the list report), none of which may begin with "/EX" in any
// letter case: the mail system would end the queue block at such a line
// (is_terminator_line), and take the rest of the block for something else.
// Labels and rules never begin so, but with a language code outside the six
// no label leads a line of names, and a name begins it. A first text that
// would make its line begin with "/EX" is written with one blank before it,
// so the name stays in sight and in its place among the others, and the line
// no longer ends the block. A blank, where a message line beginning so is
// left out: the summary and the report say who was sent a copy, and that
// recipient was sent one; the blank leaves the eight names to a line and
// every other line as they are, and a line of names already begins with a
// blank where its first name is empty. Every other text is written as it
// comes.
class BlockSafeLines final : public TextSink {
public:
  // out is at the start of a line, and all that is written to its file past
  // this sink is whole lines, which leave it at the start of one; out must
  // outlive it.
  explicit BlockSafeLines(TextSink& out) : m_out(out) {}

  // A line's start is judged on the first text written to it that is not
  // empty, so what could begin a line (a name) comes in one piece.
  void write_text(std::string_view text) override;
  void end_line() override;
  void console_line(std::string_view text) override { m_out.console_line(text); }

private:
  TextSink& m_out;
  bool m_line_begun = false;
};

} // namespace zorvin
