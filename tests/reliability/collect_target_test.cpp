// The file --collect hands MAIL.IN over to, met by the real program on the
// real file system: a name, a link or a place that would destroy or double the
// queue is refused as a mistake on the command line (exit 64) with one line
// that says why, and neither the spool nor the directory outside is touched.
#include "queue_checks.h"
#include "real_runs.h"

#include <gtest/gtest.h>

#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace zorvin::reliability {

using namespace zorvin::testing;
namespace {

TEST(CollectTarget, ATargetThatWouldDestroyOrDoubleTheQueueIsRefusedUntouched) {
  struct Row {
    const char* name;
    // Makes the target in the spool and the directory outside; its path.
    std::function<std::string(const ScratchDir& spool, const ScratchDir& outside)> make;
    std::string said;
  };
  auto link_to = [](const std::string& to, const std::string& path) {
    EXPECT_EQ(::symlink(to.c_str(), path.c_str()), 0) << path;
    return path;
  };
  const Row rows[] = {
      {"MAIL.IN by its name", [](const ScratchDir&, const ScratchDir&) { return "MAIL.IN"; },
       "it is MAIL.IN itself"},
      {"a symbolic link to MAIL.IN",
       [&](const ScratchDir& spool, const ScratchDir& outside) {
         return link_to(spool.file("MAIL.IN"), outside.file("OUTBOX.TXT"));
       },
       "it is MAIL.IN itself"},
      {"a hard link to MAIL.IN",
       [](const ScratchDir& spool, const ScratchDir& outside) {
         EXPECT_EQ(::link(spool.file("MAIL.IN").c_str(), outside.file("OUTBOX.TXT").c_str()), 0);
         return outside.file("OUTBOX.TXT");
       },
       "it is MAIL.IN itself"},
      {"a file with a second link",
       [](const ScratchDir&, const ScratchDir& outside) {
         write_file(outside.file("OUTBOX.TXT"), crlf({"SP EARLIER", "/EX"}));
         EXPECT_EQ(::link(outside.file("OUTBOX.TXT").c_str(), outside.file("OTHER.TXT").c_str()),
                   0);
         return outside.file("OUTBOX.TXT");
       },
       "it has more than one link, so it may be someone else's file"},
      {"a symbolic link to a file of the spool",
       [&](const ScratchDir& spool, const ScratchDir& outside) {
         return link_to(spool.file("ZORVIN.TXT"), outside.file("OUTBOX.TXT"));
       },
       "it lies in the spool directory: name a file outside it"},
      {"a new file in the spool, reached through a link to it",
       [&](const ScratchDir& spool, const ScratchDir& outside) {
         return link_to(spool.path(), outside.file("SPOOL")) + "/OUTBOX.TXT";
       },
       "it lies in the spool directory: name a file outside it"},
      {"a new file in the spool's hold/, reached through a link to it",
       [&](const ScratchDir& spool, const ScratchDir& outside) {
         EXPECT_EQ(::mkdir(spool.file("hold").c_str(), 0755), 0);
         return link_to(spool.file("hold"), outside.file("HOLD")) + "/D_SERV77.IN.20260101T000000Z";
       },
       "it lies under the spool directory: name a file outside it"},
      {"a directory",
       [&](const ScratchDir&, const ScratchDir& outside) {
         EXPECT_EQ(::mkdir(outside.file("OUTDIR").c_str(), 0755), 0);
         return outside.file("OUTDIR");
       },
       "it is a directory: name a file"},
      {"a symbolic link that names nothing",
       [&](const ScratchDir&, const ScratchDir& outside) {
         return link_to(outside.file("NONE.TXT"), outside.file("OUTBOX.TXT"));
       },
       "it is a symbolic link that names nothing"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ScratchDir spool;
    ScratchDir outside;
    write_file(spool.file("MAIL.IN"), crlf({"SP OLD001", "Old", "/EX", "SP OLD002", "Old", "/EX"}));
    write_file(spool.file("ZORVIN.TXT"), crlf({"E,Staff", "DEF456"}));
    const std::string target = row.make(spool, outside);
    const auto spool_before = snapshot(spool.path());
    const auto outside_before = snapshot(outside.path());
    RunOptions options;
    options.timeout_seconds = 20;
    options.arguments = {"--collect", target};
    ProgramRun run = run_program(spool.path(), options);
    EXPECT_EQ(run.status, 64);
    // The target by the path it leads to from the spool.
    const std::string path = target.starts_with('/') ? target : spool.file(target);
    EXPECT_EQ(run.err, "zorvin: cannot hand MAIL.IN over to " + path + ": " + row.said + "\n");
    EXPECT_TRUE(snapshot(spool.path()) == spool_before) << "the spool was touched";
    EXPECT_TRUE(snapshot(outside.path()) == outside_before) << "the directory outside was touched";
  }
}

} // namespace
} // namespace zorvin::reliability
