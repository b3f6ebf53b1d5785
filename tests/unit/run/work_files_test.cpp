// The work files: a line written opens the file on the work channel, writes
// and closes it again; a file cleared is gone afterwards whether it was
// there or not. Both need the work channel free, which is why a failure
// while ANEXO.2SA is held ends in the fatal error report.
#include "run/work_files.h"

#include "channels/channel_roles.h"
#include "faults.h"
#include "memory_host.h"
#include "step_run.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using zorvin::Mode;
using zorvin::testing::failure_from;
using zorvin::testing::failure_named;
using zorvin::testing::failure_of;
using zorvin::testing::MemoryHost;
using zorvin::testing::StepRun;

namespace {

using Names = std::vector<std::string>;

TEST(WorkFilesTest, ALineIsAppendedOrStartsTheFileAfreshAndTheChannelIsFreeAgain) {
  struct Row {
    const char* name;
    std::optional<std::string> before;
    Mode mode;
    std::string after;
  };
  const Row rows[] = {
      {"append to none: made", std::nullopt, Mode::append, "Line\r\n"},
      {"append: after what it holds", "O ABC123\r\n", Mode::append, "O ABC123\r\nLine\r\n"},
      {"output to none: made", std::nullopt, Mode::output, "Line\r\n"},
      {"output: emptied first", "Old title\r\nOld text\r\n", Mode::output, "Line\r\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    MemoryHost host;
    if (row.before) {
      host.put("MENSAJE.2SA", *row.before);
    }
    StepRun step(host);
    zorvin::write_work_line(step.run, "MENSAJE.2SA", "Line", row.mode);
    EXPECT_TRUE(step.holds_no_channel());
    step.finish();
    EXPECT_EQ(host.bytes("MENSAJE.2SA"), row.after);
  }
}

TEST(WorkFilesTest, AClearedFileIsGoneWhetherItWasThereOrNot) {
  MemoryHost host;
  host.put("ANEXO.2SA", "Composed\r\n");
  StepRun step(host);
  zorvin::clear_work_file(step.run, "ANEXO.2SA");
  zorvin::clear_work_file(step.run, "DESTINO.2SA");
  EXPECT_TRUE(step.holds_no_channel());
  step.finish();
  EXPECT_EQ(host.names(), Names{});
}

TEST(WorkFilesTest, AWorkFileWithASecondNameIsNeverEmptied) {
  MemoryHost host;
  host.put("KEEP.TXT", "Someone else's\r\n");
  host.link("KEEP.TXT", "DESTINO.2SA");
  StepRun step(host);
  std::optional<zorvin::RunFailure> failure =
      failure_from([&] { zorvin::clear_work_file(step.run, "DESTINO.2SA"); });
  EXPECT_EQ(failure_named(failure), "75 DESTINO.2SA: has more than one link");
  step.finish();
  EXPECT_EQ(host.bytes("KEEP.TXT"), "Someone else's\r\n");
}

TEST(WorkFilesTest, WhileTheWorkChannelHoldsAFileNoWorkFileCanBeWrittenOrCleared) {
  MemoryHost host;
  host.put("ANEXO.2SA", "Composed\r\n");
  StepRun step(host);
  step.run.files.open("ANEXO.2SA", zorvin::k_work_channel, Mode::input);
  EXPECT_EQ(
      failure_of([&] { zorvin::write_work_line(step.run, "MENSAJE.2SA", "Line", Mode::append); }),
      zorvin::k_file_already_open);
  EXPECT_EQ(failure_of([&] { zorvin::clear_work_file(step.run, "DESTINO.2SA"); }),
            zorvin::k_file_already_open);
  step.finish();
  EXPECT_EQ(host.names(), Names{"ANEXO.2SA"});
}

} // namespace
