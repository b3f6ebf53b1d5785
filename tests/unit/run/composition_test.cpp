// The part of the composed message both services write alike: MENSAJE.2SA
// copied into ANEXO.2SA, the first line kept as the title, the service's
// sender block written before the second line, and every line that begins
// with "/EX" in any letter case left out; an empty message file is no
// message text.
#include "run/composition.h"

#include "channels/channel_roles.h"
#include "memory_host.h"
#include "step_run.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using zorvin::testing::MemoryHost;
using zorvin::testing::StepRun;

namespace {

// Stands for a service's sender block, and counts how often it is written.
struct SenderBlock {
  int written = 0;
  void operator()(zorvin::TextSink& out) {
    ++written;
    out.write_text("[sender]");
    out.end_line();
  }
};

TEST(CompositionTest, TheMessageFileIsCopiedWithTheSenderBlockBeforeItsSecondLine) {
  struct Row {
    const char* name;
    std::string message; // MENSAJE.2SA
    std::string composed;
    std::string title;
  };
  const Row rows[] = {
      {"a title alone: no sender block", "Title\r\n", "Title\r\n", "Title"},
      {"a title and text", "Title\r\nText\r\nMore\r\n", "Title\r\n[sender]\r\nText\r\nMore\r\n",
       "Title"},
      {"the block comes before a second line that is left out", "Title\r\n/EX\r\nText\r\n",
       "Title\r\n[sender]\r\nText\r\n", "Title"},
      // The title is kept for the list report even when the message leaves
      // it out.
      {"a title that begins with /EX", "/ex title\r\nText\r\n", "[sender]\r\nText\r\n",
       "/ex title"},
      {"every letter case of /EX, whatever follows", "T\r\n/EX\r\n/ex\r\n/Ex more\r\n/eXIT\r\n",
       "T\r\n[sender]\r\n", "T"},
      {"/EX anywhere but at the start stays", "T\r\n /EX\r\nX/EX\r\n/E\r\n/\r\n",
       "T\r\n[sender]\r\n /EX\r\nX/EX\r\n/E\r\n/\r\n", "T"},
      {"empty lines stay", "T\r\n\r\n\r\nEnd\r\n", "T\r\n[sender]\r\n\r\n\r\nEnd\r\n", "T"},
      {"a last line without its line end gets one", "T\r\nText", "T\r\n[sender]\r\nText\r\n", "T"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    MemoryHost host;
    host.put("MENSAJE.2SA", row.message);
    host.put("ANEXO.2SA", "left by another run\r\n");
    StepRun step(host);
    SenderBlock block;
    zorvin::TextPart part =
        zorvin::compose_text_part(step.run, [&](zorvin::TextSink& out) { block(out); });
    EXPECT_EQ(part, zorvin::TextPart::written);
    EXPECT_EQ(step.run.state.title, row.title);
    // ANEXO.2SA stays open for the service to go on with.
    EXPECT_TRUE(step.run.files.is_open(zorvin::k_work_channel));
    EXPECT_FALSE(step.run.files.is_open(zorvin::k_reading_channel));
    step.finish();
    EXPECT_EQ(host.bytes("ANEXO.2SA"), row.composed);
    EXPECT_EQ(host.bytes("MENSAJE.2SA"), row.message);
  }
}

TEST(CompositionTest, AnEmptyOrMissingMessageFileIsNoMessageText) {
  for (std::optional<std::string> message :
       {std::optional<std::string>{}, std::optional<std::string>{""}}) {
    SCOPED_TRACE(message ? "empty" : "missing");
    MemoryHost host;
    if (message) {
      host.put("MENSAJE.2SA", *message);
    }
    host.put("ANEXO.2SA", "left by another run\r\n");
    StepRun step(host);
    SenderBlock block;
    zorvin::TextPart part =
        zorvin::compose_text_part(step.run, [&](zorvin::TextSink& out) { block(out); });
    EXPECT_EQ(part, zorvin::TextPart::no_message_text);
    EXPECT_EQ(block.written, 0);
    EXPECT_TRUE(step.holds_no_channel());
    // MENSAJE.2SA goes; ANEXO.2SA is left empty, for the clean-up.
    EXPECT_EQ(host.names(), std::vector<std::string>{"ANEXO.2SA"});
    EXPECT_EQ(host.bytes("ANEXO.2SA"), "");
  }
}

} // namespace
