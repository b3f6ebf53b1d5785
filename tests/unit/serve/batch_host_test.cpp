// The host as a batch's runs see it: the work files a run makes live in
// memory and reach the disk once, byte for byte, when written out; a work
// file the disk holds stays the disk's; the free space is asked once, then
// less what was written; the mail log's lines go together; a drain makes
// its work files once a batch, not once a request, and leaves what
// consecutive runs leave.
#include "serve/batch_host.h"

#include "faults.h"
#include "id_lines.h"
#include "memory_host.h"
#include "program/services.h"
#include "queue_checks.h"
#include "serve/drain.h"
#include "spool/names.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

using zorvin::testing::fault_on;
using zorvin::testing::HostOp;
using zorvin::testing::MemoryHost;

namespace {

const std::string k_work(zorvin::k_destination_file);

std::size_t logged(const MemoryHost& host, const std::string& entry) {
  const std::vector<std::string>& log = host.log();
  return static_cast<std::size_t>(std::count(log.begin(), log.end(), entry));
}

struct Batch {
  MemoryHost disk;
  zorvin::DosDirectory view{disk, zorvin::spool_names()};
  zorvin::BatchHost host{disk, view};
};

void write(zorvin::Host& host, const std::string& name, zorvin::FileOpen mode,
           std::string_view bytes, std::uint64_t at = 0) {
  zorvin::HostResult<zorvin::HostFile> file = host.open_file(zorvin::k_here, name, mode);
  ASSERT_TRUE(file.ok()) << file.error;
  EXPECT_TRUE(host.write_file(file.value, at, bytes).ok());
}

std::string read_all(zorvin::Host& host, const std::string& name) {
  zorvin::HostResult<zorvin::HostFile> file =
      host.open_file(zorvin::k_here, name, zorvin::FileOpen::read);
  if (!file.ok()) {
    return "error " + std::to_string(file.error);
  }
  std::string bytes(64, '\0');
  zorvin::HostResult<std::size_t> n = host.read_file(file.value, 0, bytes.data(), bytes.size());
  bytes.resize(n.value);
  return bytes;
}

TEST(BatchHostTest, AWorkFileMadeWhereTheViewKnowsNoneLivesInMemoryUntilWrittenOut) {
  Batch batch;
  ASSERT_TRUE(batch.view.look().ok());
  const std::size_t before = batch.disk.log().size();
  write(batch.host, k_work, zorvin::FileOpen::update, "O ABC123\r\n");
  write(batch.host, k_work, zorvin::FileOpen::append, "A R00001\r\n");
  EXPECT_EQ(read_all(batch.host, k_work), "O ABC123\r\nA R00001\r\n");
  EXPECT_EQ(batch.host.entry_info(zorvin::k_here, k_work).value.size, 20u);
  EXPECT_EQ(batch.host.open_file(zorvin::k_here, k_work, zorvin::FileOpen::create_new).error,
            EEXIST);
  EXPECT_EQ(batch.disk.log().size(), before) << batch.disk.log().back();
  EXPECT_FALSE(batch.disk.exists(k_work));

  std::string failed;
  ASSERT_TRUE(batch.host.write_out(failed).ok());
  EXPECT_EQ(batch.disk.bytes(k_work), "O ABC123\r\nA R00001\r\n");
  EXPECT_EQ(logged(batch.disk, "open " + k_work), 1u);
  EXPECT_EQ(batch.disk.open_handles(), 0u);
}

TEST(BatchHostTest, AWorkFileRemovedInMemoryNeverReachesTheDisk) {
  Batch batch;
  ASSERT_TRUE(batch.view.look().ok());
  write(batch.host, std::string(zorvin::k_message_file), zorvin::FileOpen::replace, "text\r\n");
  EXPECT_TRUE(batch.host.remove_file(zorvin::k_here, std::string(zorvin::k_message_file)).ok());
  std::string failed;
  ASSERT_TRUE(batch.host.write_out(failed).ok());
  EXPECT_EQ(batch.disk.log(), std::vector<std::string>{"list "});
}

TEST(BatchHostTest, AWorkFileTheDiskHoldsAndEveryOtherFileAreTheDisks) {
  Batch batch;
  batch.disk.put(k_work, "left\r\n");
  batch.disk.put("OTHER.TXT", "");
  ASSERT_TRUE(batch.view.look().ok());
  write(batch.host, k_work, zorvin::FileOpen::update, "more\r\n", 6);
  write(batch.host, "OTHER.TXT", zorvin::FileOpen::replace, "x");
  EXPECT_EQ(batch.disk.bytes(k_work), "left\r\nmore\r\n");
  EXPECT_EQ(batch.disk.bytes("OTHER.TXT"), "x");
}

TEST(BatchHostTest, AWorkFileThatCannotBeWrittenOutIsNamed) {
  Batch batch;
  ASSERT_TRUE(batch.view.look().ok());
  write(batch.host, k_work, zorvin::FileOpen::update, "O ABC123\r\n");
  batch.disk.add_fault(fault_on(HostOp::write, k_work, ENOSPC));
  std::string failed;
  EXPECT_EQ(batch.host.write_out(failed).error, ENOSPC);
  EXPECT_EQ(failed, k_work);
  EXPECT_TRUE(batch.disk.unfired_faults().empty());
}

TEST(BatchHostTest, MailInIsOpenedOnceABatchAndOpenedAgainWhereItWasRemoved) {
  Batch batch;
  const std::string queue(zorvin::k_queue_file);
  batch.disk.put(queue, "");
  write(batch.host, queue, zorvin::FileOpen::update, "one\r\n");
  {
    zorvin::HostResult<zorvin::HostFile> again =
        batch.host.open_file(zorvin::k_here, queue, zorvin::FileOpen::update);
    ASSERT_TRUE(again.ok());
    const std::size_t looks = logged(batch.disk, "fstat " + queue);
    EXPECT_EQ(batch.host.file_info(again.value).value.size, 5u);
    EXPECT_EQ(logged(batch.disk, "fstat " + queue), looks); // the open's look
    EXPECT_EQ(batch.host.file_info(again.value).value.size, 5u);
    EXPECT_TRUE(batch.host.write_file(again.value, 5, "two\r\n").ok());
  }
  EXPECT_EQ(batch.disk.bytes(queue), "one\r\ntwo\r\n");
  EXPECT_EQ(logged(batch.disk, "open " + queue), 1u);

  // Removed by what does not keep to the lock: made again, as a run's open
  // makes it, and written there.
  ASSERT_TRUE(batch.disk.remove_file(zorvin::k_here, queue).ok());
  write(batch.host, queue, zorvin::FileOpen::update, "three\r\n");
  EXPECT_EQ(batch.disk.bytes(queue), "three\r\n");
  EXPECT_EQ(logged(batch.disk, "open " + queue), 2u);
  batch.host.close_queue();
  EXPECT_EQ(batch.disk.open_handles(), 0u);
}

TEST(BatchHostTest, TheFreeSpaceIsAskedOnceThenLessWhatWasWritten) {
  Batch batch;
  batch.disk.set_capacity(10'000);
  const std::uint64_t free = batch.host.free_space(zorvin::k_here).value;
  write(batch.host, "MAIL.IN", zorvin::FileOpen::update, std::string(1'000, 'x'));
  EXPECT_EQ(batch.host.free_space(zorvin::k_here).value, free - 1'000);
  EXPECT_EQ(logged(batch.disk, "free "), 1u);
}

TEST(BatchHostTest, ADrainMakesItsWorkFilesOnceABatchAndLeavesWhatRunsLeave) {
  auto lay_out = [](MemoryHost& host) {
    for (int n = 0; n < 5; ++n) {
      host.put("D_SERV0" + std::to_string(n) + ".IN",
               zorvin::testing::sample_multisend("ABC12" + std::to_string(n), 2), 100 + n);
    }
  };
  MemoryHost runs;
  lay_out(runs);
  for (int run = 0; run < 6; ++run) {
    zorvin::run_main(runs, zorvin::offered_services());
  }
  MemoryHost drained;
  lay_out(drained);
  zorvin::DrainSettings one_batch;
  one_batch.batch_ns = 1'000'000'000'000; // the memory host's clock is quick
  zorvin::drain_main(drained, zorvin::offered_services(), one_batch);
  EXPECT_EQ(drained.names(), runs.names());
  for (const std::string& name : runs.names()) {
    if (!name.starts_with(".")) {
      EXPECT_EQ(drained.bytes(name), runs.bytes(name)) << name;
    }
  }
  // Runs make the destination list once a request (and more); the drain's
  // batch at most once, for the last run's work files that it leaves.
  EXPECT_GE(logged(runs, "open " + k_work), 5u);
  EXPECT_LE(logged(drained, "open " + k_work), 1u);
  EXPECT_EQ(logged(drained, "free "), 1u);
  EXPECT_EQ(drained.open_handles(), 0u);
  // The runs' lines, in their order, the first on its own (it tells that
  // the log has a socket) and the others together; then the summary.
  std::vector<std::string> lines = drained.mail_log();
  ASSERT_FALSE(lines.empty());
  lines.pop_back();
  EXPECT_EQ(zorvin::testing::without_ids(lines), zorvin::testing::without_ids(runs.mail_log()));
  EXPECT_EQ(drained.log_batches(), 1u);
}

TEST(BatchHostTest, WithoutALogSocketEveryLineGoesToStandardErrorAtOnce) {
  Batch batch;
  batch.disk.set_log_socket(false);
  EXPECT_FALSE(batch.host.log(zorvin::LogLevel::info, "one"));
  EXPECT_FALSE(batch.host.log(zorvin::LogLevel::info, "two"));
  batch.host.send_log();
  EXPECT_EQ(batch.disk.log_batches(), 0u);
  EXPECT_TRUE(batch.disk.mail_log().empty());
}

} // namespace
