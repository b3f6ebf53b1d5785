// --hold and --release take a path as tab completion writes it: one that
// names an entry of the spool (or of hold/), from wherever it starts, and
// nothing outside it.
#include "memory_host.h"
#include "program_runs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using zorvin::testing::k_request;
using zorvin::testing::MemoryHost;
using zorvin::testing::run;
using Names = std::vector<std::string>;

namespace {

TEST(OperatorPathsTest, HoldTakesAPathThatNamesAnEntryOfTheSpool) {
  for (std::string path :
       {"./D_SERV01.IN", "/spool/D_SERV01.IN", "../spool/D_SERV01.IN", "/spool/./D_SERV01.IN"}) {
    SCOPED_TRACE(path);
    MemoryHost host;
    host.put("D_SERV01.IN", k_request, 100);
    EXPECT_EQ(run(host, {"--hold", path}), 0) << host.errors();
    EXPECT_EQ(host.console(), "hold/D_SERV01.IN.19700101T000140Z\n");
    EXPECT_EQ(host.held(), Names{"hold/D_SERV01.IN.19700101T000140Z"});
  }
}

TEST(OperatorPathsTest, ReleaseTakesAPathThatNamesAnEntryOfHold) {
  for (std::string path :
       {"hold/D_SERV01.IN.19700101T000140Z", "./hold/D_SERV01.IN.19700101T000140Z",
        "/spool/hold/D_SERV01.IN.19700101T000140Z", "/spool/hold/D_SERV01.IN"}) {
    SCOPED_TRACE(path);
    MemoryHost host;
    host.put_held("D_SERV01.IN.19700101T000140Z", k_request, 100);
    EXPECT_EQ(run(host, {"--release", path}), 0) << host.errors();
    EXPECT_EQ(host.console(), "D_SERV01.IN\n");
    EXPECT_EQ(host.held(), Names{});
  }
}

// A path that leads anywhere but the spool (or hold/) names nothing the
// command may touch, even where a file of that name lies.
TEST(OperatorPathsTest, APathOutsideIsRefusedAndNothingIsTouched) {
  struct Row {
    std::vector<std::string> arguments;
    std::string said;
  };
  const Row rows[] = {
      {{"--hold", "/out/D_SERV01.IN"},
       "zorvin: /out/D_SERV01.IN is no entry of the spool (in /spool)\n"},
      {{"--hold", "hold/D_SERV01.IN"},
       "zorvin: hold/D_SERV01.IN is no entry of the spool (in /spool)\n"},
      {{"--hold", "/missing/D_SERV01.IN"},
       "zorvin: /missing/D_SERV01.IN is no entry of the spool (in /spool)\n"},
      {{"--release", "/out/hold/D_SERV01.IN.19700101T000140Z"},
       "zorvin: /out/hold/D_SERV01.IN.19700101T000140Z is no entry of hold/ (in /spool)\n"},
      {{"--release", "./D_SERV01.IN.19700101T000140Z"},
       "zorvin: ./D_SERV01.IN.19700101T000140Z is no entry of hold/ (in /spool)\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.arguments[1]);
    MemoryHost host;
    host.put("D_SERV01.IN", k_request, 100);
    host.put_held("D_SERV01.IN.19700101T000140Z", k_request, 100);
    host.put_outside("/out/D_SERV01.IN", k_request);
    EXPECT_EQ(run(host, row.arguments), 1);
    EXPECT_EQ(host.errors(), row.said);
    EXPECT_TRUE(host.exists("D_SERV01.IN"));
    EXPECT_EQ(host.held(), Names{"hold/D_SERV01.IN.19700101T000140Z"});
    EXPECT_EQ(host.outside_bytes("/out/D_SERV01.IN"), k_request);
  }
}

} // namespace
