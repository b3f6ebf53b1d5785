// The hold directory: a held request keeps why it is held beside it, and
// the operator's list of what is held reads that back.
#include "spool/hold.h"

#include "memory_host.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

using zorvin::testing::HostOp;
using zorvin::testing::MemoryHost;
using Names = std::vector<std::string>;

namespace {

TEST(HoldTest, AHeldRequestKeepsItsReasonBesideIt) {
  MemoryHost host;
  host.put("D_SERV01.IN", "request", 100);
  host.put("d_serv01.in", "another", 100);
  host.put_held("D_SERV01.IN.19700101T000140Z", "held before", 50);
  // The first name is taken: the next one, and its note, never the other's.
  zorvin::HostResult<std::string> held = zorvin::hold_request(
      host, "D_SERV01.IN", 100'000'000'000, {"in_doubt", "it may have been sent"});
  EXPECT_EQ(held.error, 0);
  EXPECT_EQ(held.value, "D_SERV01.IN.19700101T000140Z-2");
  EXPECT_EQ(host.held_notes(), Names{"hold/.D_SERV01.IN.19700101T000140Z-2.why"});
  // A note whose request is gone is passed over, and a held file without
  // one is held for an unknown reason.
  host.put_held(".D_SERV09.IN.19700101T000140Z.why", "zorvin hold 1\nreason x\n", 60);
  zorvin::HeldFiles listed = zorvin::list_held(host);
  EXPECT_EQ(listed.error, 0);
  ASSERT_EQ(listed.files.size(), 2u);
  EXPECT_EQ(listed.files[0].name, "D_SERV01.IN.19700101T000140Z");
  EXPECT_EQ(listed.files[0].reason.code, "unknown");
  EXPECT_EQ(listed.files[1].request, "D_SERV01.IN");
  EXPECT_EQ(listed.files[1].size, 7u);
  EXPECT_EQ(listed.files[1].arrived_ns, 100'000'000'000);
  EXPECT_EQ(listed.files[1].reason.code, "in_doubt");
  EXPECT_EQ(listed.files[1].reason.words, "it may have been sent");
  EXPECT_EQ(listed.stray_notes, Names{".D_SERV09.IN.19700101T000140Z.why"});
  EXPECT_EQ(zorvin::remove_stray_notes(host, listed).error, 0);
  EXPECT_EQ(host.held_notes(), Names{"hold/.D_SERV01.IN.19700101T000140Z-2.why"});

  // The hold comes first: a note that cannot be written leaves the request
  // held all the same, and a hold that fails leaves no note.
  host.add_fault({0, HostOp::write, {}, ENOSPC, 0});
  EXPECT_EQ(
      zorvin::hold_request(host, "d_serv01.in", 100'000'000'000, zorvin::line_too_long_reason())
          .error,
      0);
  MemoryHost refused;
  refused.put("D_SERV02.IN", "request", 100);
  refused.set_hold_writable(false);
  EXPECT_EQ(zorvin::hold_request(refused, "D_SERV02.IN", 0, zorvin::operator_reason()).error,
            EACCES);
  EXPECT_EQ(refused.held_notes(), Names{});
  EXPECT_TRUE(refused.exists("D_SERV02.IN"));
}

TEST(HoldTest, AHeldNameTellsItsRequestAndWhenItArrived) {
  struct Row {
    const char* held;
    std::optional<std::string> request;
  };
  const Row rows[] = {
      {"D_SERV01.IN.20261224T101500Z", "D_SERV01.IN"},
      {"d_serv01.in.20261224T101500Z-3", "d_serv01.in"},
      {"D_SERV01.IN.99991231T235959Z", "D_SERV01.IN"},
      {"D_SERV01.IN.00000101T000000Z-2", "D_SERV01.IN"},
      {"D_SERV01.IN.20261224T101500Z-1", std::nullopt},
      {"D_SERV01.IN.20261224T101500Z-x", std::nullopt},
      {"D_SERV01.IN", std::nullopt},
      {"NOTES.TXT", std::nullopt},
  };
  for (const Row& row : rows) {
    std::optional<zorvin::HeldNameParts> parts = zorvin::parts_of_held_name(row.held);
    EXPECT_EQ(parts ? std::optional(parts->request) : std::nullopt, row.request) << row.held;
  }
  EXPECT_EQ(zorvin::parts_of_held_name("D_SERV01.IN.19700101T000140Z-2")->arrived_ns,
            100'000'000'000);
}

} // namespace
