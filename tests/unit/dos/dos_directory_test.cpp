#include "dos/dos_directory.h"

#include "memory_host.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using zorvin::testing::MemoryHost;

namespace {

// A run's directory view keeps only the names it looks for; any other name or
// pattern is still found, by a scan of its own, in any letter case.
TEST(DosDirectoryTest, NamesAndPatternsBeyondTheKeptOnesAreFoundAllTheSame) {
  MemoryHost host;
  host.put("d_serv01.in", "x");
  host.put("notes.txt", "x");
  host.put("Other.TXT", "x");
  host.put_entry("link.txt", zorvin::EntryKind::symlink);
  zorvin::DosDirectory dir(host, {"?_SERV??.IN", "*.DDR"});
  auto host_name = [&](const std::string& dos_name) {
    zorvin::HostResult<zorvin::DosFile> found = dir.find(dos_name);
    EXPECT_TRUE(found.ok());
    return found.value.host_name.value_or("(none)");
  };
  EXPECT_EQ(host_name("D_SERV01.IN"), "d_serv01.in");
  EXPECT_EQ(host_name("NOTES.TXT"), "notes.txt");
  EXPECT_EQ(host_name("OTHER.TXT"), "Other.TXT");
  EXPECT_EQ(dir.find("LINK.TXT").value.refusal, zorvin::k_refused_symlink);
  std::vector<zorvin::DosEntry> matches;
  ASSERT_TRUE(dir.matching_files("*.TXT", matches).ok());
  std::vector<std::string> names;
  for (const zorvin::DosEntry& entry : matches) {
    names.push_back(entry.host_name);
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Other.TXT", "notes.txt"}));
  // What the program creates and removes is seen at once, kept or not.
  host.put("A.DDR", "x");
  dir.created("A.DDR", "A.DDR");
  host.put("NEW.TXT", "x");
  dir.created("NEW.TXT", "NEW.TXT");
  EXPECT_EQ(host_name("A.DDR"), "A.DDR");
  EXPECT_EQ(host_name("NEW.TXT"), "NEW.TXT");
  host.remove_file(zorvin::k_here, "d_serv01.in");
  dir.removed("d_serv01.in");
  EXPECT_EQ(host_name("D_SERV01.IN"), "(none)");
}

} // namespace

// A pattern asked again, and a name of the scan, are answered from the scan
// as the program's own creations and removals left it, with no look of
// their own, every spelling of a name included.
TEST(DosDirectoryTest, APatternAskedAgainFollowsTheFilesMadeAndRemoved) {
  MemoryHost host;
  host.put("D_SERV01.IN", "x");
  host.put("d_serv01.in", "x");
  host.put("D_SERV02.IN", "x");
  host.put("A.DDR", "x");
  // Kept as a run's view keeps the work files' names.
  zorvin::DosDirectory dir(host, {"?_SERV??.IN", "*.DDR", "D_SERV01.IN"});
  auto hosts = [&](const std::string& pattern) {
    std::vector<zorvin::DosEntry> matches;
    EXPECT_TRUE(dir.matching_files(pattern, matches).ok());
    std::vector<std::string> names;
    for (const zorvin::DosEntry& entry : matches) {
      names.push_back(entry.host_name);
    }
    std::sort(names.begin(), names.end());
    return names;
  };
  using Names = std::vector<std::string>;
  EXPECT_EQ(hosts("?_SERV??.IN"), (Names{"D_SERV01.IN", "D_SERV02.IN", "d_serv01.in"}));
  EXPECT_EQ(hosts("D_SERV01.IN"), (Names{"D_SERV01.IN", "d_serv01.in"}));
  const std::size_t looks = host.log().size();
  dir.removed("D_SERV01.IN");
  dir.created("D_SERV03.IN", "D_SERV03.IN");
  dir.created("B.DDR", "b.ddr");
  EXPECT_EQ(hosts("?_SERV??.IN"), (Names{"D_SERV02.IN", "D_SERV03.IN", "d_serv01.in"}));
  EXPECT_EQ(hosts("D_SERV01.IN"), (Names{"d_serv01.in"}));
  EXPECT_EQ(hosts("*.DDR"), (Names{"A.DDR", "b.ddr"}));
  dir.removed("A.DDR");
  EXPECT_EQ(hosts("*.DDR"), (Names{"b.ddr"}));
  // Taken out from the first place, the last and between; a file told
  // made twice is there once.
  dir.removed("D_SERV02.IN");
  dir.created("D_SERV04.IN", "D_SERV04.IN");
  dir.created("D_SERV04.IN", "D_SERV04.IN");
  EXPECT_EQ(hosts("?_SERV??.IN"), (Names{"D_SERV03.IN", "D_SERV04.IN", "d_serv01.in"}));
  for (const char* name : {"D_SERV04.IN", "d_serv01.in", "D_SERV03.IN"}) {
    dir.removed(name);
  }
  EXPECT_EQ(hosts("?_SERV??.IN"), Names{});
  dir.created("D_SERV05.IN", "D_SERV05.IN");
  EXPECT_EQ(hosts("?_SERV??.IN"), Names{"D_SERV05.IN"});
  EXPECT_EQ(host.log().size(), looks);
}
