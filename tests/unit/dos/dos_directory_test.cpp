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
