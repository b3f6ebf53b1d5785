// Moments as the listing and the hold directory write them.
#include "base/civil_time.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>

namespace {

constexpr std::int64_t k_ns = 1'000'000'000;

TEST(CivilTimeTest, MomentsForProgramsAndFileNames) {
  EXPECT_EQ(zorvin::rfc3339_text(1'798'150'279 * k_ns + 999), "2026-12-24T22:11:19Z");
  EXPECT_EQ(zorvin::epoch_seconds(1'798'150'279 * k_ns + 999), 1'798'150'279);
  EXPECT_EQ(zorvin::epoch_seconds(-1), -1);
  EXPECT_EQ(zorvin::rfc3339_text(-1), "1969-12-31T23:59:59Z");
  // A stamp names the moment it was made of, to the second.
  for (std::int64_t seconds : {std::int64_t{0}, std::int64_t{951'782'400},
                               std::int64_t{1'798'150'279}, std::int64_t{4'102'444'799}}) {
    EXPECT_EQ(zorvin::moment_of_stamp(zorvin::utc_stamp(seconds * k_ns + 5)), seconds * k_ns);
  }
  for (const char* not_a_stamp : {"20261224T221119", "20261224 221119Z", "20260230T000000Z",
                                  "2026122AT221119Z", "20261324T221119Z", "20261224T241119Z", ""}) {
    EXPECT_EQ(zorvin::moment_of_stamp(not_a_stamp), std::nullopt) << not_a_stamp;
  }
}

// A stamp names a moment in any year it can spell: those that nanoseconds
// since the epoch cannot hold in 64 bits come back as the nearest that can
// be held, and a day the month does not have is no stamp in them either.
TEST(CivilTimeTest, StampsOfAnyYearNameAMoment) {
  constexpr std::int64_t k_latest = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t k_earliest = std::numeric_limits<std::int64_t>::min();
  struct Row {
    const char* stamp;
    std::optional<std::int64_t> moment;
  };
  const Row rows[] = {
      {"22620411T234716Z", 9'223'372'036 * k_ns}, // the last second that fits
      {"22620411T234717Z", k_latest},
      {"99991231T235959Z", k_latest},
      {"16770921T001244Z", -9'223'372'036 * k_ns}, // the first second that fits
      {"16770921T001243Z", k_earliest},
      {"00000101T000000Z", k_earliest},
      {"99990230T000000Z", std::nullopt},
      {"00000230T000000Z", std::nullopt},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(zorvin::moment_of_stamp(row.stamp), row.moment) << row.stamp;
  }
}

} // namespace
