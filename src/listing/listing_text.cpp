#include "listing/queue_listing.h"

#include "base/civil_time.h"
#include "report/safe_text.h"

#include <algorithm>

namespace zorvin {

namespace {} // namespace

std::string age_text(std::int64_t seconds) {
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

namespace {

std::string age_of(std::int64_t seconds) {
  return age_text(seconds);
}

// An id's column: ten characters.
constexpr std::size_t k_id_width = 10;

// "; 2 runs failed with it", after what a run does.
std::string failed_words(const WaitingFile& file) {
  if (file.failed_runs == 0) {
    return {};
  }
  return file.failed_runs == 1 ? "; a run failed with it"
                               : "; " + std::to_string(file.failed_runs) + " runs failed with it";
}

// What the service makes of a request, in a few words.
std::string request_words(const WaitingFile& file) {
  const RequestSummary& summary = file.summary;
  if (summary.language_error) {
    return "language error reply to " + safe_text(file.sender);
  }
  std::string text = std::string(file.service->kind) + " from " + safe_text(file.sender) + ", \"" +
                     safe_text(summary.title) + "\"";
  if (summary.to_list) {
    return text + ", to " + (file.audience.empty() ? std::string("the list") : file.audience);
  }
  return text + ", " + std::to_string(summary.recipients) +
         (summary.recipients == 1 ? " recipient" : " recipients");
}

std::string what_a_run_does(const WaitingFile& file) {
  switch (file.verdict) {
  case WaitingFile::Verdict::never_examined:
    return "never examined: " + file.reason;
  case WaitingFile::Verdict::skipped:
    return "skipped: " + file.reason;
  case WaitingFile::Verdict::hold:
    return "set aside in hold/: " + file.reason +
           (file.service != nullptr ? " (" + request_words(file) + ")" : "");
  case WaitingFile::Verdict::request:
    break;
  }
  if (file.service == nullptr) {
    return file.reason;
  }
  return request_words(file) + (file.reason.empty() ? "" : ": " + file.reason);
}

std::string column(std::string cell, std::size_t size) {
  cell.resize(std::max(size, cell.size()), ' ');
  return cell;
}

std::string right(const std::string& cell, std::size_t size) {
  return std::string(cell.size() < size ? size - cell.size() : 0, ' ') + cell;
}

std::string held_section(const QueueListing& listing) {
  std::size_t name_width = 7;
  std::size_t request_width = 7;
  for (const HeldFile& held : listing.held) {
    name_width = std::max(name_width, safe_text(held.name).size());
    request_width = std::max(request_width, safe_text(held.request).size());
  }
  std::string text = "\nHeld in hold/ (zorvin --release NAME puts one back):\n  " +
                     column("HELD AS", name_width) + "  " + column("REQUEST", request_width) +
                     "  " + column("ID", k_id_width) + "        SIZE  " + column("HELD FOR", 8) +
                     "  WHY\n";
  for (std::size_t i = 0; i < listing.held.size(); ++i) {
    const HeldFile& held = listing.held[i];
    const std::string id = i < listing.held_ids.size() ? listing.held_ids[i] : std::string();
    text += "  " + column(safe_text(held.name), name_width) + "  " +
            column(held.request.empty() ? "?" : safe_text(held.request), request_width) + "  " +
            column(id.empty() ? "-" : id, k_id_width) + "  " +
            right(std::to_string(held.size), 10) + "  " +
            column(age_of(age_seconds(listing.now_ns, held.held_ns)), 8) + "  " +
            safe_text(held.reason.words) + "\n";
  }
  return text;
}

} // namespace

std::string format_listing(const QueueListing& listing) {
  std::string text =
      "zorvin queue in " + safe_text(listing.directory) + " at " + utc_text(listing.now_ns) + "\n";
  if (listing.run_in_progress) {
    text += "A run holds the directory now: what follows may change under it.\n";
  }
  if (listing.files.empty()) {
    text += "No request waits.\n";
  } else {
    std::size_t width = 4;
    for (const WaitingFile& file : listing.files) {
      width = std::max(width, safe_text(file.name).size());
    }
    text += "\n  " + column("FILE", width) + "  " + column("ID", k_id_width) + "        SIZE  " +
            column("AGE", 8) + "  WHAT A RUN DOES\n";
    bool marked = false;
    bool none_yet = false;
    for (const WaitingFile& file : listing.files) {
      marked = marked || file.next;
      const bool a_request = file.verdict == WaitingFile::Verdict::request ||
                             file.verdict == WaitingFile::Verdict::hold;
      none_yet = none_yet || (a_request && file.id.empty());
      text += std::string(file.next ? "> " : "  ") + column(safe_text(file.name), width) + "  " +
              column(!file.id.empty() ? file.id
                     : a_request      ? "none yet"
                                      : "-",
                     k_id_width) +
              "  " + right(std::to_string(file.size), 10) + "  " +
              column(age_of(age_seconds(listing.now_ns, file.waiting_since_ns)), 8) + "  " +
              what_a_run_does(file) + failed_words(file) + "\n";
    }
    if (marked) {
      text += "(> marks the request the next run handles)\n";
    }
    if (none_yet) {
      text += "(none yet: no run has taken the request yet, and the first that does gives it "
              "its id)\n";
    }
  }
  if (!listing.held.empty()) {
    text += held_section(listing);
  }
  text += "\nMAIL.IN: ";
  text += listing.queue_exists ? std::to_string(listing.queue_size) + " bytes, " +
                                     std::to_string(listing.queue_blocks) + " whole blocks\n"
                               : "none\n";
  for (const StandingFileView& view : listing.standing_files) {
    bool told =
        std::any_of(listing.notes.begin(), listing.notes.end(), [&](const ListingNote& note) {
          return !view.notes.empty() && note.code == view.notes.front().code;
        });
    text += view.name + ": " +
            (view.usable ? view.summary
             : told      ? "not usable (see below)"
                         : view.problem + "; no waiting request needs it") +
            "\n";
  }
  if (!listing.notes.empty()) {
    text += "\nNotes:\n";
    for (const ListingNote& note : listing.notes) {
      text += "  " + note.text + "\n";
    }
  }
  return text;
}

} // namespace zorvin
