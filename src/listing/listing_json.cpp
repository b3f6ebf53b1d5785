#include "listing/queue_listing.h"

#include "base/civil_time.h"

#include <algorithm>
#include <cstdio>

namespace zorvin {

namespace {

std::string json_string(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
    case '"':
      out += "\\\"";
      break;
    case '\\':
      out += "\\\\";
      break;
    case '\n':
      out += "\\n";
      break;
    case '\r':
      out += "\\r";
      break;
    case '\t':
      out += "\\t";
      break;
    default:
      if (c < 0x20 || c >= 0x7F) {
        char escaped[8];
        std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
        out += escaped;
      } else {
        out += static_cast<char>(c);
      }
    }
  }
  return out + "\"";
}

const char* verdict_name(WaitingFile::Verdict verdict) {
  switch (verdict) {
  case WaitingFile::Verdict::request:
    return "request";
  case WaitingFile::Verdict::skipped:
    return "skipped";
  case WaitingFile::Verdict::never_examined:
    break;
  }
  return "never examined";
}

} // namespace

std::string format_listing_json(const QueueListing& listing) {
  std::string out = "{\"directory\":" + json_string(listing.directory) +
                    ",\"time\":" + json_string(utc_text(listing.now_ns)) +
                    ",\"run_in_progress\":" + (listing.run_in_progress ? "true" : "false") +
                    ",\"next\":";
  std::string next = "null";
  std::string files;
  for (const WaitingFile& file : listing.files) {
    if (file.next) {
      next = json_string(file.name);
    }
    files += files.empty() ? "" : ",";
    files += "{\"name\":" + json_string(file.name) + ",\"size\":" + std::to_string(file.size) +
             ",\"age_seconds\":" +
             std::to_string(
                 std::max<std::int64_t>(0, (listing.now_ns - file.mtime_ns) / 1'000'000'000)) +
             ",\"verdict\":" + json_string(verdict_name(file.verdict)) +
             ",\"reason\":" + json_string(file.reason);
    if (!file.service.empty()) {
      const RequestSummary& summary = file.summary;
      files += ",\"service\":" + json_string(file.service) +
               ",\"sender\":" + json_string(file.sender) +
               ",\"title\":" + json_string(summary.title) +
               ",\"language_error\":" + (summary.language_error ? "true" : "false") +
               ",\"to_list\":" + (summary.to_list ? "true" : "false") +
               ",\"recipients\":" + std::to_string(summary.recipients);
    }
    files += std::string(",\"next\":") + (file.next ? "true" : "false") + "}";
  }
  out += next + ",\"files\":[" + files + "]";
  out += ",\"queue\":{\"exists\":" + std::string(listing.queue_exists ? "true" : "false") +
         ",\"size\":" + std::to_string(listing.queue_size) +
         ",\"blocks\":" + std::to_string(listing.queue_blocks) +
         ",\"whole\":" + (listing.queue_whole ? "true" : "false") + "}";
  for (const StandingFileView& view : listing.standing_files) {
    out += ",\"" + view.json_key + "\":{\"usable\":" + (view.usable ? "true" : "false");
    for (const StandingFact& fact : view.facts) {
      out += ",\"" + fact.key +
             "\":" + (fact.number ? std::to_string(*fact.number) : json_string(fact.text));
    }
    out += "}";
  }
  std::string notes;
  for (const std::string& note : listing.notes) {
    notes += (notes.empty() ? "" : ",") + json_string(note);
  }
  return out + ",\"notes\":[" + notes + "]}\n";
}

} // namespace zorvin
