#include "listing/queue_listing.h"

#include "report/safe_text.h"

#include <algorithm>

namespace zorvin {

namespace {

std::string_view state_word(CheckState state) {
  switch (state) {
  case CheckState::ok:
    return "OK";
  case CheckState::warning:
    return "WARNING";
  case CheckState::critical:
    return "CRITICAL";
  case CheckState::unknown:
    break;
  }
  return "UNKNOWN";
}

std::string counted(std::uint64_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

} // namespace

std::string check_line(CheckState state, const std::string& why) {
  return "ZORVIN " + std::string(state_word(state)) + " - " + safe_text(why) + "\n";
}

CheckStatus check_status(const QueueListing& listing, std::int64_t warning_age,
                         std::int64_t critical_age) {
  std::uint64_t waiting = 0;
  std::uint64_t to_hold = 0;
  std::uint64_t passed_over = 0;
  std::int64_t oldest = 0;
  for (const WaitingFile& file : listing.files) {
    switch (file.verdict) {
    case WaitingFile::Verdict::hold:
      ++to_hold;
      [[fallthrough]];
    case WaitingFile::Verdict::request:
      ++waiting;
      oldest = std::max(oldest, age_seconds(listing.now_ns, file.mtime_ns));
      break;
    case WaitingFile::Verdict::skipped:
    case WaitingFile::Verdict::never_examined:
      ++passed_over;
      break;
    }
  }
  CheckState state = CheckState::ok;
  auto at_least = [&state](CheckState worse) {
    if (static_cast<int>(worse) > static_cast<int>(state)) {
      state = worse;
    }
  };
  std::vector<std::string> critical;
  std::vector<std::string> warning;
  for (const ListingNote& note : listing.notes) {
    if (note.severity == Severity::critical) {
      critical.push_back(note.text);
    } else if (note.severity == Severity::warning) {
      warning.push_back(note.text);
    }
  }
  if (!critical.empty()) {
    at_least(CheckState::critical);
  }
  if (!warning.empty() || !listing.held.empty() || to_hold > 0 || passed_over > 0) {
    at_least(CheckState::warning);
  }
  if (waiting > 0 && oldest >= critical_age) {
    at_least(CheckState::critical);
  } else if (waiting > 0 && oldest >= warning_age) {
    at_least(CheckState::warning);
  }

  // What matters most first.
  std::vector<std::string> parts;
  auto first_of = [&parts](const std::vector<std::string>& notes) {
    if (!notes.empty()) {
      parts.push_back(
          notes.front() +
          (notes.size() > 1 ? " (and " + counted(notes.size() - 1, "more", "more") + ")" : ""));
    }
  };
  first_of(critical);
  parts.push_back(waiting == 0 ? "no request waits"
                               : counted(waiting, "request", "requests") + " waiting, oldest " +
                                     age_text(oldest));
  if (to_hold > 0) {
    parts.push_back(counted(to_hold, "to be held by the next run that meets it",
                            "to be held by the runs that meet them"));
  }
  if (!listing.held.empty()) {
    parts.push_back(counted(listing.held.size(), "held", "held") + " in hold/");
  }
  if (passed_over > 0) {
    parts.push_back(counted(passed_over, "file", "files") + " that every run passes over");
  }
  first_of(warning);
  std::string summary;
  for (const std::string& part : parts) {
    summary += (summary.empty() ? "" : "; ") + part;
  }
  std::string performance =
      "waiting=" + std::to_string(waiting) + " oldest=" + std::to_string(oldest) + "s;" +
      std::to_string(warning_age) + ";" + std::to_string(critical_age) +
      " held=" + std::to_string(listing.held.size()) + " skipped=" + std::to_string(passed_over) +
      " queued=" + std::to_string(listing.queue_blocks);
  CheckStatus status;
  status.state = state;
  status.line =
      "ZORVIN " + std::string(state_word(state)) + " - " + summary + " | " + performance + "\n";
  return status;
}

} // namespace zorvin
