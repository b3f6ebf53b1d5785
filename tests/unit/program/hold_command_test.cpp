// --hold and --release: the operator's hand on the hold directory, on the
// in-memory host.
#include "id_lines.h"
#include "program/commands.h"

#include "memory_host.h"
#include "program/program.h"
#include "program_runs.h"
#include "spool/hold.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

using zorvin::testing::HostOp;
using zorvin::testing::k_request;
using zorvin::testing::MemoryHost;
using zorvin::testing::run;
using zorvin::testing::without_ids;
using Names = std::vector<std::string>;

namespace {

TEST(HoldCommandTest, SetsAWaitingRequestAsideUnderTheLock) {
  MemoryHost host;
  host.put("d_serv01.in", k_request, 100);
  host.put("D_SERV02.IN", k_request, 200);
  EXPECT_EQ(run(host, {"--hold", "D_SERV01.IN"}), 0) << host.errors();
  ASSERT_GE(host.log().size(), 2u);
  EXPECT_EQ(host.log()[0], "open .zorvin.lock");
  EXPECT_EQ(host.log()[1], "lock .zorvin.lock");
  EXPECT_EQ(host.console(), "hold/d_serv01.in.19700101T000140Z\n");
  EXPECT_EQ(host.held(), Names{"hold/d_serv01.in.19700101T000140Z"});
  EXPECT_EQ(without_ids(host.mail_log()),
            Names{"info: d_serv01.in is held as "
                  "hold/d_serv01.in.19700101T000140Z: set aside by the operator [id]"});
  zorvin::HeldFiles held = zorvin::list_held(host);
  ASSERT_EQ(held.files.size(), 1u);
  EXPECT_EQ(held.files[0].reason.code, "operator");
  // The next run serves the one behind it.
  EXPECT_EQ(run(host, {}), 0);
  EXPECT_FALSE(host.exists("D_SERV02.IN"));

  struct Row {
    std::string name;
    std::string said;
  };
  const Row refused[] = {
      {"D_SERV09.IN", "zorvin: no request D_SERV09.IN waits (in /spool)\n"},
      {"MAIL.IN", "zorvin: MAIL.IN is no request's name (?_serv??.IN) (in /spool)\n"},
  };
  for (const Row& row : refused) {
    MemoryHost other;
    other.put("MAIL.IN", "SP X\r\n/EX\r\n");
    EXPECT_EQ(run(other, {"--hold", row.name}), 1);
    EXPECT_EQ(other.errors(), row.said);
    EXPECT_EQ(other.held(), Names{});
  }
  MemoryHost blocked;
  blocked.put("D_SERV01.IN", k_request, 100);
  blocked.put("hold", "a plain file");
  EXPECT_EQ(run(blocked, {"--hold", "D_SERV01.IN"}), 1);
  EXPECT_EQ(blocked.errors(), "zorvin: cannot hold D_SERV01.IN (the hold directory is a plain "
                              "file): it waits as it did (in /spool)\n");
  EXPECT_TRUE(blocked.exists("D_SERV01.IN"));
}

TEST(HoldCommandTest, ReleasesAHeldRequestUnderAFreeNameAndNeverOverAWaitingOne) {
  struct Row {
    const char* name;
    Names waiting;     // the names taken in the spool
    std::string given; // what the operator names
    std::string taken; // the name it goes back under
  };
  const Row rows[] = {
      {"its own name is free", {}, "D_SERV01.IN.19700101T000140Z", "D_SERV01.IN"},
      {"by its place in hold/", {}, "hold/D_SERV01.IN.19700101T000140Z", "D_SERV01.IN"},
      {"by the request's name", {}, "d_serv01.in", "D_SERV01.IN"},
      {"its name is taken", {"D_SERV01.IN"}, "D_SERV01.IN", "D_SERV02.IN"},
      {"taken in another letter case",
       {"d_serv01.in", "D_Serv02.in"},
       "D_SERV01.IN",
       "D_SERV03.IN"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    MemoryHost host;
    host.put_held("D_SERV01.IN.19700101T000140Z", k_request, 100);
    for (const std::string& name : row.waiting) {
      host.put(name, "waiting\r\n", 500);
    }
    EXPECT_EQ(run(host, {"--release", row.given}), 0) << host.errors();
    EXPECT_EQ(host.console(), row.taken + "\n");
    EXPECT_EQ(host.bytes(row.taken), k_request);
    // It keeps its modification time: served in the order it arrived.
    EXPECT_EQ(host.mtime_s(row.taken), 100);
    for (const std::string& name : row.waiting) {
      EXPECT_EQ(host.bytes(name), "waiting\r\n");
    }
    EXPECT_EQ(host.held(), Names{});
    EXPECT_EQ(host.mail_log(), Names{"info: hold/D_SERV01.IN.19700101T000140Z is released as " +
                                     row.taken + " by the operator"}); // held by hand: no id
  }
}

// Whatever year a held name's stamp spells, the listing names the request it
// holds and --release puts it back.
TEST(HoldCommandTest, AHeldNameOfAnyYearIsListedWithItsRequestAndReleased) {
  for (const char* stamp :
       {"19700101T000140Z", "22620411T234717Z", "99991231T235959Z", "00000101T000000Z"}) {
    SCOPED_TRACE(stamp);
    MemoryHost host;
    const std::string held = std::string("D_SERV01.IN.") + stamp;
    host.put_held(held, k_request, 100);
    EXPECT_EQ(run(host, {"--queue"}), 0);
    EXPECT_NE(host.console().find("  " + held + "  D_SERV01.IN  "), std::string::npos)
        << host.console();
    EXPECT_EQ(run(host, {"--release", "D_SERV01.IN"}), 0) << host.errors();
    EXPECT_EQ(host.bytes("D_SERV01.IN"), k_request);
    EXPECT_EQ(host.held(), Names{});
  }
}

TEST(HoldCommandTest, ReleaseSaysWhatStandsInTheWay) {
  MemoryHost none;
  EXPECT_EQ(run(none, {"--release", "D_SERV01.IN"}), 1);
  EXPECT_EQ(none.errors(), "zorvin: nothing is held (in /spool)\n");

  MemoryHost two;
  two.put_held("D_SERV01.IN.19700101T000140Z", k_request, 100);
  two.put_held("D_SERV01.IN.19700101T000140Z-2", k_request, 100);
  EXPECT_EQ(run(two, {"--release", "D_SERV01.IN"}), 1);
  EXPECT_EQ(two.errors(), "zorvin: more than one held file holds D_SERV01.IN: name the one to "
                          "release: hold/D_SERV01.IN.19700101T000140Z, "
                          "hold/D_SERV01.IN.19700101T000140Z-2 (in /spool)\n");
  EXPECT_EQ(run(two, {"--release", "D_SERV07.IN"}), 1);
  EXPECT_EQ(two.held().size(), 2u);

  // Every name it could take is taken: it stays held, try again later.
  MemoryHost full;
  full.put_held("W_SERV01.IN.19700101T000140Z", k_request, 100);
  full.put("W_SERV01.IN", "x");
  for (int n = 0; n < 100; ++n) {
    full.put("W_SERV" + std::string(n < 10 ? "0" : "") + std::to_string(n) + ".IN", "x");
  }
  EXPECT_EQ(run(full, {"--release", "W_SERV01.IN"}), 75);
  EXPECT_EQ(full.held(), Names{"hold/W_SERV01.IN.19700101T000140Z"});

  // The move fails: it stays held, and the failure is told.
  MemoryHost failing;
  failing.put_held("D_SERV01.IN.19700101T000140Z", k_request, 100);
  failing.add_fault({0, HostOp::rename, {}, EIO, 0});
  EXPECT_EQ(run(failing, {"--release", "D_SERV01.IN"}), 1);
  EXPECT_EQ(failing.errors(), "zorvin: cannot release D_SERV01.IN: "
                              "/spool/hold/D_SERV01.IN.19700101T000140Z: Input/output error\n");
  EXPECT_EQ(failing.held(), Names{"hold/D_SERV01.IN.19700101T000140Z"});
}

} // namespace
