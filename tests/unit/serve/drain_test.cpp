// A drain's memory of what it tried, on the memory host: a request is tried
// once in a drain's life, and a new file under a name served before is a new
// request, whatever inode number the file system gives it.
#include "serve/drain.h"

#include "memory_host.h"
#include "program/services.h"
#include "queue_checks.h"

#include <gtest/gtest.h>

#include <string>

using zorvin::testing::block_ends;
using zorvin::testing::MemoryHost;

namespace {

TEST(DrainTest, ANewRequestUnderAServedNameIsServedWhateverItsInode) {
  MemoryHost host;
  const std::string request = zorvin::testing::sample_multisend("ABC123", 2);
  host.put("D_SERV01.IN", request, 100);
  const std::uint64_t inode = host.inode_of("D_SERV01.IN");
  zorvin::Drain drain(host, zorvin::offered_services(), zorvin::DrainSettings{});
  EXPECT_EQ(drain.serve().served, 1u);
  const std::size_t blocks = block_ends(host.bytes("MAIL.IN")).size();
  ASSERT_GT(blocks, 0u);

  // As a watch serves what lands: a notice, a drain. The new file
  // gets the number of the one served under its name, as on ext4.
  for (int drop = 1; drop <= 2; ++drop) {
    SCOPED_TRACE(drop);
    host.reuse_inode(inode);
    host.put("D_SERV01.IN", request, 100 + drop);
    ASSERT_EQ(host.inode_of("D_SERV01.IN"), inode);
    EXPECT_EQ(drain.serve().served, 1u);
    EXPECT_FALSE(host.exists("D_SERV01.IN"));
    EXPECT_EQ(block_ends(host.bytes("MAIL.IN")).size(), (1 + drop) * blocks);
  }
}

// The commit of a batch of several looks for no private name that the
// batch's scan, under the lock, showed could not stand; where the scan met
// a name like them (left by a copy of the spool, say), it looks for each
// again before its commit record, as it must.
TEST(DrainTest, ACommitLooksForItsPrivateNamesOnlyWhereTheScanMetOneLikeThem) {
  for (bool stray : {false, true}) {
    SCOPED_TRACE(stray ? "a stray private name" : "none");
    MemoryHost host;
    for (int i = 1; i <= 3; ++i) {
      host.put("D_SERV0" + std::to_string(i) + ".IN",
               zorvin::testing::sample_multisend("ABC12" + std::to_string(i), 2), 100 + i);
    }
    if (stray) {
      host.put(".zorvin.sent.5.0", "left here\r\n");
    }
    zorvin::Drain drain(host, zorvin::offered_services(), zorvin::DrainSettings{});
    EXPECT_EQ(drain.serve().served, 3u);
    std::size_t looks = 0;
    for (const std::string& op : host.log()) {
      looks += op.rfind("info .zorvin.sent.", 0) == 0 ? 1 : 0;
    }
    // Each request's look after its move, and with a stray name one before.
    EXPECT_EQ(looks, stray ? 6u : 3u);
    EXPECT_EQ(block_ends(host.bytes("MAIL.IN")).size(), 3 * 3u);
    EXPECT_EQ(host.exists(".zorvin.sent.5.0"), stray);
  }
}

} // namespace
