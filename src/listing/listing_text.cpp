#include "listing/queue_listing.h"

#include "base/civil_time.h"

#include <algorithm>

namespace zorvin {

namespace {

std::string age_of(std::int64_t seconds) {
  if (seconds < 0) {
    seconds = 0;
  }
  struct Unit {
    std::int64_t size;
    const char* name;
  };
  constexpr Unit k_units[] = {{86400, "d"}, {3600, "h"}, {60, "m"}, {1, "s"}};
  for (std::size_t i = 0; i < std::size(k_units); ++i) {
    if (seconds >= k_units[i].size || i + 1 == std::size(k_units)) {
      std::string text = std::to_string(seconds / k_units[i].size) + k_units[i].name;
      std::int64_t rest = seconds % k_units[i].size;
      if (i + 1 < std::size(k_units) && rest >= k_units[i + 1].size) {
        text += std::to_string(rest / k_units[i + 1].size) + k_units[i + 1].name;
      }
      return text;
    }
  }
  return "0s";
}

std::string what_a_run_does(const WaitingFile& file) {
  switch (file.verdict) {
  case WaitingFile::Verdict::never_examined:
    return "never examined: " + file.reason;
  case WaitingFile::Verdict::skipped:
    return "skipped: " + file.reason;
  case WaitingFile::Verdict::request:
    break;
  }
  if (file.service.empty()) {
    return file.reason;
  }
  const RequestSummary& summary = file.summary;
  if (summary.language_error) {
    return "language error reply to " + file.sender;
  }
  std::string text = file.service + " from " + file.sender + ", \"" + summary.title + "\"";
  if (summary.to_list) {
    text += ", to " + (file.audience.empty() ? std::string("the list") : file.audience);
  } else {
    text += ", " + std::to_string(summary.recipients) +
            (summary.recipients == 1 ? " recipient" : " recipients");
  }
  if (!file.reason.empty()) {
    text += ": " + file.reason;
  }
  return text;
}

} // namespace

std::string format_listing(const QueueListing& listing) {
  std::string text =
      "zorvin queue in " + listing.directory + " at " + utc_text(listing.now_ns) + "\n";
  if (listing.run_in_progress) {
    text += "A run holds the directory now: what follows may change under it.\n";
  }
  if (listing.files.empty()) {
    text += "No request waits.\n";
  } else {
    std::size_t width = 4;
    for (const WaitingFile& file : listing.files) {
      width = std::max(width, file.name.size());
    }
    auto column = [](std::string cell, std::size_t size) {
      cell.resize(std::max(size, cell.size()), ' ');
      return cell;
    };
    text += "\n  " + column("FILE", width) + "        SIZE  " + column("AGE", 8) +
            "  WHAT A RUN DOES\n";
    for (const WaitingFile& file : listing.files) {
      std::string size = std::to_string(file.size);
      text += std::string(file.next ? "> " : "  ") + column(file.name, width) + "  " +
              std::string(size.size() < 10 ? 10 - size.size() : 0, ' ') + size + "  " +
              column(age_of((listing.now_ns - file.mtime_ns) / 1'000'000'000), 8) + "  " +
              what_a_run_does(file) + "\n";
    }
    text += "(> marks the request the next run handles)\n";
  }
  text += "\nMAIL.IN: ";
  text += listing.queue_exists ? std::to_string(listing.queue_size) + " bytes, " +
                                     std::to_string(listing.queue_blocks) + " whole blocks\n"
                               : "none\n";
  for (const StandingFileView& view : listing.standing_files) {
    text += view.name + ": " + (view.usable ? view.summary : "not usable (see below)") + "\n";
  }
  if (!listing.notes.empty()) {
    text += "\nNotes:\n";
    for (const std::string& note : listing.notes) {
      text += "  " + note + "\n";
    }
  }
  return text;
}

} // namespace zorvin
