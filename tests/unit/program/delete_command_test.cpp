// --delete: a held request removed for good, with its note, under the run
// lock, and logged; nothing but a held file is ever deleted.
#include "memory_host.h"
#include "program_runs.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

using zorvin::testing::HostOp;
using zorvin::testing::k_request;
using zorvin::testing::MemoryHost;
using zorvin::testing::run;
using Names = std::vector<std::string>;

namespace {

const std::string k_held = "D_SERV01.IN.19700101T000140Z";

TEST(DeleteCommandTest, RemovesAHeldRequestAndItsNoteUnderTheLock) {
  for (const std::string& name :
       std::vector<std::string>{k_held, "hold/" + k_held, "/spool/hold/" + k_held, "D_SERV01.IN"}) {
    SCOPED_TRACE(name);
    MemoryHost host;
    host.put_held(k_held, k_request, 100);
    host.put_held("." + k_held + ".why", "a note that is no longer whole");
    host.put_held("D_SERV02.IN.19700101T000320Z", k_request, 200);
    host.put_held(".D_SERV02.IN.19700101T000320Z.why", "the other's note");
    EXPECT_EQ(run(host, {"-v", "--delete", name}), 0) << host.errors();
    ASSERT_GE(host.log().size(), 2u);
    EXPECT_EQ(host.log()[0], "open .zorvin.lock");
    EXPECT_EQ(host.log()[1], "lock .zorvin.lock");
    EXPECT_EQ(host.held(), Names{"hold/D_SERV02.IN.19700101T000320Z"});
    EXPECT_EQ(host.held_notes(), Names{"hold/.D_SERV02.IN.19700101T000320Z.why"});
    EXPECT_EQ(host.console(), "");
    const std::string logged = "hold/" + k_held +
                               " (D_SERV01.IN, held for: no reason was recorded) is deleted by the "
                               "operator";
    EXPECT_EQ(host.mail_log().back(), "info: " + logged);
    EXPECT_EQ(host.errors(), "zorvin: " + logged + "\n");
  }
}

// A waiting request, anything outside hold/, a name two held files answer
// to: refused, and nothing is removed.
TEST(DeleteCommandTest, DeletesNothingButOneHeldFile) {
  struct Row {
    std::string name;
    std::string said;
  };
  const Row rows[] = {
      {"D_SERV03.IN", "zorvin: nothing held is named D_SERV03.IN (in /spool)\n"},
      {"./D_SERV03.IN", "zorvin: ./D_SERV03.IN is no entry of hold/ (in /spool)\n"},
      {"/spool/D_SERV03.IN", "zorvin: /spool/D_SERV03.IN is no entry of hold/ (in /spool)\n"},
      {"W_SERV01.IN",
       "zorvin: more than one held file holds W_SERV01.IN: name the one to delete: "
       "hold/W_SERV01.IN.19700101T000140Z, hold/W_SERV01.IN.19700101T000140Z-2 (in /spool)\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    MemoryHost host;
    host.put("D_SERV03.IN", k_request, 100);
    host.put_held("W_SERV01.IN.19700101T000140Z", k_request, 100);
    host.put_held("W_SERV01.IN.19700101T000140Z-2", k_request, 100);
    EXPECT_EQ(run(host, {"--delete", row.name}), 1);
    EXPECT_EQ(host.errors(), row.said);
    EXPECT_TRUE(host.exists("D_SERV03.IN"));
    EXPECT_EQ(host.held().size(), 2u);
  }
  MemoryHost empty;
  EXPECT_EQ(run(empty, {"--delete", "D_SERV01.IN"}), 1);
  EXPECT_EQ(empty.errors(), "zorvin: nothing is held (in /spool)\n");
}

TEST(DeleteCommandTest, AFailedRemovalIsToldAndTheHeldFileStays) {
  MemoryHost host;
  host.put_held(k_held, k_request, 100);
  host.add_fault({0, HostOp::remove, {}, EIO, 0});
  EXPECT_EQ(run(host, {"--delete", k_held}), 1);
  EXPECT_EQ(host.errors(), "zorvin: cannot delete " + k_held + ": /spool/hold/" + k_held +
                               ": Input/output error\n");
  EXPECT_EQ(host.held(), Names{"hold/" + k_held});
}

} // namespace
