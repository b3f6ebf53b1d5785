#include "listing/queue_listing.h"

#include "channels/channel_roles.h"
#include "base/civil_time.h"
#include "dos/command_interpreter.h"
#include "dos/dos_name.h"
#include "run/intake.h"
#include "run/outbound_queue.h"
#include "spool/queue_journal.h"
#include "base/text_ops.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>

namespace zorvin {

namespace {

constexpr std::string_view k_block_end = "\r\n/EX\r\n";

// A host name that looks like a request's, whether or not a run would ever
// see it: a character, "_SERV", anything, ".IN", in any letter case.
bool looks_like_a_request(std::string_view host_name) {
  std::string name = upper_case(host_name);
  return name.size() >= 9 && name.substr(1, 5) == "_SERV" && name.ends_with(".IN");
}

// MAIL.IN's whole blocks, counted on its bytes.
void inspect_queue_file(RunContext& run, QueueListing& listing) {
  HostResult<DosFile> found = run.directory.find(std::string(k_queue_file));
  if (!found.ok()) {
    listing.notes.push_back("MAIL.IN cannot be looked at: " + host_reason(found.error));
    return;
  }
  if (found.value.refusal != 0) {
    listing.notes.push_back("MAIL.IN " + host_reason(found.value.refusal) +
                            ": every request fails until it is removed");
    return;
  }
  if (!found.value.host_name) {
    return;
  }
  HostResult<int> file = run.host.open_file(*found.value.host_name, HostOpen::read);
  if (!file.ok()) {
    listing.notes.push_back("MAIL.IN cannot be read: " + host_reason(file.error));
    return;
  }
  listing.queue_exists = true;
  std::string carry = "\r\n"; // the file's start counts as a line start
  std::string buffer(128 * 1024, '\0');
  std::string last;
  for (;;) {
    HostResult<std::size_t> got = run.host.read_file(file.value, buffer.data(), buffer.size());
    if (!got.ok() || got.value == 0) {
      break;
    }
    listing.queue_size += got.value;
    std::string text = carry + buffer.substr(0, got.value);
    for (std::size_t at = text.find(k_block_end); at != std::string::npos;
         at = text.find(k_block_end, at + 1)) {
      ++listing.queue_blocks;
    }
    carry = text.substr(text.size() - std::min<std::size_t>(text.size(), k_block_end.size() - 1));
    last = text.substr(text.size() - std::min<std::size_t>(text.size(), k_block_end.size()));
  }
  run.host.close_file(file.value);
  listing.queue_whole = listing.queue_size == 0 || last == k_block_end;
  if (!listing.queue_whole) {
    listing.notes.push_back("MAIL.IN does not end with a whole block (a Ctrl-Z tail, or bytes "
                            "written by something else): the next run appends at a Ctrl-Z in "
                            "its last 128 bytes, else at its end");
  }
}

// What the next run will do about an interrupted run's journal.
void inspect_journal(RunContext& run, QueueListing& listing) {
  HostResult<int> file = run.host.open_file(std::string(k_journal_name), HostOpen::read);
  if (file.error == ENOENT) {
    return;
  }
  if (!file.ok()) {
    listing.notes.push_back(".zorvin.journal cannot be read (" + host_reason(file.error) +
                            "): every run fails until it is removed");
    return;
  }
  std::string bytes;
  char buffer[4096];
  for (HostResult<std::size_t> got = run.host.read_file(file.value, buffer, sizeof buffer);
       got.ok() && got.value > 0 && bytes.size() < 65536;
       got = run.host.read_file(file.value, buffer, sizeof buffer)) {
    bytes.append(buffer, got.value);
  }
  run.host.close_file(file.value);
  std::optional<JournalRecord> record = parse_journal(bytes);
  if (!record) {
    listing.notes.push_back("an interrupted run left a journal it never finished writing: the "
                            "next run drops it, and MAIL.IN is as it was");
  } else if (record->committed) {
    listing.notes.push_back("an interrupted run had queued all of " + record->request.name +
                            ": the next run removes that request first");
  } else {
    listing.notes.push_back("an interrupted run had begun to queue " + record->request.name +
                            ": the next run first puts MAIL.IN back as it was, and the request "
                            "waits");
  }
}

// Files a run leaves behind, and entries that stop every run.
void inspect_left_overs(RunContext& run, QueueListing& listing) {
  std::vector<std::string> left;
  for (std::string_view name :
       {k_destination_file, k_message_file, k_composed_file, k_listing_file, k_candidate_file}) {
    HostResult<DosFile> found = run.directory.find(std::string(name));
    if (!found.ok()) {
      continue;
    }
    if (found.value.refusal != 0) {
      listing.notes.push_back(std::string(name) + " " + host_reason(found.value.refusal) +
                              ": every run fails until it is removed");
    } else if (found.value.host_name) {
      left.push_back(std::string(name));
    }
  }
  if (!left.empty()) {
    std::string names;
    for (const std::string& name : left) {
      names += (names.empty() ? "" : ", ") + name;
    }
    listing.notes.push_back("left over by the last run, and cleared by the next: " + names);
  }
  if (run.host.environment("COMSPEC")) {
    listing.notes.push_back("COMSPEC is set: runs take their listing from that interpreter, "
                            "which may order the files otherwise");
  }
}

// What a run does with a listed file that it examines.
void examine(RunContext& run, ServiceTable services, const QueueListing& listing, WaitingFile& file,
             const std::string& dos_name) {
  TextFiles& files = run.files;
  try {
    files.open(dos_name, k_request_channel, Mode::input);
    Examined examined = examine_request(run, services);
    if (examined.service == nullptr) {
      file.verdict = WaitingFile::Verdict::skipped;
      file.reason = examined.reason;
    } else {
      file.verdict = WaitingFile::Verdict::request;
      file.service = std::string(examined.service->kind);
      file.sender = sender_of(examined.first_line);
      file.summary = examined.service->describe(run);
      if (file.summary.to_list && !listing.list_usable) {
        file.reason = "fails until ZORVIN.TXT is mended, then waits behind the others";
      }
    }
  } catch (const RunFailure& failure) {
    file.verdict = WaitingFile::Verdict::request;
    file.reason = failure.number == k_illegal_function_call
                      ? "holds a line of 32,767 bytes or more: the run that meets it sets it "
                        "aside in hold/"
                      : "the run that opens it fails (" + failure_words(failure) +
                            ") and moves it behind the others";
  }
  files.abandon();
}

} // namespace

QueueListing list_queue(RunContext& run, ServiceTable services) {
  QueueListing listing;
  Host& host = run.host;
  listing.directory = host.directory_path();
  listing.now_ns = host.now_ns();
  int lock = host.try_run_lock();
  listing.run_in_progress = lock == EWOULDBLOCK;
  if (!refusal_text(lock).empty()) {
    listing.notes.push_back(".zorvin.lock " + host_reason(lock) + ": every run is refused");
  }
  inspect_journal(run, listing);
  for (const Service& service : services) {
    if (service.inspect != nullptr) {
      service.inspect(run, listing);
    }
  }

  std::optional<std::vector<ListedFile>> listed =
      listed_files(host, run.directory, std::string(k_request_pattern));
  if (!listed) {
    listing.notes.push_back("the directory cannot be read");
    listed.emplace();
  }
  bool next_found = false;
  for (const ListedFile& entry : *listed) {
    WaitingFile file;
    file.name = entry.host_name;
    file.size = entry.size;
    file.mtime_ns = entry.mtime_ns;
    std::string candidate = entry.dos_name.substr(0, entry.dos_name.find('.'));
    HostResult<DosFile> shown = run.directory.find(entry.dos_name);
    if (shown.ok() && shown.value.host_name && *shown.value.host_name != entry.host_name) {
      file.reason = "hidden by " + *shown.value.host_name + ", which runs read in its place";
    } else if (!names_a_request(candidate)) {
      file.reason = "only names beginning with D or W are requests";
    } else {
      examine(run, services, listing, file, entry.dos_name);
    }
    if (file.verdict == WaitingFile::Verdict::request && !next_found) {
      file.next = next_found = true;
    }
    listing.files.push_back(std::move(file));
  }

  // Files that look like requests but that no listing ever names: all but
  // the plain files whose 8.3 names match the pattern, listed above.
  const DosPattern requests(k_request_pattern);
  std::vector<std::pair<std::string, EntryKind>> unlisted;
  if (host.list_directory([&](const std::string& name, EntryKind kind) {
        if (!looks_like_a_request(name)) {
          return;
        }
        std::string dos_name = upper_case(name);
        if (kind != EntryKind::file || !is_dos_name(dos_name) || !requests.matches(dos_name)) {
          unlisted.emplace_back(name, kind);
        }
      }) == 0) {
    std::sort(unlisted.begin(), unlisted.end());
    for (const auto& [name, kind] : unlisted) {
      WaitingFile file;
      file.name = name;
      if (kind != EntryKind::file) {
        file.reason = host_reason(refusal_for(kind)) + ", not a plain file";
      } else if (!is_dos_name(upper_case(name))) {
        file.reason = "not an 8.3 name: the directory listing never names it";
      } else {
        file.reason = "outside the request pattern ?_serv??.IN";
      }
      if (HostResult<FileInfo> info = host.entry_info(name); info.ok()) {
        file.size = info.value.size;
        file.mtime_ns = info.value.mtime_ns;
      }
      listing.files.push_back(std::move(file));
    }
  }
  inspect_queue_file(run, listing);
  inspect_left_overs(run, listing);
  return listing;
}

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

std::string what_a_run_does(const QueueListing& listing, const WaitingFile& file) {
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
    text += listing.list_usable ? ", to the " + std::to_string(listing.list_members) + " members"
                                : ", to the list";
  } else {
    text += ", " + std::to_string(summary.recipients) +
            (summary.recipients == 1 ? " recipient" : " recipients");
  }
  if (!file.reason.empty()) {
    text += ": " + file.reason;
  }
  return text;
}

std::string stamp(std::int64_t ns) {
  CivilTime t = civil_time(ns);
  char text[40];
  std::snprintf(text, sizeof text, "%04lld-%02d-%02d %02d:%02d:%02d UTC",
                static_cast<long long>(t.year), t.month, t.day, t.hour, t.minute, t.second);
  return text;
}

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

std::string format_listing(const QueueListing& listing) {
  std::string text = "zorvin queue in " + listing.directory + " at " + stamp(listing.now_ns) + "\n";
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
              what_a_run_does(listing, file) + "\n";
    }
    text += "(> marks the request the next run handles)\n";
  }
  text += "\nMAIL.IN: ";
  text += listing.queue_exists ? std::to_string(listing.queue_size) + " bytes, " +
                                     std::to_string(listing.queue_blocks) + " whole blocks\n"
                               : "none\n";
  text += "ZORVIN.TXT: ";
  text += listing.list_usable ? "language " + listing.list_language + ", " +
                                    std::to_string(listing.list_members) + " members\n"
                              : "not usable (see below)\n";
  if (!listing.notes.empty()) {
    text += "\nNotes:\n";
    for (const std::string& note : listing.notes) {
      text += "  " + note + "\n";
    }
  }
  return text;
}

std::string format_listing_json(const QueueListing& listing) {
  std::string out = "{\"directory\":" + json_string(listing.directory) +
                    ",\"time\":" + json_string(stamp(listing.now_ns)) +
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
  out += ",\"list\":{\"usable\":" + std::string(listing.list_usable ? "true" : "false") +
         ",\"language\":" + json_string(listing.list_language) +
         ",\"members\":" + std::to_string(listing.list_members) + "}";
  std::string notes;
  for (const std::string& note : listing.notes) {
    notes += (notes.empty() ? "" : ",") + json_string(note);
  }
  return out + ",\"notes\":[" + notes + "]}\n";
}

} // namespace zorvin
