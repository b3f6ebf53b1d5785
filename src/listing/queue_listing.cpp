#include "listing/queue_listing.h"

#include "base/text_ops.h"
#include "channels/channel_roles.h"
#include "dos/command_interpreter.h"
#include "dos/dos_name.h"
#include "host/file_reads.h"
#include "run/intake.h"
#include "spool/hold.h"
#include "spool/names.h"
#include "spool/queue_format.h"
#include "spool/queue_journal.h"

#include <algorithm>
#include <cerrno>

namespace zorvin {

namespace {

// MAIL.IN's whole blocks, counted on its bytes.
void inspect_queue_file(RunContext& run, QueueListing& listing) {
  HostResult<DosFile> found = run.directory.find(std::string(k_queue_file));
  if (!found.ok()) {
    listing.notes.push_back("MAIL.IN cannot be looked at: " + host_reason(found.error));
    return;
  }
  if (found.value.refusal != 0) {
    listing.every_run_fails = true;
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
  HostResult<QueueShape> shape = scan_queue(run.host, file.value);
  run.host.close_file(file.value);
  if (!shape.ok()) {
    listing.notes.push_back("MAIL.IN cannot be read: " + host_reason(shape.error));
    return;
  }
  listing.queue_size = shape.value.length;
  listing.queue_blocks = shape.value.blocks;
  listing.queue_whole = shape.value.whole();
  if (!listing.queue_whole) {
    NotWhole why = why_not_whole(shape.value);
    listing.notes.push_back(why.what + "; " + why.remedy +
                            ": until then --collect hands nothing "
                            "over");
  }
}

// What the next run will do about a run's journal left open: the request
// that recovery holds, when it holds one.
std::string inspect_journal(RunContext& run, QueueListing& listing) {
  Recovery plan;
  try {
    plan = plan_recovery(run.host, run.directory);
  } catch (const RunFailure& failure) {
    listing.every_run_fails = true;
    listing.notes.push_back(failure_words(failure) + ": every run fails until it is mended");
    return {};
  }
  if (plan.done != Recovery::Done::nothing && listing.run_in_progress) {
    // Not interrupted: at work now, or paused.
    listing.notes.push_back("the run that holds the directory is queueing " + plan.request +
                            " now");
    return {};
  }
  switch (plan.done) {
  case Recovery::Done::nothing:
    break;
  case Recovery::Done::dropped:
    listing.notes.push_back("an interrupted run left a journal it never finished writing, "
                            "before it wrote to MAIL.IN: the next run drops it");
    break;
  case Recovery::Done::rolled_back:
    listing.notes.push_back("an interrupted run had begun to queue " + plan.request +
                            ": the next run first puts MAIL.IN back as it was, and the request "
                            "waits");
    break;
  case Recovery::Done::rolled_forward:
    listing.notes.push_back("an interrupted run had queued all of " + plan.request +
                            ": the next run finishes its removal first");
    break;
  case Recovery::Done::held:
    listing.notes.push_back(plan.note);
    return plan.request;
  case Recovery::Done::left_alone:
    listing.notes.push_back("MAIL.IN is not the file an interrupted run appended to: the next "
                            "run leaves it as it is");
    break;
  }
  return {};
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
      listing.every_run_fails = true;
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

// Whether a request that can never be sent can be held; the program's own
// files that stop every run.
void inspect_own_files(Host& host, QueueListing& listing) {
  int hold = host.check_subdirectory(std::string(k_hold_directory));
  if (hold != 0 && hold != ENOENT) {
    listing.hold_blocked = hold_failure_words(hold);
    listing.notes.push_back("a request that can never be sent cannot be held (" +
                            listing.hold_blocked + "): it goes behind the others instead");
  }
  HostResult<FileInfo> handover = host.entry_info(std::string(k_handover_file));
  if (handover.ok() && handover.value.kind != EntryKind::file) {
    listing.every_run_fails = true;
    listing.notes.push_back(std::string(k_handover_file) + " " +
                            host_reason(refusal_for(handover.value.kind)) +
                            ": every run and every hand-over fails until it is removed");
  } else if (handover.ok()) {
    listing.notes.push_back("an interrupted hand-over left its record " +
                            std::string(k_handover_file) +
                            ": the next run or --collect puts it right first");
  }
}

// What a run does with a listed file that it examines.
void examine(RunContext& run, ServiceTable services, const QueueListing& listing, WaitingFile& file,
             const std::string& dos_name) {
  // What a service's standing file says of its requests.
  auto standing = [&listing](const Service& service) -> const StandingFileView* {
    for (const StandingFileView& view : listing.standing_files) {
      if (view.name == service.standing_file) {
        return &view;
      }
    }
    return nullptr;
  };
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
      if (const StandingFileView* view = standing(*examined.service)) {
        file.audience = view->audience;
        file.reason = view->waits;
      }
    }
  } catch (const RunFailure& failure) {
    file.verdict = WaitingFile::Verdict::request;
    if (failure.number != k_illegal_function_call) {
      file.reason = "the run that opens it fails (" + failure_words(failure) +
                    ") and moves it behind the others";
    } else if (listing.hold_blocked.empty()) {
      file.reason = "holds a line of 32,767 bytes or more: the run that meets it sets it aside "
                    "in hold/";
    } else {
      file.reason = "holds a line of 32,767 bytes or more, and cannot be held (" +
                    listing.hold_blocked + "): each run that meets it moves it behind the others";
    }
  }
  files.abandon();
}

} // namespace

QueueListing list_queue(RunContext& run, ServiceTable services) {
  QueueListing listing;
  Host& host = run.host;
  listing.directory = host.directory_path();
  listing.now_ns = host.now_ns();
  // Only asked, and let go at once: a listing whose reader stalls must keep
  // no run waiting.
  int lock = host.try_run_lock(std::string(k_lock_file));
  host.release_run_lock();
  listing.run_in_progress = lock == EWOULDBLOCK;
  if (!refusal_text(lock).empty()) {
    listing.every_run_fails = true;
    listing.notes.push_back(".zorvin.lock " + host_reason(lock) + ": every run is refused");
  }
  inspect_own_files(host, listing);
  const std::string held_first = inspect_journal(run, listing);
  for (const Service& service : services) {
    if (service.inspect != nullptr) {
      StandingFileView view = service.inspect(run);
      listing.notes.insert(listing.notes.end(), view.notes.begin(), view.notes.end());
      listing.standing_files.push_back(std::move(view));
    }
  }

  std::optional<std::vector<ListedFile>> listed =
      listed_files(host, run.directory, canonical_request_pattern());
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
    if (file.name == held_first) {
      file.reason = "held by the next run before anything else (see the notes)";
    } else if (file.verdict == WaitingFile::Verdict::request && !next_found &&
               !listing.every_run_fails) {
      file.next = next_found = true;
    }
    listing.files.push_back(std::move(file));
  }

  // Files that look like requests but that no listing ever names: all but
  // the plain files whose 8.3 names match the pattern, listed above.
  const DosPattern requests(canonical_request_pattern());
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
        file.reason = "outside the request pattern " + std::string(k_request_pattern);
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
  if (listing.every_run_fails) {
    for (WaitingFile& file : listing.files) {
      file.next = false; // no run gets as far as a request
    }
  }
  return listing;
}

} // namespace zorvin
