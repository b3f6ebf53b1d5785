// The real program given paths as tab completion writes them: a path that
// leads to the spool (through links too) names its entry; nothing a link
// leads to outside the spool is ever held or released.
#include "queue_checks.h"
#include "real_runs.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace zorvin::reliability {

using namespace zorvin::testing;
namespace {

const std::string k_request = crlf({"SP ZORVIN <ABC123", "Budget", "E", "A DEF456", "-----", "Hi"});
const std::string k_held = "D_SERV01.IN.20231114T221320Z";

ProgramRun run_in(const ScratchDir& spool, std::vector<std::string> arguments) {
  RunOptions options;
  options.timeout_seconds = 20;
  options.arguments = std::move(arguments);
  return run_program(spool.path(), options);
}

TEST(OperatorPaths, APathThroughALinkToTheSpoolNamesItsEntry) {
  ScratchDir spool;
  ScratchDir outside;
  write_file(spool.file("D_SERV01.IN"), k_request);
  ASSERT_EQ(::symlink(spool.path().c_str(), outside.file("SPOOL").c_str()), 0);
  ProgramRun run = run_in(spool, {"--hold", outside.file("SPOOL") + "/D_SERV01.IN"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(names_in(spool.path()), (std::set<std::string>{"hold"}));
  EXPECT_EQ(names_in(spool.file("hold")).size(), 1u);
}

// A link of the spool that leads out, as the request's own name or on the
// way to it, and a hold/ reached through a link out: refused, and what the
// links lead to is left as it is.
TEST(OperatorPaths, NothingALinkLeadsToOutsideIsHeldOrReleased) {
  ScratchDir spool;
  ScratchDir outside;
  write_file(outside.file("D_SERV01.IN"), k_request);
  write_file(outside.file(k_held), k_request);
  ASSERT_EQ(::symlink(outside.file("D_SERV01.IN").c_str(), spool.file("D_SERV02.IN").c_str()), 0);
  ASSERT_EQ(::symlink(outside.path().c_str(), spool.file("ELSEWHERE").c_str()), 0);
  ASSERT_EQ(::mkdir(spool.file("hold").c_str(), 0755), 0);
  ASSERT_EQ(::symlink(outside.path().c_str(), spool.file("hold/OUT").c_str()), 0);
  write_file(spool.file(".zorvin.lock"), ""); // the commands take the lock first
  const auto spool_before = snapshot(spool.path());
  const auto hold_before = snapshot(spool.file("hold"));
  const auto outside_before = snapshot(outside.path());
  const std::vector<std::string> refused[] = {
      {"--hold", "D_SERV02.IN"},
      {"--hold", "./D_SERV02.IN"},
      {"--hold", spool.file("D_SERV02.IN")},
      {"--hold", spool.file("ELSEWHERE/D_SERV01.IN")},
      {"--release", spool.file("hold/OUT/" + k_held)},
      {"--release", "hold/OUT/" + k_held},
  };
  for (const std::vector<std::string>& arguments : refused) {
    SCOPED_TRACE(arguments[1]);
    ProgramRun run = run_in(spool, arguments);
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_TRUE(snapshot(spool.path()) == spool_before) << "the spool was touched";
    EXPECT_TRUE(snapshot(spool.file("hold")) == hold_before) << "hold/ was touched";
    EXPECT_TRUE(snapshot(outside.path()) == outside_before) << "the directory outside was touched";
  }
}

} // namespace
} // namespace zorvin::reliability
