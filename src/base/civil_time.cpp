#include "base/civil_time.h"

#include <cstdio>
#include <limits>

namespace zorvin {

std::int64_t epoch_seconds(std::int64_t ns_since_epoch) {
  std::int64_t seconds = ns_since_epoch / 1'000'000'000;
  if (ns_since_epoch < 0 && ns_since_epoch % 1'000'000'000 != 0) {
    --seconds;
  }
  return seconds;
}

CivilTime civil_time(std::int64_t ns_since_epoch) {
  return civil_time_of_seconds(epoch_seconds(ns_since_epoch));
}

CivilTime civil_time_of_seconds(std::int64_t seconds) {
  std::int64_t days = seconds / 86400;
  std::int64_t in_day = seconds % 86400;
  if (in_day < 0) {
    in_day += 86400;
    --days;
  }
  // The civil date of a day count (days since 1970-01-01).
  std::int64_t z = days + 719468;
  std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  std::int64_t doe = z - era * 146097;
  std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  std::int64_t mp = (5 * doy + 2) / 153;
  std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
  std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
  std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  return {year,
          static_cast<int>(month),
          static_cast<int>(day),
          static_cast<int>(in_day / 3600),
          static_cast<int>(in_day / 60 % 60),
          static_cast<int>(in_day % 60)};
}

std::string utc_text(std::int64_t ns_since_epoch) {
  CivilTime t = civil_time(ns_since_epoch);
  char text[48];
  std::snprintf(text, sizeof text, "%04lld-%02d-%02d %02d:%02d:%02d UTC",
                static_cast<long long>(t.year), t.month, t.day, t.hour, t.minute, t.second);
  return text;
}

namespace {

constexpr std::int64_t k_ns_per_second = 1'000'000'000;

std::string stamp_of(const CivilTime& t) {
  char text[40];
  std::snprintf(text, sizeof text, "%04lld%02d%02dT%02d%02d%02dZ", static_cast<long long>(t.year),
                t.month, t.day, t.hour, t.minute, t.second);
  return text;
}

// Seconds since the epoch in nanoseconds, or the nearest moment 64 bits hold.
std::int64_t saturated_ns(std::int64_t seconds) {
  constexpr std::int64_t k_latest = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t k_earliest = std::numeric_limits<std::int64_t>::min();
  if (seconds > k_latest / k_ns_per_second) {
    return k_latest;
  }
  if (seconds < k_earliest / k_ns_per_second) {
    return k_earliest;
  }
  return seconds * k_ns_per_second;
}

} // namespace

std::string utc_stamp(std::int64_t ns_since_epoch) {
  return stamp_of(civil_time(ns_since_epoch));
}

std::string rfc3339_text(std::int64_t ns_since_epoch) {
  CivilTime t = civil_time(ns_since_epoch);
  char text[40];
  std::snprintf(text, sizeof text, "%04lld-%02d-%02dT%02d:%02d:%02dZ",
                static_cast<long long>(t.year), t.month, t.day, t.hour, t.minute, t.second);
  return text;
}

std::optional<std::int64_t> moment_of_stamp(std::string_view text) {
  // YYYYMMDDTHHMMSSZ, digits where digits belong.
  if (text.size() != 16 || text[8] != 'T' || text[15] != 'Z') {
    return std::nullopt;
  }
  auto number = [&](std::size_t at, std::size_t count, int& value) {
    value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
      if (text[i] < '0' || text[i] > '9') {
        return false;
      }
      value = value * 10 + (text[i] - '0');
    }
    return true;
  };
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (!number(0, 4, year) || !number(4, 2, month) || !number(6, 2, day) || !number(9, 2, hour) ||
      !number(11, 2, minute) || !number(13, 2, second) || month < 1 || month > 12 || day < 1 ||
      day > 31 || hour > 23 || minute > 59 || second > 59) {
    return std::nullopt;
  }
  // Days since 1970-01-01 of the civil date (the inverse of civil_time's).
  std::int64_t y = year - (month <= 2 ? 1 : 0);
  std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  std::int64_t yoe = y - era * 400;
  std::int64_t doy = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  std::int64_t days = era * 146097 + doe - 719468;
  std::int64_t seconds = days * 86400 + hour * 3600 + minute * 60 + second;
  // A day the month does not have comes back as another date: no stamp.
  if (stamp_of(civil_time_of_seconds(seconds)) != text) {
    return std::nullopt;
  }
  return saturated_ns(seconds);
}

} // namespace zorvin
