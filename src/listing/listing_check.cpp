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

ListingCounts counts_of(const QueueListing& listing) {
  ListingCounts counts;
  for (const WaitingFile& file : listing.files) {
    switch (file.verdict) {
    case WaitingFile::Verdict::hold:
      ++counts.to_hold;
      [[fallthrough]];
    case WaitingFile::Verdict::request:
      ++counts.waiting;
      counts.oldest = std::max(counts.oldest, age_seconds(listing.now_ns, file.waiting_since_ns));
      counts.failed += file.failed_runs > 0 ? 1 : 0;
      break;
    case WaitingFile::Verdict::skipped:
    case WaitingFile::Verdict::never_examined:
      ++counts.passed_over;
      break;
    }
  }
  return counts;
}

CheckStatus check_status(const QueueListing& listing, const CheckLimits& limits) {
  const auto [waiting, to_hold, passed_over, oldest, failed] = counts_of(listing);
  // Each part of the line with the state it calls for (ok: a count that is
  // no cause); the worst come first, in the order they are added.
  std::vector<std::pair<CheckState, std::string>> parts;
  auto first_of = [&parts](CheckState state, const std::vector<std::string>& notes) {
    if (!notes.empty()) {
      parts.emplace_back(
          state,
          notes.front() +
              (notes.size() > 1 ? " (and " + counted(notes.size() - 1, "more", "more") + ")" : ""));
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
  first_of(CheckState::critical, critical);
  if (listing.free_names == 0) {
    parts.emplace_back(CheckState::critical,
                       "no request name is free: --submit refuses every request until one is");
  } else if (listing.free_names < limits.free_names) {
    parts.emplace_back(CheckState::warning,
                       "only " +
                           counted(listing.free_names, "request name is", "request names are") +
                           " free for --submit");
  }
  const CheckState age_state = waiting > 0 && oldest >= limits.critical_age  ? CheckState::critical
                               : waiting > 0 && oldest >= limits.warning_age ? CheckState::warning
                                                                             : CheckState::ok;
  parts.emplace_back(age_state, waiting == 0 ? "no request waits"
                                             : counted(waiting, "request", "requests") +
                                                   " waiting, oldest " + age_text(oldest));
  if (failed > 0) {
    parts.emplace_back(CheckState::warning,
                       counted(failed, "request", "requests") +
                           (failed == 1 ? " that a run failed with" : " that runs failed with"));
  }
  if (to_hold > 0) {
    parts.emplace_back(CheckState::warning,
                       counted(to_hold, "to be held by the next run that meets it",
                               "to be held by the runs that meet them"));
  }
  if (!listing.held.empty()) {
    parts.emplace_back(CheckState::warning,
                       counted(listing.held.size(), "held", "held") + " in hold/");
  }
  if (passed_over > 0) {
    parts.emplace_back(CheckState::warning,
                       counted(passed_over, "file", "files") + " that every run passes over");
  }
  first_of(CheckState::warning, warning);
  std::stable_sort(parts.begin(), parts.end(), [](const auto& a, const auto& b) {
    return static_cast<int>(a.first) > static_cast<int>(b.first);
  });
  CheckState state = parts.front().first;
  std::string summary;
  for (const auto& [part_state, part] : parts) {
    summary += (summary.empty() ? "" : "; ") + part;
  }
  std::string performance =
      "waiting=" + std::to_string(waiting) + " oldest=" + std::to_string(oldest) + "s;" +
      std::to_string(limits.warning_age) + ";" + std::to_string(limits.critical_age) +
      " held=" + std::to_string(listing.held.size()) + " skipped=" + std::to_string(passed_over) +
      " queued=" + std::to_string(listing.queue_blocks) +
      " free=" + std::to_string(listing.free_names) + ";" + std::to_string(limits.free_names) +
      ":;1:";
  CheckStatus status;
  status.state = state;
  status.line =
      "ZORVIN " + std::string(state_word(state)) + " - " + summary + " | " + performance + "\n";
  return status;
}

} // namespace zorvin
