// The spool's names: which names look like a request's, which of those no
// run ever lists and why, which candidates a run opens, and the names a new
// request is put under.
#include "spool/names.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

TEST(NamesTest, ANameThatLooksLikeARequestsIsListedOnlyAsAPlainFileOfThePattern) {
  using zorvin::EntryKind;
  struct Row {
    const char* name;
    std::string host_name;
    EntryKind kind;
    bool looks;
    std::string never; // why no run lists it; empty: runs list it
  };
  const Row rows[] = {
      {"a request's name", "D_SERV01.IN", EntryKind::file, true, ""},
      {"in lower case", "w_serv01.in", EntryKind::file, true, ""},
      {"any first letter", "X_SERV01.IN", EntryKind::file, true, ""},
      {"the last two places may be empty", "D_SERV.IN", EntryKind::file, true, ""},
      {"one of them filled", "D_SERV1.IN", EntryKind::file, true, ""},
      {"a base too long for 8.3", "D_SERV123.IN", EntryKind::file, true, "not_8_3_name"},
      {"a blank in the base", "D_SERV 1.IN", EntryKind::file, true, "not_8_3_name"},
      {"not a plain file", "D_SERV01.IN", EntryKind::fifo, true, "not_plain_file"},
      {"a directory", "D_SERV01.IN", EntryKind::directory, true, "not_plain_file"},
      {"another extension", "D_SERV01.TXT", EntryKind::file, false, "outside_pattern"},
      {"no underscore", "DXSERV01.IN", EntryKind::file, false, "outside_pattern"},
      {"no letter first", "_SERV01.IN", EntryKind::file, false, "outside_pattern"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(zorvin::looks_like_a_request(row.host_name), row.looks);
    std::optional<zorvin::NeverListed> never = zorvin::never_listed(row.host_name, row.kind);
    EXPECT_EQ(never ? never->code : "", row.never);
  }
}

TEST(NamesTest, OnlyCandidatesBeginningWithDOrWAreOpened) {
  for (const char* opened : {"D_SERV01", "W_SERV01", "D"}) {
    EXPECT_TRUE(zorvin::names_a_request(opened)) << opened;
  }
  // Candidates are upper-case DOS names: a lower-case letter is none of them.
  for (const char* passed : {"X_SERV01", "d_serv01", "", "_SERV01"}) {
    EXPECT_FALSE(zorvin::names_a_request(passed)) << passed;
  }
}

TEST(NamesTest, ANewRequestTakesTheNumbersFrom01To99Then00) {
  std::vector<std::string> names = zorvin::request_names_for('W');
  ASSERT_EQ(names.size(), 100u);
  EXPECT_EQ(names.front(), "W_SERV01.IN");
  EXPECT_EQ(names[8], "W_SERV09.IN");
  EXPECT_EQ(names[98], "W_SERV99.IN");
  EXPECT_EQ(names.back(), "W_SERV00.IN");
}

} // namespace
