#include "commit/recovery.h"

#include "base/text_ops.h"
#include "commit/journal_record.h"
#include "commit/recorded_queue.h"
#include "dos/text_end.h"
#include "host/file_reads.h"
#include "report/console.h"
#include "spool/fate.h"
#include "spool/hold.h"
#include "spool/names.h"
#include "spool/queue_format.h"

#include <cerrno>
#include <vector>

namespace zorvin {

namespace {

// What recovery found, and what it is to do about it.
struct Plan {
  enum class Act {
    nothing,      // no open record
    close,        // nothing to change: the record is closed
    drop,         // no whole record (the first, torn): the journal removed
    remove_sent,  // the request was committed: its private name goes
    put_back,     // another file took the private name's place: back under its name
    roll_back,    // MAIL.IN back to the recorded length
    hold,         // cannot tell: the requests are held
    finish_batch, // a batch of several had committed: its served requests go
  };
  Act act = Act::nothing;
  Recovery recovery;
  JournalRecord record;
  bool damaged = false;        // the record's lines, of a place not whole
  std::string queue_host_name; // MAIL.IN's, when it is there
  std::string why;             // for hold: why recovery cannot tell
  std::vector<std::size_t> to_hold;
};

// MAIL.IN as it stands.
struct QueueNow {
  std::optional<std::string> host_name;
  FileInfo info;
};

QueueNow queue_now(Host& host, DosDirectory& directory, const Location& where) {
  const std::string queue_name(k_queue_file);
  QueueNow now;
  DosFile found = value_or_raise(directory.find(queue_name), where, queue_name);
  if (!found.host_name) {
    return now;
  }
  now.info = value_or_raise(host.entry_info(k_here, *found.host_name), where, queue_name);
  now.host_name = found.host_name;
  return now;
}

// The entry under name, when it is a plain file.
std::optional<FileInfo> plain_entry(Host& host, const std::string& name, const Location& where) {
  std::optional<FileInfo> info = present_or_raise(host.entry_info(k_here, name), where, name);
  if (!info || info->kind != EntryKind::file) {
    return std::nullopt;
  }
  return info;
}

// The members still in their place as the intake read them.
std::vector<std::size_t> members_waiting(Host& host, const JournalRecord& record,
                                         const Location& where) {
  std::vector<std::size_t> waiting;
  for (std::size_t i = 0; i < record.members.size(); ++i) {
    std::optional<FileInfo> entry = plain_entry(host, record.members[i].name, where);
    if (entry && same_request(*entry, record.members[i])) {
      waiting.push_back(i);
    }
  }
  return waiting;
}

// Whether MAIL.IN is the file the record names, as it stood then up to
// where the batch began to write.
bool queue_is_recorded(Host& host, const QueueNow& now, const QueueBefore& before,
                       const Location& where) {
  if (!now.host_name || now.info.inode != before.inode) {
    return false;
  }
  if (before.created || before.check.empty()) {
    return before.created || now.info.size >= before.length;
  }
  if (now.info.size < before.length) {
    return false;
  }
  HostFile file =
      value_or_raise(host.open_file(k_here, *now.host_name, FileOpen::read), where, k_queue_file);
  return value_or_raise(queue_check(host, file, before.append_at), where, k_queue_file) ==
         before.check;
}

// Whether what stands in MAIL.IN from where the run began to write is whole
// blocks: all that a run that committed leaves there.
bool run_blocks_are_whole(Host& host, const QueueNow& now, const QueueBefore& before,
                          const Location& where) {
  const std::uint64_t from = before.created ? 0 : before.append_at;
  if (now.info.size <= from) {
    return true;
  }
  HostFile file =
      value_or_raise(host.open_file(k_here, *now.host_name, FileOpen::read), where, k_queue_file);
  QueueScanner scanner;
  for (std::uint64_t at = from; at < now.info.size;) {
    std::string got = value_or_raise(read_at(host, file, at, 128 * 1024), where, k_queue_file);
    if (got.empty()) {
      break;
    }
    scanner.feed(got);
    at += got.size();
  }
  return scanner.shape().whole() && scanner.shape().whole_end == scanner.shape().length;
}

// A place newer than the current record holds no whole record. Cut short
// while it was written, it was never flushed and its batch never wrote to
// MAIL.IN: passed over (act nothing). Damaged since, after its batch began
// to write (MAIL.IN, as its lines name it, has grown past the length they
// record), the members still waiting are held: which of them have blocks
// there cannot be told.
Plan plan_damaged(Host& host, DosDirectory& directory, const JournalRecord& lines,
                  const Location& where) {
  Plan plan;
  if (lines.queue.untouched || lines.members.empty()) {
    return plan;
  }
  QueueNow now = queue_now(host, directory, where);
  const bool grown =
      now.host_name && now.info.inode == lines.queue.inode && now.info.size > lines.queue.length;
  std::vector<std::size_t> waiting =
      grown ? members_waiting(host, lines, where) : std::vector<std::size_t>{};
  if (!waiting.empty()) {
    plan.act = Plan::Act::hold;
    plan.damaged = true;
    plan.record = lines;
    plan.to_hold = waiting;
    plan.recovery.done = Recovery::Done::held;
    plan.recovery.request = lines.members[waiting[0]].name;
    plan.why = "its journal is damaged and MAIL.IN has grown past the length it records";
  }
  return plan;
}

// An open record of a batch of several: committed all together by its commit
// record, or not at all.
Plan plan_open_batch(Host& host, DosDirectory& directory, const JournalRecord& record,
                     const Location& where) {
  Plan plan;
  plan.record = record;
  plan.recovery.request = record.members[0].name;
  plan.act = Plan::Act::close;
  if (record.served) {
    plan.act = Plan::Act::finish_batch;
    plan.recovery.done = Recovery::Done::rolled_forward;
    plan.recovery.request = record.members[record.served->front()].name;
    return plan;
  }
  plan.recovery.done = Recovery::Done::rolled_back;
  if (record.queue.untouched) {
    return plan;
  }
  QueueNow now = queue_now(host, directory, where);
  plan.queue_host_name = now.host_name.value_or("");
  if (queue_is_recorded(host, now, record.queue, where)) {
    plan.act = Plan::Act::roll_back;
    return plan;
  }
  // Every request the batch could have served is held: which of them have
  // blocks in the MAIL.IN that took the recorded one's place cannot be told.
  plan.to_hold = members_waiting(host, record, where);
  if (plan.to_hold.empty()) {
    plan.recovery.done = Recovery::Done::left_alone;
    plan.recovery.note =
        console_line("MAIL.IN is not the file an interrupted run appended to: left as it is");
    return plan;
  }
  plan.act = Plan::Act::hold;
  plan.recovery.done = Recovery::Done::held;
  plan.recovery.request = record.members[plan.to_hold[0]].name;
  plan.why = "MAIL.IN is not the file it was writing";
  return plan;
}

Plan plan_open(Host& host, DosDirectory& directory, const JournalRecord& record,
               const Location& where) {
  if (record.members.size() > 1) {
    return plan_open_batch(host, directory, record, where);
  }
  Plan plan;
  plan.record = record;
  plan.to_hold = {0};
  const FileInfo& member = record.members[0];
  plan.recovery.request = member.name;
  std::optional<FileInfo> request = plain_entry(host, member.name, where);
  const bool waiting = request && same_request(*request, member);
  // Another file under the private name while the request stands in its
  // place was there before the run: the move never came.
  std::optional<FileInfo> sent = plain_entry(host, sent_name(record, 0), where);
  if (sent && (same_identity(*sent, member) || !waiting)) {
    // The move came after MAIL.IN was flushed: committed.
    plan.recovery.done = Recovery::Done::rolled_forward;
    plan.act = same_identity(*sent, member) ? Plan::Act::remove_sent : Plan::Act::put_back;
    return plan;
  }
  plan.act = Plan::Act::close;
  if (record.queue.untouched) {
    plan.recovery.done = Recovery::Done::nothing;
    return plan;
  }
  QueueNow now = queue_now(host, directory, where);
  plan.queue_host_name = now.host_name.value_or("");
  const bool recorded = queue_is_recorded(host, now, record.queue, where);
  if (waiting) {
    if (recorded) {
      plan.act = Plan::Act::roll_back;
      plan.recovery.done = Recovery::Done::rolled_back;
    } else {
      plan.act = Plan::Act::hold;
      plan.recovery.done = Recovery::Done::held;
      plan.why = "MAIL.IN is not the file it was writing";
    }
    return plan;
  }
  // The request is gone: committed, with the record left open by a power
  // cut, or taken away before the run got that far. Whole blocks are what a
  // committed run leaves; anything else is put back.
  if (!recorded) {
    plan.recovery.done = Recovery::Done::left_alone;
    plan.recovery.note =
        console_line("MAIL.IN is not the file an interrupted run appended to: left as it is");
  } else if (run_blocks_are_whole(host, now, record.queue, where)) {
    plan.recovery.done = Recovery::Done::rolled_forward;
  } else {
    plan.act = Plan::Act::roll_back;
    plan.recovery.done = Recovery::Done::rolled_back;
  }
  return plan;
}

Plan make_plan(Host& host, DosDirectory& directory, const Location& where) {
  HostResult<SmallFile> bytes =
      read_small_file(host, k_here, std::string(k_journal_file), k_largest_journal);
  if (bytes.error == ENOENT) {
    return {};
  }
  value_or_raise(bytes, where, k_journal_file);
  JournalPlaces places = read_places(bytes.value.bytes);
  if (places.newer_damaged) {
    if (Plan plan = plan_damaged(host, directory, *places.newer_damaged, where);
        plan.act != Plan::Act::nothing) {
      return plan;
    }
  }
  const std::optional<JournalRecord>& record = places.current;
  if (!record) {
    if (bytes.value.bytes.empty() && !bytes.value.too_large) {
      return {}; // made by a run cut short before it wrote a record
    }
    // The first record, never flushed: its batch never wrote to MAIL.IN.
    Plan plan;
    plan.act = Plan::Act::drop;
    plan.recovery.done = Recovery::Done::dropped;
    return plan;
  }
  if (record->done) {
    return {};
  }
  return plan_open(host, directory, *record, where);
}

// Writes the record's state word over, closing it. Not flushed: a record
// left open by a power cut is looked at again, and found finished.
void close_record(Host& host, const JournalRecord& record) {
  HostResult<HostFile> journal =
      host.open_file(k_here, std::string(k_journal_file), FileOpen::update);
  if (!journal.ok()) {
    return;
  }
  write_at(host, journal.value, state_word_at(record), k_state_done_word);
  journal.value.close();
}

void sync_or_raise(Host& host, const std::string& name, const Location& where) {
  value_or_raise(host.sync_directory(k_here), where, name);
}

void roll_back_recorded(Host& host, DosDirectory& directory, const Plan& plan,
                        const Location& where) {
  const std::string queue_name(k_queue_file);
  HostFile queue = value_or_raise(host.open_file(k_here, plan.queue_host_name, FileOpen::update),
                                  where, queue_name);
  HostStatus done;
  if (plan.record.queue.created) {
    HostResult<HostFile> journal =
        host.open_file(k_here, std::string(k_journal_file), FileOpen::update);
    done.error = journal.error;
    if (journal.ok()) {
      done = undo_created_queue(host, directory, queue, plan.queue_host_name, journal.value,
                                state_word_at(plan.record));
      journal.value.close();
    }
  } else {
    done = restore_queue(host, queue, plan.record.queue);
  }
  queue.close();
  value_or_raise(done, where, queue_name);
}

std::string hold_in_doubt(Host& host, DosDirectory& directory, const Plan& plan,
                          const Location& where) {
  std::string notes;
  for (std::size_t index : plan.to_hold) {
    const FileInfo& member = plan.record.members[index];
    RequestFacts facts;
    facts.request = member.name;
    facts.taken = true;
    facts.in_doubt = true;
    facts.doubt = plan.why;
    HostResult<std::string> held =
        hold_request(host, member.name, member.mtime_ns, decide_fate(facts).reason);
    facts.hold_failed = !held.ok();
    if (decide_fate(facts).stops_every_run) {
      // Served again it might be sent twice: every run stops here until it
      // can be held.
      raise_failure(failure_for_errno(held.error), where,
                    std::string(k_hold_directory) + "/" + member.name, held.error);
    }
    directory.removed(member.name);
    notes += console_line("an interrupted run may have queued " + member.name + " already (" +
                          plan.why + "): it is held as " + std::string(k_hold_directory) + "/" +
                          held.value + ", not sent again");
  }
  return notes;
}

// The served requests of a batch that had committed: each moved to its
// private name (unless it has it already), checked and removed; a file that
// took a request's name goes back under it.
std::string finish_batch(Host& host, DosDirectory& directory, const Plan& plan,
                         const Location& where) {
  std::string notes;
  for (std::size_t index : *plan.record.served) {
    const FileInfo& member = plan.record.members[index];
    const std::string sent = sent_name(plan.record, index);
    std::optional<FileInfo> moved = plain_entry(host, sent, where);
    if (!moved) {
      std::optional<FileInfo> request = plain_entry(host, member.name, where);
      if (!request || !same_request(*request, member)) {
        continue; // removed already
      }
      value_or_raise(host.rename_file(k_here, member.name, k_here, sent), where, member.name);
      directory.removed(member.name);
      moved = plain_entry(host, sent, where);
    }
    if (!moved) {
      continue;
    }
    if (same_identity(*moved, member)) {
      value_or_raise(host.remove_file(k_here, sent), where, member.name);
    } else if (HostStatus back = host.rename_file(k_here, sent, k_here, member.name); !back.ok()) {
      notes += console_line("another file took " + member.name +
                            "'s name while it was committed: it waits under " + sent + " (" +
                            host_reason(back.error) + ")");
    } else {
      directory.created(upper_case(member.name), member.name);
    }
  }
  sync_or_raise(host, std::string(k_journal_file), where);
  return notes;
}

} // namespace

std::optional<std::vector<std::string>> private_names_in_use(Host& host) {
  HostResult<SmallFile> bytes =
      read_small_file(host, k_here, std::string(k_journal_file), k_largest_journal);
  if (!bytes.ok()) {
    return bytes.error == ENOENT ? std::optional(std::vector<std::string>{}) : std::nullopt;
  }
  std::vector<std::string> names;
  if (std::optional<JournalRecord> record = current_record(bytes.value.bytes);
      record && !record->done) {
    for (std::size_t member = 0; member < record->members.size(); ++member) {
      names.push_back(sent_name(*record, member));
    }
  }
  return names;
}

Recovery plan_recovery(Host& host, DosDirectory& directory, Location where) {
  Plan plan = make_plan(host, directory, where);
  if (plan.act == Plan::Act::hold) {
    plan.recovery.note = "an interrupted run may have queued " + plan.recovery.request +
                         " already (" + plan.why + "): the next run holds it";
  }
  return plan.recovery;
}

Recovery recover_interrupted_run(Host& host, DosDirectory& directory, Location where) {
  Plan plan = make_plan(host, directory, where);
  const std::string sent = sent_name(plan.record, 0);
  switch (plan.act) {
  case Plan::Act::nothing:
    return plan.recovery;
  case Plan::Act::close:
    break;
  case Plan::Act::drop:
    value_or_raise(host.remove_file(k_here, std::string(k_journal_file)), where, k_journal_file);
    sync_or_raise(host, std::string(k_journal_file), where);
    return plan.recovery;
  case Plan::Act::remove_sent:
    value_or_raise(host.remove_file(k_here, sent), where, plan.recovery.request);
    sync_or_raise(host, plan.recovery.request, where);
    break;
  case Plan::Act::put_back: {
    const FileInfo& member = plan.record.members[0];
    if (HostStatus back = host.rename_file(k_here, sent, k_here, member.name); !back.ok()) {
      plan.recovery.note = console_line("another file took " + member.name +
                                        "'s name while it was committed: it waits under " + sent +
                                        " (" + host_reason(back.error) + ")");
      return plan.recovery; // the record stays open: tried again by the next run
    }
    directory.created(upper_case(member.name), member.name);
    sync_or_raise(host, member.name, where);
    break;
  }
  case Plan::Act::roll_back:
    roll_back_recorded(host, directory, plan, where);
    break;
  case Plan::Act::finish_batch:
    plan.recovery.note = finish_batch(host, directory, plan, where);
    if (!plan.recovery.note.empty()) {
      return plan.recovery; // the record stays open: tried again by the next run
    }
    break;
  case Plan::Act::hold:
    plan.recovery.note = hold_in_doubt(host, directory, plan, where);
    if (plan.damaged) {
      value_or_raise(host.remove_file(k_here, std::string(k_journal_file)), where, k_journal_file);
      sync_or_raise(host, std::string(k_journal_file), where);
      return plan.recovery;
    }
    break;
  }
  close_record(host, plan.record);
  return plan.recovery;
}

} // namespace zorvin
