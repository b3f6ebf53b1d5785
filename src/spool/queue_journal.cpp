#include "spool/queue_journal.h"

#include "base/record_text.h"
#include "base/text_ops.h"
#include "dos/text_end.h"
#include "host/file_reads.h"
#include "report/console.h"
#include "spool/fate.h"
#include "spool/hold.h"
#include "spool/queue_format.h"

#include <algorithm>
#include <cerrno>
#include <vector>

namespace zorvin {

namespace {

constexpr std::string_view k_magic = "zorvin journal 2";
constexpr std::string_view k_commit_magic = "zorvin commit 2";
// The record's last line; its word is written over in place once the record
// is closed.
constexpr std::string_view k_state_open = "state open\n";
constexpr std::string_view k_state_done = "state done\n";
constexpr std::string_view k_done_word = "done";

std::string member_line(const FileInfo& member) {
  return "member " + std::to_string(member.device) + " " + std::to_string(member.inode) + " " +
         std::to_string(member.size) + " " + std::to_string(member.mtime_ns) + " " +
         std::to_string(member.ctime_ns) + " " + hex_of(member.name) + "\n";
}

std::string queue_line(const QueueBefore& queue) {
  if (queue.untouched) {
    return "queue untouched\n";
  }
  if (queue.created) {
    return "queue created " + std::to_string(queue.device) + " " + std::to_string(queue.inode) +
           "\n";
  }
  return "queue " + std::to_string(queue.device) + " " + std::to_string(queue.inode) + " " +
         std::to_string(queue.length) + " " + std::to_string(queue.append_at) + " " +
         hex_of(queue.tail) + "\n";
}

bool parse_member(std::string_view line, FileInfo& member) {
  std::vector<std::string_view> w = words_of(line);
  if (w.size() != 7 || w[0] != "member" || !parse_number(w[1], member.device) ||
      !parse_number(w[2], member.inode) || !parse_number(w[3], member.size) ||
      !parse_number(w[4], member.mtime_ns) || !parse_number(w[5], member.ctime_ns)) {
    return false;
  }
  std::optional<std::string> name = bytes_of_hex(w[6]);
  if (!name || name->empty()) {
    return false;
  }
  member.name = *name;
  return true;
}

bool parse_queue(std::string_view line, QueueBefore& queue) {
  if (line == "queue untouched") {
    queue.untouched = true;
    return true;
  }
  std::vector<std::string_view> w = words_of(line);
  if (w.size() == 4 && w[0] == "queue" && w[1] == "created") {
    queue.created = true;
    return parse_number(w[2], queue.device) && parse_number(w[3], queue.inode);
  }
  if (w.size() != 6 || w[0] != "queue" || !parse_number(w[1], queue.device) ||
      !parse_number(w[2], queue.inode) || !parse_number(w[3], queue.length) ||
      !parse_number(w[4], queue.append_at)) {
    return false;
  }
  std::optional<std::string> tail = bytes_of_hex(w[5]);
  if (!tail || queue.append_at + tail->size() != queue.length) {
    return false;
  }
  queue.tail = *tail;
  return true;
}

// Every line after the batch line ends with the batch's number, so that a
// record written over another and torn part way shows which of its lines
// are its own.
std::string tagged(std::string line, std::uint64_t batch) {
  line.pop_back(); // the LF
  return line + " " + std::to_string(batch) + "\n";
}

// The line without its batch number, when it is the batch's.
std::optional<std::string_view> untagged(std::string_view line, std::uint64_t batch) {
  std::size_t blank = line.rfind(' ');
  std::uint64_t number = 0;
  if (blank == std::string_view::npos || !parse_number(line.substr(blank + 1), number) ||
      number != batch) {
    return std::nullopt;
  }
  return line.substr(0, blank);
}

// The body lines of a record, in order, as far as they are whole and the
// batch's; false when not even the batch and MAIL.IN lines are. With
// all_or_nothing, false as well at the first line that is not one.
bool parse_body(const std::vector<std::string_view>& lines, JournalRecord& record,
                bool all_or_nothing) {
  if (lines.size() < 2) {
    return false;
  }
  std::vector<std::string_view> batch = words_of(lines[0]);
  if (batch.size() != 2 || batch[0] != "batch" || !parse_number(batch[1], record.batch)) {
    return false;
  }
  std::optional<std::string_view> queue = untagged(lines[1], record.batch);
  if (!queue || !parse_queue(*queue, record.queue)) {
    return false;
  }
  for (std::size_t i = 2; i < lines.size(); ++i) {
    std::optional<std::string_view> line = untagged(lines[i], record.batch);
    FileInfo member;
    if (!line || !parse_member(*line, member)) {
      return !all_or_nothing;
    }
    record.members.push_back(std::move(member));
  }
  return true;
}

// Writes bytes at offset of an open file.
HostStatus write_at(Host& host, const HostFile& file, std::uint64_t offset,
                    std::string_view bytes) {
  return {host.write_file(file, offset, bytes).error};
}

// Puts a file that existed back to its length and tail, durably: idempotent,
// so a run cut short while it does this is put right by the next one.
HostStatus restore_queue(Host& host, const HostFile& queue, const QueueBefore& before) {
  if (HostStatus written = write_at(host, queue, before.append_at, before.tail); !written.ok()) {
    return written;
  }
  if (HostStatus cut = host.truncate_file(queue, before.length); !cut.ok()) {
    return cut;
  }
  return host.sync_file(queue);
}

// Undoes a MAIL.IN the run created: emptied and flushed, then the record
// closed and flushed, and only then removed. While the record is open, such
// a MAIL.IN is therefore never missing unless something else took it.
HostStatus undo_created_queue(Host& host, DosDirectory& directory, const HostFile& queue,
                              const std::string& queue_host_name, const HostFile& journal,
                              std::uint64_t state_at) {
  if (HostStatus cut = host.truncate_file(queue, 0); !cut.ok()) {
    return cut;
  }
  if (HostStatus synced = host.sync_file(queue); !synced.ok()) {
    return synced;
  }
  if (HostStatus closed = write_at(host, journal, state_at, "done"); !closed.ok()) {
    return closed;
  }
  if (HostStatus synced = host.sync_file(journal); !synced.ok()) {
    return synced;
  }
  // The record is closed: an empty MAIL.IN left by a failure from here on
  // is merely empty.
  if (host.remove_file(k_here, queue_host_name).ok()) {
    directory.removed(queue_host_name);
    host.sync_directory(k_here);
  }
  return {};
}

bool same_identity(const FileInfo& a, const FileInfo& b) {
  return a.device == b.device && a.inode == b.inode;
}

// The request as the intake read it, whatever happened to its change time:
// a move that a power cut undid leaves the change time it gave.
bool same_request(const FileInfo& a, const FileInfo& b) {
  return same_identity(a, b) && a.size == b.size && a.mtime_ns == b.mtime_ns;
}

} // namespace

std::string sent_name(std::size_t member) {
  return ".zorvin.sent." + std::to_string(member);
}

std::string journal_text(const JournalRecord& record) {
  std::string body = "batch " + std::to_string(record.batch) + "\n" +
                     tagged(queue_line(record.queue), record.batch);
  for (const FileInfo& member : record.members) {
    body += tagged(member_line(member), record.batch);
  }
  std::string text =
      framed_record(k_magic, body) + std::string(record.done ? k_state_done : k_state_open);
  if (record.served) {
    text += commit_text(record);
  }
  return text;
}

std::string commit_text(const JournalRecord& record) {
  std::string served = "served";
  for (std::size_t member : record.served.value_or(std::vector<std::size_t>{})) {
    served += " " + std::to_string(member);
  }
  return framed_record(k_commit_magic,
                       "batch " + std::to_string(record.batch) + "\n" + served + "\n");
}

std::optional<JournalRecord> parse_journal(std::string_view bytes) {
  std::optional<Framed> framed = unframe_record(bytes, k_magic);
  JournalRecord record;
  if (!framed || !parse_body(framed->lines, record, true) || record.members.empty()) {
    return std::nullopt;
  }
  // A state line torn short counts as open: recovery then looks again.
  record.done = framed->rest.starts_with(k_state_done);
  // The commit of a batch of several, when it is whole and of this batch.
  std::string_view after_state =
      framed->rest.substr(std::min(framed->rest.size(), k_state_open.size()));
  if (std::optional<Framed> commit = unframe_record(after_state, k_commit_magic, 2)) {
    std::vector<std::string_view> batch = words_of(commit->lines[0]);
    std::vector<std::string_view> served = words_of(commit->lines[1]);
    std::uint64_t number = 0;
    bool whole = batch.size() == 2 && batch[0] == "batch" && parse_number(batch[1], number) &&
                 number == record.batch && !served.empty() && served[0] == "served";
    std::vector<std::size_t> members;
    for (std::size_t i = 1; whole && i < served.size(); ++i) {
      std::size_t member = 0;
      whole = parse_number(served[i], member) && member < record.members.size();
      members.push_back(member);
    }
    if (whole) {
      record.served = std::move(members);
    }
  }
  return record;
}

std::optional<JournalRecord> parse_damaged_journal(std::string_view bytes) {
  std::vector<std::string_view> lines = whole_lines(bytes);
  if (lines.empty() || lines[0] != k_magic) {
    return std::nullopt;
  }
  JournalRecord record;
  std::vector<std::string_view> body(lines.begin() + 1, lines.end());
  if (!parse_body(body, record, false)) {
    return std::nullopt;
  }
  return record;
}

QueueJournal::~QueueJournal() {
  close_handles();
}

void QueueJournal::close_handles() {
  m_journal.close();
  m_queue.close();
}

HostStatus QueueJournal::write_record(const std::string& text) {
  if (HostStatus written = write_at(m_host, m_journal, 0, text); !written.ok()) {
    return written;
  }
  if (m_journal_size > text.size()) {
    if (HostStatus cut = m_host.truncate_file(m_journal, text.size()); !cut.ok()) {
      return cut;
    }
  }
  m_journal_size = text.size();
  m_state_at = text.size() - k_state_open.size() + std::string_view("state ").size();
  m_recorded = true; // whether or not the flush below works, the record may be on the disk
  return m_host.sync_file(m_journal);
}

void QueueJournal::mark_done() {
  // Not flushed: a record left open by a power cut is looked at again, and
  // found finished.
  if (m_journal.is_open() && m_recorded) {
    write_at(m_host, m_journal, m_state_at, k_done_word);
  }
}

void QueueJournal::open_journal(const Location& where) {
  const std::string journal_name(k_journal_file);
  m_journal =
      value_or_raise(m_host.open_file(k_here, journal_name, FileOpen::update), where, journal_name);
  m_journal_size = value_or_raise(m_host.file_info(m_journal), where, journal_name).size;
}

std::uint64_t QueueJournal::next_batch() {
  // The time, and never the number of the record before it in this process.
  m_last_batch = std::max(static_cast<std::uint64_t>(m_host.now_ns()), m_last_batch + 1);
  return m_last_batch;
}

void QueueJournal::plan(std::vector<FileInfo> members) {
  members.resize(std::min(members.size(), k_most_members));
  close_handles();
  m_record = JournalRecord{};
  m_record.members = std::move(members);
  m_planned = true;
  m_recorded = false;
  m_committed = false;
  m_taken.reset();
  m_staged.clear();
}

std::optional<std::size_t> QueueJournal::member_of(const FileInfo& request) const {
  for (std::size_t i = 0; i < m_record.members.size(); ++i) {
    if (same_request(m_record.members[i], request) &&
        std::find(m_staged.begin(), m_staged.end(), i) == m_staged.end()) {
      return i;
    }
  }
  return std::nullopt;
}

void QueueJournal::take(std::size_t member, Location where) {
  m_taken = member;
  m_queued = 0;
  m_taken_start = m_record.queue.append_at;
  if (begun()) {
    m_taken_start = value_or_raise(m_host.file_info(m_queue), where, k_queue_file).size;
  }
}

void QueueJournal::begin(Location where) {
  const std::string queue_name(k_queue_file);
  const std::string journal_name(k_journal_file);
  const std::optional<std::string> found = find_plain_file(m_directory, queue_name, where);
  open_journal(where);
  // A journal of no bytes is one this run made (or a run before it, cut
  // short): its name is made durable with MAIL.IN's, below.
  bool entries_made = m_journal_size == 0;
  m_record.batch = next_batch();
  if (found) {
    m_queue_name = *found;
    m_queue =
        value_or_raise(m_host.open_file(k_here, m_queue_name, FileOpen::update), where, queue_name);
    FileInfo info = value_or_raise(m_host.file_info(m_queue), where, queue_name);
    AppendPoint point = value_or_raise(append_point(m_host, m_queue, info.size), where, queue_name);
    m_record.queue.device = info.device;
    m_record.queue.inode = info.inode;
    m_record.queue.append_at = point.at;
    m_record.queue.tail = std::move(point.tail);
    m_record.queue.length = m_record.queue.append_at + m_record.queue.tail.size();
  } else {
    // Made, and made durable, before the record names it: a MAIL.IN the
    // record calls created has been there for all to see.
    m_queue_name = queue_name;
    m_queue = value_or_raise(m_host.open_file(k_here, m_queue_name, FileOpen::create_new), where,
                             queue_name);
    m_record.queue.created = true;
    m_directory.created(queue_name, m_queue_name);
    FileInfo info = value_or_raise(m_host.file_info(m_queue), where, queue_name);
    m_record.queue.device = info.device;
    m_record.queue.inode = info.inode;
    entries_made = true;
  }
  m_taken_start = m_record.queue.append_at;
  if (entries_made) {
    value_or_raise(m_host.sync_directory(k_here), where, journal_name);
  }
  value_or_raise(write_record(journal_text(m_record)), where, journal_name);
}

Committed QueueJournal::stage(Location where) {
  const FileInfo& request = m_record.members.at(*m_taken);
  std::optional<FileInfo> now =
      present_or_raise(m_host.entry_info(k_here, request.name), where, request.name);
  if (!now || !same_file(*now, request)) {
    return Committed::request_changed;
  }
  if (begun()) {
    m_queued = value_or_raise(m_host.file_info(m_queue), where, k_queue_file).size - m_taken_start;
  }
  m_staged.push_back(*m_taken);
  m_taken.reset();
  return Committed::yes;
}

HostStatus QueueJournal::undo_member() {
  if (!m_taken) {
    return {};
  }
  m_taken.reset();
  if (!begun()) {
    return {};
  }
  // The batch's first blocks wrote over MAIL.IN's 0x1A tail: it goes back.
  if (m_taken_start == m_record.queue.append_at) {
    if (HostStatus written =
            write_at(m_host, m_queue, m_record.queue.append_at, m_record.queue.tail);
        !written.ok()) {
      return written;
    }
    return m_host.truncate_file(m_queue, m_record.queue.length);
  }
  return m_host.truncate_file(m_queue, m_taken_start);
}

std::string QueueJournal::put_back(const FileInfo& request, const std::string& sent) {
  if (!m_host.rename_file(k_here, sent, k_here, request.name).ok()) {
    return console_line("another file took " + request.name + "'s name while it was committed: " +
                        "it waits under " + sent + " until that name is free");
  }
  m_directory.created(upper_case(request.name), request.name);
  return console_line("another file took " + request.name +
                      "'s name while it was committed: it waits under that name");
}

void QueueJournal::record_removals(Location where) {
  // Nothing queued: the record names the requests alone, so that removals
  // cut short are finished by the next run.
  open_journal(where);
  m_record.batch = next_batch();
  m_record.queue = QueueBefore{};
  m_record.queue.untouched = true;
  bool made = m_journal_size == 0;
  value_or_raise(write_record(journal_text(m_record)), where, k_journal_file);
  if (made) {
    value_or_raise(m_host.sync_directory(k_here), where, k_journal_file);
  }
}

bool QueueJournal::commit(std::string& note, Location where) {
  if (m_staged.empty()) {
    // Every member was put back: make that durable before the record says
    // it is closed.
    value_or_raise(roll_back(), where, k_queue_file);
    return false;
  }
  if (!m_recorded) {
    record_removals(where);
  } else if (begun()) {
    // EIO from a flush is not tried again: what it covered is in an unknown
    // state, and the run rolls back.
    value_or_raise(m_host.sync_file(m_queue), where, k_queue_file);
  }
  if (m_record.members.size() > 1) {
    // A batch of several commits by its commit record: all of it, or none.
    // Its private names must all be free first: a move that failed after the
    // record would leave its request waiting with its blocks queued.
    for (std::size_t member : m_staged) {
      const std::string sent = sent_name(member);
      if (present_or_raise(m_host.entry_info(k_here, sent), where, sent)) {
        raise_host_failure(EEXIST, where, sent);
      }
    }
    m_record.served = m_staged;
    std::string commit = commit_text(m_record);
    value_or_raise(write_at(m_host, m_journal, m_journal_size, commit), where, k_journal_file);
    m_journal_size += commit.size();
    value_or_raise(m_host.sync_file(m_journal), where, k_journal_file);
    m_committed = true;
  }
  bool finished = true;
  for (std::size_t member : m_staged) {
    const FileInfo& request = m_record.members[member];
    // The commit of a batch of one: once the request has its private name,
    // its blocks stay.
    const std::string sent = sent_name(member);
    value_or_raise(m_host.rename_file(k_here, request.name, k_here, sent), where, request.name);
    m_committed = true;
    m_directory.removed(request.name);
    FileInfo moved = value_or_raise(m_host.entry_info(k_here, sent), where, request.name);
    if (!same_identity(moved, request)) {
      // A new request renamed onto the name after the check: the one the
      // run read is gone with its blocks in MAIL.IN, and the new one waits.
      note += put_back(request, sent);
      finished = finished && note.find("until that name is free") == std::string::npos;
    } else {
      value_or_raise(m_host.remove_file(k_here, sent), where, request.name);
    }
  }
  value_or_raise(m_host.sync_directory(k_here), where, m_record.members[m_staged.back()].name);
  if (finished) {
    mark_done();
  }
  close_handles();
  m_staged.clear();
  return true;
}

Committed QueueJournal::commit(const FileInfo& request, std::string& note, Location where) {
  if (!m_planned) {
    plan({request});
    take(0, where);
  }
  if (stage(where) == Committed::request_changed) {
    return Committed::request_changed;
  }
  commit(note, where);
  return Committed::yes;
}

HostStatus QueueJournal::roll_back() {
  m_staged.clear();
  m_taken.reset();
  if (!m_recorded || !m_queue.is_open()) {
    // Nothing was written to MAIL.IN: but for a MAIL.IN made before its
    // record, which goes again, there is nothing to put back.
    if (m_queue.is_open() && m_record.queue.created) {
      m_queue.close();
      HostStatus removed = m_host.remove_file(k_here, m_queue_name);
      if (!removed.ok() && removed.error != ENOENT) {
        return removed;
      }
      m_directory.removed(m_queue_name);
    }
    if (m_recorded) {
      mark_done(); // a record of a removal that never happened
    } else if (m_journal.is_open()) {
      // A record that failed to be written whole is no record.
      m_host.truncate_file(m_journal, 0);
    }
    close_handles();
    return {};
  }
  if (m_record.queue.created) {
    HostStatus undone =
        undo_created_queue(m_host, m_directory, m_queue, m_queue_name, m_journal, m_state_at);
    if (undone.ok()) {
      close_handles();
    }
    return undone;
  }
  if (HostStatus restored = restore_queue(m_host, m_queue, m_record.queue); !restored.ok()) {
    return restored;
  }
  mark_done();
  close_handles();
  return {};
}

namespace {

// What recovery found, and what it is to do about it.
struct Plan {
  enum class Act {
    nothing,      // no open record
    close,        // nothing to change: the record is closed
    drop,         // a torn record: removed
    remove_sent,  // the request was committed: its private name goes
    put_back,     // another file took the private name's place: back under its name
    roll_back,    // MAIL.IN back to the recorded length
    hold,         // cannot tell: the requests are held
    finish_batch, // a batch of several had committed: its served requests go
  };
  Act act = Act::nothing;
  Recovery recovery;
  JournalRecord record;
  bool damaged = false;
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

bool queue_is_recorded(const QueueNow& now, const QueueBefore& before) {
  return now.host_name && now.info.device == before.device && now.info.inode == before.inode &&
         (before.created || now.info.size >= before.length);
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

Plan plan_damaged(Host& host, DosDirectory& directory, std::string_view bytes,
                  const Location& where) {
  Plan plan;
  plan.damaged = true;
  plan.act = Plan::Act::drop;
  plan.recovery.done = Recovery::Done::dropped;
  std::optional<JournalRecord> damaged = parse_damaged_journal(bytes);
  if (!damaged || damaged->queue.untouched || damaged->members.empty()) {
    return plan;
  }
  QueueNow now = queue_now(host, directory, where);
  const QueueBefore& before = damaged->queue;
  bool grown = now.host_name && now.info.device == before.device &&
               now.info.inode == before.inode && now.info.size > before.length;
  std::vector<std::size_t> waiting =
      grown ? members_waiting(host, *damaged, where) : std::vector<std::size_t>{};
  if (!waiting.empty()) {
    plan.act = Plan::Act::hold;
    plan.record = *damaged;
    plan.to_hold = waiting;
    plan.recovery.done = Recovery::Done::held;
    plan.recovery.request = damaged->members[waiting[0]].name;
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
  if (queue_is_recorded(now, record.queue)) {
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
  std::optional<FileInfo> sent = plain_entry(host, sent_name(0), where);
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
  const bool recorded = queue_is_recorded(now, record.queue);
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
  if (bytes.value.bytes.empty() && !bytes.value.too_large) {
    return {}; // made by a run cut short before it wrote a record
  }
  std::optional<JournalRecord> record = parse_journal(bytes.value.bytes);
  if (!record) {
    return plan_damaged(host, directory, bytes.value.bytes, where);
  }
  if (record->done) {
    return {};
  }
  return plan_open(host, directory, *record, where);
}

// Writes the record's state word over, closing it. Not flushed: a record
// left open by a power cut is looked at again, and found finished.
std::uint64_t state_word_at(JournalRecord record) {
  record.served.reset();
  return journal_text(record).size() - k_state_open.size() + std::string_view("state ").size();
}

void close_record(Host& host, const JournalRecord& record) {
  HostResult<HostFile> journal =
      host.open_file(k_here, std::string(k_journal_file), FileOpen::update);
  if (!journal.ok()) {
    return;
  }
  write_at(host, journal.value, state_word_at(record), k_done_word);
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
    const std::string sent = sent_name(index);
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
  const std::string sent = sent_name(0);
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
