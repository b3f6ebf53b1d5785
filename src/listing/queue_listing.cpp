/*
 * Looks over the directory and predicts what the next run will do with each file, gathering it all
 * in one QueueListing for the text, JSON, status and metrics forms. list_queue sets the order, and
 * later steps read what earlier ones stored: run_in_progress before the journal, hold_blocked and
 * the standing files before any request is examined, the held files before last_served. Many steps
 * can set every_run_fails, so its effect on the next mark is settled at the very end.
 */
#include "listing/queue_listing.h"

#include "base/civil_time.h"
#include "base/text_ops.h"
#include "channels/channel_roles.h"
#include "commit/recovery.h"
#include "dos/command_interpreter.h"
#include "dos/dos_name.h"
#include "host/file_reads.h"
#include "report/console.h"
#include "report/safe_text.h"
#include "run/intake.h"
#include "spool/fate.h"
#include "spool/hold.h"
#include "spool/names.h"
#include "spool/queue_format.h"
#include "spool/request_ids.h"
#include "spool/run_lock.h"

#include <algorithm>
#include <cerrno>

namespace zorvin {

namespace {

// MAIL.IN under a second name: a hand-over's move cut short between its two
// halves (the next run or --collect finishes it), or a link someone made,
// which every run and hand-over refuses.
void inspect_queue_links(Host& host, const HostFile& queue, QueueListing& listing) {
  HostResult<FileInfo> info = host.file_info(queue);
  // One link is the normal state. If the file cannot be asked, nothing is said of its links.
  if (!info.ok() || info.value.links <= 1) {
    return;
  }
  const std::string links = std::to_string(info.value.links);
  // The hand-over record tells the two cases apart. With it, the second name is taken for half of
  // a move that will be finished, so this is a warning and runs are not counted as failing.
  if (host.entry_info(k_here, std::string(k_handover_file)).ok()) {
    listing.notes.push_back({"queue_moved_halfway", Severity::warning,
                             "MAIL.IN has " + links +
                                 " links: an interrupted hand-over moved it and its old name "
                                 "stands too; the next run or --collect finishes the move"});
    return;
  }
  listing.every_run_fails = true;
  listing.notes.push_back({"queue_linked", Severity::critical,
                           "MAIL.IN has " + links +
                               " links, so another name holds its blocks too: every run and "
                               "--collect refuse it until the other names are removed"});
}

// MAIL.IN's whole blocks, counted on its bytes.
void inspect_queue_file(RunContext& run, QueueListing& listing) {
  // The lookup can end in four ways: an error, a name that is not a plain file, no file, or a host
  // name to open. Only the second sets every_run_fails here; the first may say nothing about the
  // file itself.
  HostResult<DosFile> found = run.directory.find(std::string(k_queue_file));
  if (!found.ok()) {
    listing.notes.push_back({"queue_unreadable", Severity::critical,
                             "MAIL.IN cannot be looked at: " + host_reason(found.error)});
    return;
  }
  if (found.value.refusal != 0) {
    listing.every_run_fails = true;
    listing.notes.push_back({"queue_not_plain_file", Severity::critical,
                             "MAIL.IN " + host_reason(found.value.refusal) +
                                 ": every request fails until it is removed"});
    return;
  }
  // No MAIL.IN is no trouble: no note is made, and queue_exists keeps its starting value.
  if (!found.value.host_name) {
    return;
  }
  HostResult<HostFile> file = run.host.open_file(k_here, *found.value.host_name, FileOpen::read);
  if (!file.ok()) {
    listing.notes.push_back({"queue_unreadable", Severity::critical,
                             "MAIL.IN cannot be read: " + host_reason(file.error)});
    return;
  }
  // Set before the scan, so a file that opens but cannot be scanned still shows as there, with a
  // note beside it.
  listing.queue_exists = true;
  inspect_queue_links(run.host, file.value, listing);
  HostResult<QueueShape> shape = scan_queue(run.host, file.value);
  // Closed before the result is looked at, so the return on a failed scan leaves no handle open.
  file.value.close();
  if (!shape.ok()) {
    listing.notes.push_back({"queue_unreadable", Severity::critical,
                             "MAIL.IN cannot be read: " + host_reason(shape.error)});
    return;
  }
  listing.queue_size = shape.value.length;
  listing.queue_blocks = shape.value.blocks;
  listing.queue_whole = shape.value.whole();
  // The whole blocks stay counted even so; the warning is about the rest of the file, and the
  // words for it come from why_not_whole.
  if (!listing.queue_whole) {
    NotWhole why = why_not_whole(shape.value);
    listing.notes.push_back(
        {"queue_not_whole", Severity::warning,
         why.what + "; " + why.remedy + ": until then --collect hands nothing over"});
  }
}

// What the next run will do about a run's journal left open: the request
// that recovery holds, when it holds one.
std::string inspect_journal(RunContext& run, QueueListing& listing) {
  // Returns the name of a request only when recovery would hold it, and an empty string otherwise.
  // list_queue compares the name with each file it lists.
  Recovery plan;
  try {
    // A failure to plan becomes a note here, so the rest of the listing is still made.
    plan = plan_recovery(run.host, run.directory);
  } catch (const RunFailure& failure) {
    listing.every_run_fails = true;
    listing.notes.push_back({"journal_unreadable", Severity::critical,
                             failure_words(failure) + ": every run fails until it is mended"});
    return {};
  }
  // While another run holds the directory, an open journal is taken as that run's own work.
  // Nothing is then predicted from it, which is why run_in_progress must be set before this is
  // called.
  if (plan.done != Recovery::Done::nothing && listing.run_in_progress) {
    // Not interrupted: at work now, or paused.
    listing.notes.push_back(
        {"run_queueing_now", Severity::info,
         "the run that holds the directory is queueing " + safe_text(plan.request) + " now"});
    return {};
  }
  switch (plan.done) {
  case Recovery::Done::nothing:
    break;
  case Recovery::Done::dropped:
    listing.notes.push_back({"journal_torn", Severity::info,
                             "an interrupted run left a journal it never finished writing, "
                             "before it wrote to MAIL.IN: the next run drops it"});
    break;
  case Recovery::Done::rolled_back:
    listing.notes.push_back({"recovery_puts_queue_back", Severity::info,
                             "an interrupted run had begun to queue " + safe_text(plan.request) +
                                 ": the next run first puts MAIL.IN back as it was, and the "
                                 "request waits"});
    break;
  case Recovery::Done::rolled_forward:
    listing.notes.push_back({"recovery_finishes_removal", Severity::info,
                             "an interrupted run had queued all of " + safe_text(plan.request) +
                                 ": the next run finishes its removal first"});
    break;
  case Recovery::Done::held:
    // The one case that names a request: list_queue gives that file the verdict hold, whatever its
    // examination said.
    listing.notes.push_back({"recovery_holds", Severity::warning, safe_text(plan.note)});
    return plan.request;
  case Recovery::Done::left_alone:
    listing.notes.push_back({"recovery_leaves_queue", Severity::warning,
                             "MAIL.IN is not the file an interrupted run appended to: the next "
                             "run leaves it as it is"});
    break;
  }
  return {};
}

// When a run last served a request, as the journal tells it (see
// QueueListing::last_served_ns): a closed record, and a request it names
// that is no longer the file under its name, nor one held.
std::optional<std::int64_t> last_served(Host& host, const QueueListing& listing) {
  HostResult<SmallFile> bytes =
      read_small_file(host, k_here, std::string(k_journal_file), k_largest_journal);
  // The journal's modification time is the time returned, so it is of use only together with a
  // record that can be read.
  HostResult<FileInfo> journal = host.entry_info(k_here, std::string(k_journal_file));
  if (!bytes.ok() || !journal.ok()) {
    return std::nullopt;
  }
  std::optional<JournalRecord> record = parse_journal(bytes.value.bytes);
  // A record not yet closed does not settle whether its requests were served, so no time is given.
  if (!record || !record->done) {
    return std::nullopt;
  }
  auto stays = [&](const FileInfo& member) {
    HostResult<FileInfo> there = host.entry_info(k_here, member.name);
    // Device and inode are compared as well as the name, since a new file may have come under the
    // old name. The same pair finds the member among the held files, where its name may differ.
    bool waits =
        there.ok() && there.value.device == member.device && there.value.inode == member.inode;
    return waits ||
           std::any_of(listing.held.begin(), listing.held.end(), [&](const HeldFile& held) {
             return held.device == member.device && held.inode == member.inode;
           });
  };
  // The record's own list of served requests decides when it has one, even an empty one. Without
  // it, one member that neither waits nor is held is enough: of two members, one still waiting and
  // one gone, the answer is the journal's time.
  bool served = record->served
                    ? !record->served->empty()
                    : std::any_of(record->members.begin(), record->members.end(),
                                  [&](const FileInfo& member) { return !stays(member); });
  return served ? std::optional<std::int64_t>(journal.value.mtime_ns) : std::nullopt;
}

// The code of the hold recovery makes of a request in doubt.
std::string in_doubt_code() {
  // Asks decide_fate for the code and does not spell it out, so the listing shows the code that
  // the hold itself gets.
  RequestFacts facts;
  facts.taken = true;
  facts.in_doubt = true;
  return decide_fate(facts).reason.code;
}

// Files a run leaves behind, and entries that stop every run.
void inspect_left_overs(RunContext& run, QueueListing& listing) {
  std::vector<std::string> left;
  for (std::string_view name :
       {k_destination_file, k_message_file, k_composed_file, k_listing_file, k_candidate_file}) {
    // A name that cannot be looked up is passed over without a note.
    HostResult<DosFile> found = run.directory.find(std::string(name));
    if (!found.ok()) {
      continue;
    }
    // A plain file left here is harmless to the next run and is named in one note with the others
    // below; anything else under the name stops every run and gets its own note.
    if (found.value.refusal != 0) {
      listing.every_run_fails = true;
      listing.notes.push_back({"work_file_not_plain_file", Severity::critical,
                               std::string(name) + " " + host_reason(found.value.refusal) +
                                   ": every run fails until it is removed"});
    } else if (found.value.host_name) {
      left.push_back(std::string(name));
    }
  }
  if (!left.empty()) {
    std::string names;
    for (const std::string& name : left) {
      names += (names.empty() ? "" : ", ") + name;
    }
    listing.notes.push_back({"work_files_left", Severity::info,
                             "left over by the last run, and cleared by the next: " + names});
  }
  // Only whether the variable is set matters here; its value is not shown.
  if (run.host.environment("COMSPEC")) {
    listing.notes.push_back({"comspec_set", Severity::info,
                             "COMSPEC is set: runs take their listing from that interpreter, "
                             "which may order the files otherwise"});
  }
}

// Whether a request that can never be sent can be held; the program's own
// files that stop every run.
void inspect_own_files(Host& host, QueueListing& listing) {
  // A hold directory that does not exist is no obstacle, so ENOENT is let pass. Any other error
  // fills hold_blocked, which keeps inspect_held from noting the trouble twice and makes
  // predict_failure count on a hold that fails.
  HostStatus hold = check_hold_directory(host);
  if (!hold.ok() && hold.error != ENOENT) {
    listing.hold_blocked = hold_failure_words(hold.error);
    listing.notes.push_back({"hold_blocked", Severity::warning,
                             "a request that can never be sent cannot be held (" +
                                 listing.hold_blocked + "): it goes behind the others instead"});
  }
  // The kind of the entry decides: a plain file is the trace of a hand-over cut short, which the
  // next run puts right, while anything else under the name stops runs and hand-overs alike.
  HostResult<FileInfo> handover = host.entry_info(k_here, std::string(k_handover_file));
  if (handover.ok() && handover.value.kind != EntryKind::file) {
    listing.every_run_fails = true;
    listing.notes.push_back({"handover_record_not_plain_file", Severity::critical,
                             std::string(k_handover_file) + " " +
                                 host_reason(refusal_for(handover.value.kind)) +
                                 ": every run and every hand-over fails until it is removed"});
  } else if (handover.ok()) {
    listing.notes.push_back({"handover_interrupted", Severity::info,
                             "an interrupted hand-over left its record " +
                                 std::string(k_handover_file) +
                                 ": the next run or --collect puts it right first"});
  }
}

// Entries under names like the commit's private ones that no journal record
// accounts for.
void inspect_private_names(Host& host, std::vector<std::string> names, QueueListing& listing) {
  // Returning here spares a look at the journal in the usual case of no such names.
  if (names.empty()) {
    return;
  }
  std::optional<std::vector<std::string>> in_use = private_names_in_use(host);
  if (!in_use) {
    return; // the journal cannot be read: its own note says so
  }
  // The directory may give the names in any order; sorting keeps the notes the same from one
  // listing to the next. The list was taken by value, so the caller's stays as it was.
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    if (std::find(in_use->begin(), in_use->end(), name) == in_use->end()) {
      listing.notes.push_back({"private_name_unaccounted", Severity::warning,
                               safe_text(name) +
                                   " is a name like those of the commit's, but no journal "
                                   "record accounts for it: no run sends what it holds; remove "
                                   "it once you know what it is"});
    }
  }
}

// What the hold directory holds.
void inspect_held(Host& host, QueueListing& listing) {
  HeldFiles held = list_held(host);
  // ENOENT means nothing has been held yet. When hold_blocked is set, inspect_own_files has
  // already told of the trouble.
  if (held.error != 0 && held.error != ENOENT && listing.hold_blocked.empty()) {
    listing.notes.push_back({"hold_unreadable", Severity::warning,
                             "the hold directory cannot be read: " + host_reason(held.error)});
  }
  // Whatever list_held did return is kept, even with an error.
  listing.held = std::move(held.files);
}

// The pointer leads into listing.standing_files, so it holds only while that list does not change;
// list_queue fills the list before it examines a file. Null means that no view bears the name of
// the service's standing file.
const StandingFileView* standing_view(const QueueListing& listing, const Service& service) {
  for (const StandingFileView& view : listing.standing_files) {
    if (view.name == service.standing_file) {
      return &view;
    }
  }
  return nullptr;
}

// What becomes of a request whose run fails on it, as the run that meets it
// will decide: a hold is predicted to fail while the hold directory is
// blocked.
void predict_failure(const QueueListing& listing, WaitingFile& file, const std::string& dos_name,
                     const RunFailure& failure) {
  // Sets out the facts as the failing run would have them and lets decide_fate choose, so that the
  // rule is kept in one place.
  RequestFacts facts;
  facts.request = dos_name;
  facts.taken = true;
  facts.failure = failure;
  facts.hold_failed = !listing.hold_blocked.empty();
  FateDecision fate = decide_fate(facts);
  // Stands for the two cases below in which the request stays in the spool; only a hold changes
  // it.
  file.verdict = WaitingFile::Verdict::request;
  if (fate.fate == Fate::held) {
    file.verdict = WaitingFile::Verdict::hold;
    file.reason_code = fate.reason.code;
    file.reason = fate.reason.words;
  } else if (!fate.retry_helps) {
    // The failure is one that another try does not mend, and the hold it calls for is expected to
    // fail, so the text gives hold_blocked as the obstacle.
    file.reason_code = "cannot_be_held";
    file.reason = "holds a line of 32,767 bytes or more, and cannot be held (" +
                  listing.hold_blocked + "): each run that meets it moves it behind the others";
  } else {
    // Another run may succeed, so the request keeps its verdict and the failure is told as its
    // reason.
    file.reason_code = "run_fails";
    file.reason = "the run that opens it fails (" + failure_words(failure) +
                  ") and moves it behind the others";
  }
}

// What a run does with a listed file that it examines.
void examine(RunContext& run, ServiceTable services, const QueueListing& listing, WaitingFile& file,
             const std::string& dos_name) {
  // Examines the file through the same channel, files and state of the RunContext for each file in
  // turn, so nothing of one may be left for the next.
  TextFiles& files = run.files;
  try {
    files.open(dos_name, k_request_channel, Mode::input);
    Examined examined = examine_request(run, services);
    // No service means the file is not a request a run would act on; the code and the words for
    // that come from examine_request.
    if (examined.service == nullptr) {
      file.verdict = WaitingFile::Verdict::skipped;
      file.reason_code = examined.code;
      file.reason = examined.reason;
    } else {
      file.verdict = WaitingFile::Verdict::request;
      // Stored before describe is called: if describe throws, the file still has its service, and
      // the listing can say what kind of request failed.
      file.service = examined.service;
      file.sender = sender_of(examined.first_line);
      // describe is given the run and not the file, so the sender has to be in the run's state
      // before the call.
      run.state.sender = file.sender;
      examined.service->describe(run, file.summary);
      // The view was made once by list_queue, so the standing file is not read again for each
      // request.
      if (const StandingFileView* view = standing_view(listing, *examined.service)) {
        file.audience = view->audience;
        if (view->usable) {
          // A list message goes out in the list's language.
          for (const StandingFact& fact : view->facts) {
            if (fact.key == "members") {
              // The number may be absent; members then stays empty, and the JSON form writes null
              // for it.
              file.members = fact.number;
            } else if (fact.key == "language" && file.summary.to_list) {
              file.summary.language = fact.text;
            }
          }
        } else {
          // The verdict stays request: the trouble is with the standing file, and the reason tells
          // what that means for the request.
          file.reason_code = "standing_file_unusable";
          file.reason = view->waits;
        }
      }
    }
  } catch (const RunFailure& failure) {
    predict_failure(listing, file, dos_name, failure);
  }
  // Reached after success and after a RunFailure alike. Without it the request channel would still
  // be in use at the next open, and the sender of this file would pass to the next one.
  files.abandon();
  run.state = RunState{};
}

// The service is tested for null before it is followed, as a request that failed early has none. A
// request to be held counts here as well.
bool waits_for(const WaitingFile& file, const StandingFileView& view) {
  return (file.verdict == WaitingFile::Verdict::request ||
          file.verdict == WaitingFile::Verdict::hold) &&
         file.service != nullptr && file.service->standing_file == view.name;
}

} // namespace

// These words go out as values in the JSON form, so changing one changes what its readers have to
// match.
std::string_view verdict_code(WaitingFile::Verdict verdict) {
  switch (verdict) {
  case WaitingFile::Verdict::request:
    return "request";
  case WaitingFile::Verdict::hold:
    return "hold";
  case WaitingFile::Verdict::skipped:
    return "skipped";
  case WaitingFile::Verdict::never_examined:
    break;
  }
  return "never_examined";
}

// critical is what falls out of the switch, so a value outside the enumeration would be shown as
// the gravest.
std::string_view severity_code(Severity severity) {
  switch (severity) {
  case Severity::info:
    return "info";
  case Severity::warning:
    return "warning";
  case Severity::critical:
    break;
  }
  return "critical";
}

// Both times are turned into epoch seconds before the subtraction, so an age equals the difference
// of the epoch figures in the JSON form. A time in the future, as after a clock was set back,
// gives 0.
std::int64_t age_seconds(std::int64_t now_ns, std::int64_t then_ns) {
  return std::max<std::int64_t>(0, epoch_seconds(now_ns) - epoch_seconds(then_ns));
}

QueueListing list_queue(RunContext& run, ServiceTable services) {
  QueueListing listing;
  Host& host = run.host;
  listing.directory = host.directory_path();
  // Read once, so that all ages in the listing are measured from the same moment.
  listing.now_ns = host.now_ns();
  // Only asked, and let go at once: a listing whose reader stalls must keep
  // no run waiting.
  HostStatus lock = test_run_lock(host);
  // EWOULDBLOCK means that someone else holds the lock. An error with a refusal text means that
  // the lock's name is not a plain file, which stops runs altogether.
  listing.run_in_progress = lock.error == EWOULDBLOCK;
  if (!refusal_text(lock.error).empty()) {
    listing.every_run_fails = true;
    listing.notes.push_back({"lock_not_plain_file", Severity::critical,
                             ".zorvin.lock " + host_reason(lock.error) + ": every run is refused"});
  }
  // Comes before inspect_held and the examinations, since both read the hold_blocked it may set.
  inspect_own_files(host, listing);
  inspect_held(host, listing);
  const std::string held_first = inspect_journal(run, listing);
  for (const Service& service : services) {
    // A service without a standing file to look at has no inspect function.
    if (service.inspect != nullptr) {
      listing.standing_files.push_back(service.inspect(run));
    }
  }

  HostResult<std::vector<ListedFile>> listed =
      listed_files(host, run.directory, canonical_request_pattern());
  if (!listed.ok()) {
    listing.every_run_fails = true;
    listing.notes.push_back(
        {"directory_unreadable", Severity::critical, "the directory cannot be read"});
  }
  bool next_found = false;
  const IdRecord ids = read_id_record(host);
  // One entry is added for each held file, an empty one when no record knows it, so that an index
  // means the same file in both lists.
  for (const HeldFile& held : listing.held) {
    const RequestRecord* known = find_request(ids, identity_of(held));
    listing.held_ids.push_back(known ? known->id : std::string());
  }
  for (const ListedFile& entry : listed.value) {
    WaitingFile file;
    file.name = entry.host_name;
    file.size = entry.size;
    file.mtime_ns = entry.mtime_ns;
    file.waiting_since_ns = entry.mtime_ns;
    // The recorded arrival replaces the modification time set above, which serves only for a file
    // that no run has given an id.
    if (const RequestRecord* known = find_request(ids, entry.info)) {
      file.id = known->id;
      file.waiting_since_ns = known->arrived_ns;
      file.failed_runs = known->failures;
    }
    // The part before the first dot: "D123.TXT" gives "D123". Without a dot, find returns npos and
    // substr takes the whole name.
    std::string candidate = entry.dos_name.substr(0, entry.dos_name.find('.'));
    HostResult<DosFile> shown = run.directory.find(entry.dos_name);
    // Several host names can stand for one DOS name, and a run reads the one that find gives. A
    // file under another spelling is therefore never opened.
    if (shown.ok() && shown.value.host_name && *shown.value.host_name != entry.host_name) {
      file.reason_code = "hidden_by_other_spelling";
      file.reason =
          "hidden by " + safe_text(*shown.value.host_name) + ", which runs read in its place";
    } else if (!names_a_request(candidate)) {
      file.reason_code = "not_d_or_w";
      file.reason = "only names beginning with D or W are requests";
    } else {
      examine(run, services, listing, file, entry.dos_name);
    }
    // Comes after the examination in order to override it. The file is not marked next and
    // next_found is left alone, so the mark goes to the first other request.
    if (file.name == held_first) {
      file.verdict = WaitingFile::Verdict::hold;
      file.reason_code = in_doubt_code();
      file.reason = "an interrupted run may have queued it already: the next run holds it "
                    "before anything else (see the notes)";
    } else if ((file.verdict == WaitingFile::Verdict::request ||
                file.verdict == WaitingFile::Verdict::hold) &&
               !next_found && !listing.every_run_fails) {
      // The first file in listing order that a run would serve or hold gets the mark, and
      // next_found keeps it from being given twice.
      file.next = next_found = true;
    }
    listing.files.push_back(std::move(file));
  }

  // Files that look like requests but that no listing ever names: all but
  // the plain files whose 8.3 names match the pattern, listed above.
  std::vector<std::pair<std::string, NeverListed>> unlisted;
  std::vector<std::string> drop_offs;
  std::vector<std::string> private_names;
  // One pass over the directory sorts the names into three lists. They do not shut each other out:
  // a name with one of the prefixes still goes on to the test for looking like a request.
  if (host.list_directory(k_here,
                          [&](const std::string& name, EntryKind kind) {
                            if (name.starts_with(k_submit_prefix)) {
                              drop_offs.push_back(name);
                            }
                            if (name.starts_with(k_sent_prefix)) {
                              private_names.push_back(name);
                            }
                            if (!looks_like_a_request(name)) {
                              return;
                            }
                            if (std::optional<NeverListed> why = never_listed(name, kind)) {
                              unlisted.emplace_back(name, std::move(*why));
                            }
                          })
          .ok()) {
    // The directory's own order is not fixed, so the names are sorted. These files follow the
    // listed ones and are added after the loop that gives the next mark, so none of them can get
    // it.
    std::sort(unlisted.begin(), unlisted.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& [name, why] : unlisted) {
      WaitingFile file;
      file.name = name;
      file.reason_code = std::move(why.code);
      file.reason = std::move(why.words);
      // The entry may have gone since the directory was read; the file is then listed without its
      // size and times.
      if (HostResult<FileInfo> info = host.entry_info(k_here, name); info.ok()) {
        file.size = info.value.size;
        file.mtime_ns = info.value.mtime_ns;
        file.waiting_since_ns = info.value.mtime_ns;
      }
      listing.files.push_back(std::move(file));
    }
  }
  std::sort(drop_offs.begin(), drop_offs.end());
  for (const std::string& name : drop_offs) {
    listing.notes.push_back({"submit_unfinished", Severity::info,
                             safe_text(name) + " is a drop-off (--submit) not yet in place, or one "
                                               "cut short: no run reads it; remove it once no "
                                               "--submit is at work"});
  }
  inspect_private_names(host, private_names, listing);
  // A standing file's troubles matter only to the requests that read it.
  for (const StandingFileView& view : listing.standing_files) {
    // The files must all be in the listing by now, since one request that reads the standing file
    // is enough to bring its notes in.
    if (std::any_of(listing.files.begin(), listing.files.end(),
                    [&](const WaitingFile& file) { return waits_for(file, view); })) {
      for (const StandingNote& note : view.notes) {
        // Only the first note of an unusable file is critical, and the comparison of addresses
        // picks out that very note. An unusable file with three notes gives one critical and two
        // warnings; a usable one gives warnings only.
        bool stops = !view.usable && &note == &view.notes.front();
        listing.notes.push_back(
            {note.code, stops ? Severity::critical : Severity::warning, note.text});
      }
    }
  }
  for (const std::string& name : submit_names()) {
    ++listing.submit_names;
    HostResult<bool> free = request_name_free(run.directory, name);
    // A name that could not be checked counts as not free, so the figure errs on the low side.
    listing.free_names += free.ok() && free.value ? 1 : 0;
  }
  // Needs listing.held to be filled, because a member found in hold was not served.
  listing.last_served_ns = last_served(host, listing);
  inspect_queue_file(run, listing);
  inspect_left_overs(run, listing);
  // Has to come last: inspect_queue_file and inspect_left_overs can set every_run_fails after a
  // file was marked next in the loop above.
  if (listing.every_run_fails) {
    for (WaitingFile& file : listing.files) {
      file.next = false; // no run gets as far as a request
    }
  }
  return listing;
}

} // namespace zorvin
