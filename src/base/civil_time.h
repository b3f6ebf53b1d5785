// Times as people read them: the UTC calendar date and time of a moment.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zorvin {

struct CivilTime {
  std::int64_t year;
  int month;  // 1 to 12
  int day;    // 1 to 31
  int hour;   // 0 to 23
  int minute; // 0 to 59
  int second; // 0 to 59
};

// The UTC date and time of a moment in nanoseconds since the epoch (rounded
// down to the second, also before the epoch).
CivilTime civil_time(std::int64_t ns_since_epoch);
// The same of a moment in whole seconds since the epoch, which holds any
// year a stamp can spell.
CivilTime civil_time_of_seconds(std::int64_t seconds_since_epoch);

// "2026-12-24 22:11:19 UTC": a moment for people.
std::string utc_text(std::int64_t ns_since_epoch);
// "20261224T221119Z": a moment in a file name.
std::string utc_stamp(std::int64_t ns_since_epoch);
// The moment a stamp of utc_stamp names, in nanoseconds since the epoch;
// nothing when text is no such stamp. A stamp of any year from 0000 to 9999
// is one: a moment that 64 bits of nanoseconds cannot hold (before
// 1677-09-21, after 2262-04-11) comes back as the earliest or the latest
// they hold.
std::optional<std::int64_t> moment_of_stamp(std::string_view text);
// "2026-12-24T22:11:19Z": a moment for programs (RFC 3339, UTC).
std::string rfc3339_text(std::int64_t ns_since_epoch);
// Whole seconds since the epoch, rounded down (also before the epoch).
std::int64_t epoch_seconds(std::int64_t ns_since_epoch);

} // namespace zorvin
