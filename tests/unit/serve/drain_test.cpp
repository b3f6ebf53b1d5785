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

} // namespace
