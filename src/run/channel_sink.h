// A text sink over one channel of the run, with the run's console.
#pragma once

#include "dos/failure.h"
#include "run/run_context.h"
#include "texts/text_sink.h"

namespace zorvin {

class ChannelSink final : public TextSink {
public:
  // Writes to channel; a failing write names the place that made the sink.
  ChannelSink(RunContext& run, int channel, Location where = {})
      : m_run(run), m_channel(channel), m_where(where) {}

  void write_text(std::string_view text) override {
    m_run.files.write_text(m_channel, text, m_where);
  }
  void end_line() override { m_run.files.write_line(m_channel, "", m_where); }
  void console_line(std::string_view text) override { m_run.console_line(text); }

private:
  RunContext& m_run;
  int m_channel;
  Location m_where;
};

} // namespace zorvin
