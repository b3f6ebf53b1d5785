#include "listing/queue_listing.h"

#include "base/civil_time.h"

#include <algorithm>
#include <cstdio>

namespace zorvin {

namespace {

// A JSON string of bytes: every byte outside printable ASCII is written
// \u00XX, so that a reader gets one character U+0000 to U+00FF for each
// byte (the bytes read as ISO 8859-1), whatever they are.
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

std::string json_bool(bool value) {
  return value ? "true" : "false";
}

std::string json_code(const std::string& code) {
  return code.empty() ? "null" : json_string(code);
}

// "NAME":"2026-12-24T22:11:19Z","NAME_epoch":1798150279
std::string json_time(std::string_view name, std::int64_t ns) {
  return json_string(name) + ":" + json_string(rfc3339_text(ns)) + "," +
         json_string(std::string(name) + "_epoch") + ":" + std::to_string(epoch_seconds(ns));
}

std::string_view verdict_words(WaitingFile::Verdict verdict) {
  switch (verdict) {
  case WaitingFile::Verdict::request:
    return "a run handles it";
  case WaitingFile::Verdict::hold:
    return "the run that meets it sets it aside in hold/";
  case WaitingFile::Verdict::skipped:
    return "a run opens it and passes it over: it stays";
  case WaitingFile::Verdict::never_examined:
    break;
  }
  return "no run opens it: it stays";
}

std::string json_request(const WaitingFile& file) {
  const RequestSummary& summary = file.summary;
  std::string answer = summary.to_list          ? "distribute"
                       : summary.language_error ? "language_error_reply"
                                                : "deliver";
  std::string blocks = "null";
  std::uint64_t recipients = summary.recipients;
  if (summary.to_list) {
    if (file.members) {
      blocks = std::to_string(*file.members + 1); // each member's copy and the report
      recipients = *file.members;
    }
  } else {
    blocks = std::to_string(summary.destinations.size());
    if (summary.language_error) {
      recipients = 1; // the sender, whom the reply answers
    }
  }
  std::string destinations;
  for (const Destination& destination : summary.destinations) {
    destinations += destinations.empty() ? "" : ",";
    destinations += "{\"kind\":" + json_string(destination.kind) +
                    ",\"address\":" + json_string(destination.address) + "}";
  }
  return "{\"service\":" + json_string(file.service->code) +
         ",\"service_text\":" + json_string(file.service->kind) +
         ",\"sender\":" + json_string(file.sender) + ",\"title\":" + json_string(summary.title) +
         ",\"language\":" + json_string(summary.language) + ",\"answer\":" + json_string(answer) +
         ",\"recipients\":" + std::to_string(recipients) + ",\"blocks\":" + blocks +
         ",\"members\":" + (file.members ? std::to_string(*file.members) : "null") +
         ",\"destinations\":[" + destinations + "]}";
}

std::string json_file(const QueueListing& listing, const WaitingFile& file) {
  return "{\"name\":" + json_string(file.name) + ",\"size\":" + std::to_string(file.size) + "," +
         json_time("arrived", file.mtime_ns) +
         ",\"age_seconds\":" + std::to_string(age_seconds(listing.now_ns, file.mtime_ns)) +
         ",\"id\":" + (file.id.empty() ? "null" : json_string(file.id)) + "," +
         json_time("waiting_since", file.waiting_since_ns) + ",\"waited_seconds\":" +
         std::to_string(age_seconds(listing.now_ns, file.waiting_since_ns)) +
         ",\"failed_runs\":" + std::to_string(file.failed_runs) +
         ",\"verdict\":" + json_string(verdict_code(file.verdict)) +
         ",\"verdict_text\":" + json_string(verdict_words(file.verdict)) +
         ",\"reason\":" + json_code(file.reason_code) +
         ",\"reason_text\":" + json_string(file.reason) + ",\"next\":" + json_bool(file.next) +
         ",\"request\":" + (file.service != nullptr ? json_request(file) : "null") + "}";
}

std::string json_held(const QueueListing& listing, const HeldFile& held, const std::string& id) {
  return "{\"name\":" + json_string(held.name) +
         ",\"id\":" + (id.empty() ? "null" : json_string(id)) +
         ",\"request\":" + (held.request.empty() ? "null" : json_string(held.request)) +
         ",\"size\":" + std::to_string(held.size) + "," + json_time("arrived", held.arrived_ns) +
         "," + json_time("held_at", held.held_ns) +
         ",\"held_seconds\":" + std::to_string(age_seconds(listing.now_ns, held.held_ns)) +
         ",\"reason\":" + json_string(held.reason.code) +
         ",\"reason_text\":" + json_string(held.reason.words) + "}";
}

template <typename Item, typename Format>
std::string json_array(const std::vector<Item>& items, const Format& format) {
  std::string out;
  for (const Item& item : items) {
    out += (out.empty() ? "" : ",") + format(item);
  }
  return "[" + out + "]";
}

} // namespace

std::string format_listing_json(const QueueListing& listing) {
  std::string next = "null";
  for (const WaitingFile& file : listing.files) {
    if (file.next) {
      next = json_string(file.name);
    }
  }
  std::string out =
      "{\"schema\":" + std::to_string(k_listing_schema) +
      ",\"directory\":" + json_string(listing.directory) + "," + json_time("time", listing.now_ns) +
      ",\"run_in_progress\":" + json_bool(listing.run_in_progress) + ",\"next\":" + next;
  out += ",\"submit_names\":" + std::to_string(listing.submit_names) +
         ",\"free_names\":" + std::to_string(listing.free_names) + "," +
         (listing.last_served_ns ? json_time("last_served", *listing.last_served_ns)
                                 : "\"last_served\":null,\"last_served_epoch\":null");
  out += ",\"files\":" + json_array(listing.files, [&](const WaitingFile& file) {
           return json_file(listing, file);
         });
  std::string held;
  for (std::size_t i = 0; i < listing.held.size(); ++i) {
    held += (held.empty() ? "" : ",") +
            json_held(listing, listing.held[i],
                      i < listing.held_ids.size() ? listing.held_ids[i] : std::string());
  }
  out += ",\"held\":[" + held + "]";
  out += ",\"queue\":{\"exists\":" + json_bool(listing.queue_exists) +
         ",\"size\":" + std::to_string(listing.queue_size) +
         ",\"blocks\":" + std::to_string(listing.queue_blocks) +
         ",\"whole\":" + json_bool(listing.queue_whole) + "}";
  for (const StandingFileView& view : listing.standing_files) {
    out += ",\"" + view.json_key + "\":{\"usable\":" + json_bool(view.usable) +
           ",\"problem\":" + (view.usable ? "null" : json_string(view.problem));
    for (const StandingFact& fact : view.facts) {
      out += ",\"" + fact.key +
             "\":" + (fact.number ? std::to_string(*fact.number) : json_string(fact.text));
    }
    out += "}";
  }
  out += ",\"notes\":" + json_array(listing.notes, [](const ListingNote& note) {
           return "{\"code\":" + json_string(note.code) +
                  ",\"severity\":" + json_string(severity_code(note.severity)) +
                  ",\"text\":" + json_string(note.text) + "}";
         });
  return out + "}\n";
}

} // namespace zorvin
