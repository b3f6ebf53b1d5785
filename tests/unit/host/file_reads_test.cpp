// A small file read whole through the host, whatever its size against the
// reads' room and the caller's limit, and a read that fails.
#include "host/file_reads.h"

#include "memory_host.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

using zorvin::k_here;
using zorvin::testing::HostOp;
using zorvin::testing::MemoryHost;

namespace {

TEST(FileReadsTest, ASmallFileIsReadWholeOrToldTooLarge) {
  struct Case {
    std::size_t size;
    std::size_t limit;
    bool too_large;
  };
  // The limit is inclusive: 16 bytes fit a limit of 16 and 17 do not. The sizes 4095, 4096 and
  // 4097 try both sides of a block boundary.
  const Case cases[] = {
      {0, 16, false},          {1, 16, false},         {16, 16, false},      {17, 16, true},
      {4095, 65536, false},    {4096, 65536, false},   {4097, 65536, false}, {65755, 262144, false},
      {262144, 262144, false}, {262145, 262144, true}, {70000, 65536, true}, {8192, 8192, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.size) + " bytes, limit " + std::to_string(c.limit));
    MemoryHost host;
    std::string bytes;
    for (std::size_t i = 0; i < c.size; ++i) {
      // The letters repeat every 26 bytes, and 4096 is no multiple of 26 (it leaves 14), so a
      // block of that size read twice or left out changes the text and not just its length.
      bytes += static_cast<char>('a' + i % 26);
    }
    host.put(".zorvin.journal", bytes, 100);
    zorvin::HostResult<zorvin::SmallFile> read =
        zorvin::read_small_file(host, k_here, ".zorvin.journal", c.limit);
    ASSERT_TRUE(read.ok());
    EXPECT_EQ(read.value.too_large, c.too_large);
    // A file over the limit gives no bytes at all, not the part that would have fitted.
    EXPECT_EQ(read.value.bytes, c.too_large ? "" : bytes);
  }
}

TEST(FileReadsTest, AFailingReadIsTheReadsError) {
  MemoryHost host;
  host.put(".zorvin.journal", std::string(10000, 'x'), 100);
  // The file itself is present and within the limit, so EIO can come only from the read. The
  // missing name below shows that an error in opening is passed on in the same way.
  host.add_fault({0, HostOp::read, ".zorvin.journal", EIO});
  EXPECT_EQ(zorvin::read_small_file(host, k_here, ".zorvin.journal", 65536).error, EIO);
  EXPECT_EQ(zorvin::read_small_file(host, k_here, ".zorvin.none", 65536).error, ENOENT);
}

} // namespace
