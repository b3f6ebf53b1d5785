#include "commit/queue_journal.h"

#include "base/text_ops.h"
#include "commit/recorded_queue.h"
#include "dos/text_end.h"
#include "host/file_reads.h"
#include "report/console.h"
#include "spool/names.h"
#include "spool/queue_format.h"

#include <algorithm>
#include <cassert>
#include <cerrno>

namespace zorvin {

QueueJournal::~QueueJournal() {
  close_handles();
}

bool QueueJournal::in(std::initializer_list<State> states) const {
  if (std::find(states.begin(), states.end(), m_state) == states.end()) {
    return false;
  }
  switch (m_state) {
  case State::idle:
    return m_staged.empty() && !m_queue.is_open() && !m_journal.is_open();
  case State::planned:
    return !m_record.served;
  case State::taken:
    return !m_record.served && m_taken < m_record.members.size();
  case State::writing:
    return m_taken < m_record.members.size() && m_journal.is_open() && m_queue.is_open();
  case State::recorded:
    return m_journal.is_open() && (m_queue.is_open() || m_record.queue.untouched);
  case State::committed:
    return !m_staged.empty();
  }
  return false;
}

void QueueJournal::close_handles() {
  m_journal.close();
  m_queue.close();
  m_queue_size.reset();
}

bool QueueJournal::begun() const {
  return (m_state == State::writing || m_state == State::recorded) && m_queue.is_open();
}

HostStatus QueueJournal::write_record(const std::string& text) {
  if (HostStatus written = write_at(m_host, m_journal, m_record.at, text); !written.ok()) {
    return written;
  }
  m_record_end = m_record.at + text.size();
  m_state_at = state_word_at(m_record);
  // Whether or not the flush below works, the record may be on the disk.
  m_state = m_state == State::taken ? State::writing : State::recorded;
  return m_host.sync_file(m_journal);
}

void QueueJournal::mark_done() {
  // Not flushed: a record left open by a power cut is looked at again, and
  // found finished.
  if (m_journal.is_open() && in({State::writing, State::recorded, State::committed})) {
    write_at(m_host, m_journal, m_state_at, k_state_done_word);
  }
}

void QueueJournal::open_journal(const Location& where) {
  const std::string journal_name(k_journal_file);
  m_journal =
      value_or_raise(m_host.open_file(k_here, journal_name, FileOpen::update), where, journal_name);
  m_had_current = true; // until the journal is read: never emptied unread
  const std::string bytes =
      value_or_raise(read_at(m_host, m_journal, 0, k_largest_journal), where, journal_name);
  m_journal_made = bytes.empty();
  // The new record goes into the place the current one does not hold, and
  // its batch number is higher, whatever the clock says.
  m_record.at = 0;
  std::optional<JournalRecord> current = current_record(bytes);
  m_had_current = current.has_value();
  if (current) {
    m_record.at = current->at == 0 ? k_journal_slot : 0;
    m_last_batch = std::max(m_last_batch, current->batch);
  }
}

std::uint64_t QueueJournal::next_batch() {
  // The time, and never the number of a record before it.
  m_last_batch = std::max(static_cast<std::uint64_t>(m_host.now_ns()), m_last_batch + 1);
  return m_last_batch;
}

void QueueJournal::plan(std::vector<FileInfo> members) {
  assert(in({State::idle, State::planned, State::recorded, State::committed}));
  members.resize(std::min(members.size(), k_most_members));
  close_handles();
  m_record = JournalRecord{};
  m_record.members = std::move(members);
  m_staged.clear();
  m_state = State::planned;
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
  assert(in({State::planned, State::recorded}) && member < m_record.members.size());
  m_taken = member;
  m_queued = 0;
  m_taken_start = m_record.queue.append_at;
  if (m_state == State::planned) {
    m_state = State::taken;
    return;
  }
  m_taken_start = m_queue_size
                      ? *m_queue_size
                      : value_or_raise(m_host.file_info(m_queue), where, k_queue_file).size;
  m_queue_size.reset();
  m_state = State::writing;
}

void QueueJournal::make_queue(const std::string& queue_name, const Location& where) {
  // Made, and made durable, before the record names it: a MAIL.IN the
  // record calls created has been there for all to see.
  m_queue_name = queue_name;
  m_queue = value_or_raise(m_host.open_file(k_here, m_queue_name, FileOpen::create_new), where,
                           queue_name);
  m_record.queue.created = true;
  m_directory.created(queue_name, m_queue_name);
  m_record.queue.inode = value_or_raise(m_host.file_info(m_queue), where, queue_name).inode;
}

void QueueJournal::begin(Location where) {
  assert(in({State::taken}));
  const std::string queue_name(k_queue_file);
  const std::string journal_name(k_journal_file);
  const std::optional<std::string> found = find_plain_file(m_directory, queue_name, where);
  open_journal(where);
  // A journal of no bytes is one this run made (or a run before it, cut
  // short): its name is made durable with MAIL.IN's, below.
  bool entries_made = m_journal_made;
  m_record.batch = next_batch();
  if (found) {
    m_queue_name = *found;
    m_queue =
        value_or_raise(m_host.open_file(k_here, m_queue_name, FileOpen::update), where, queue_name);
    FileInfo info = value_or_raise(m_host.file_info(m_queue), where, queue_name);
    AppendPoint point = value_or_raise(append_point(m_host, m_queue, info.size), where, queue_name);
    m_record.queue.inode = info.inode;
    m_record.queue.append_at = point.at;
    m_record.queue.tail = std::move(point.tail);
    m_record.queue.length = m_record.queue.append_at + m_record.queue.tail.size();
    m_record.queue.check =
        value_or_raise(queue_check(m_host, m_queue, point.at), where, queue_name);
  } else {
    make_queue(queue_name, where);
    entries_made = true;
  }
  m_taken_start = m_record.queue.append_at;
  if (entries_made) {
    value_or_raise(m_host.sync_directory(k_here), where, journal_name);
  }
  value_or_raise(write_record(journal_text(m_record)), where, journal_name);
}

Committed QueueJournal::stage(Location where) {
  assert(in({State::taken, State::writing}));
  const FileInfo& request = m_record.members.at(m_taken);
  std::optional<FileInfo> now =
      present_or_raise(m_host.entry_info(k_here, request.name), where, request.name);
  if (!now || !same_file(*now, request)) {
    return Committed::request_changed; // still taken: its undo takes its blocks out
  }
  if (begun()) {
    const std::uint64_t size = value_or_raise(m_host.file_info(m_queue), where, k_queue_file).size;
    m_queued = size - m_taken_start;
    m_queue_size = size;
  }
  m_staged.push_back(m_taken);
  m_state = m_state == State::taken ? State::planned : State::recorded;
  return Committed::yes;
}

HostStatus QueueJournal::undo_member() {
  if (m_state == State::taken) {
    m_state = State::planned;
    return {};
  }
  if (m_state != State::writing) {
    return {}; // no member taken
  }
  m_state = State::recorded;
  // The batch's first blocks wrote over MAIL.IN's 0x1A tail: it goes back.
  m_queue_size.reset(); // until the cut is known to be made
  if (m_taken_start == m_record.queue.append_at) {
    if (HostStatus written =
            write_at(m_host, m_queue, m_record.queue.append_at, m_record.queue.tail);
        !written.ok()) {
      return written;
    }
    return cut_queue(m_record.queue.length);
  }
  return cut_queue(m_taken_start);
}

HostStatus QueueJournal::cut_queue(std::uint64_t size) {
  HostStatus cut = m_host.truncate_file(m_queue, size);
  if (cut.ok()) {
    m_queue_size = size;
  }
  return cut;
}

std::string QueueJournal::put_back(const FileInfo& request, const std::string& sent,
                                   EntryKind kind) {
  if (!m_host.rename_entry(k_here, sent, k_here, request.name).ok()) {
    return console_line("another file took " + request.name + "'s name while it was committed: " +
                        "it waits under " + sent + " until that name is free");
  }
  if (kind == EntryKind::file) {
    m_directory.created(upper_case(request.name), request.name);
  }
  return console_line("another file took " + request.name +
                      "'s name while it was committed: it waits under that name");
}

void QueueJournal::record_removals(Location where) {
  assert(in({State::planned}));
  // Nothing queued: the record names the requests alone, so that removals
  // cut short are finished by the next run.
  open_journal(where);
  m_record.batch = next_batch();
  m_record.queue = QueueBefore{};
  m_record.queue.untouched = true;
  const bool made = m_journal_made;
  value_or_raise(write_record(journal_text(m_record)), where, k_journal_file);
  if (made) {
    value_or_raise(m_host.sync_directory(k_here), where, k_journal_file);
  }
}

bool QueueJournal::commit(std::string& note, Location where) {
  assert(in({State::planned, State::recorded}));
  if (m_staged.empty()) {
    // Every member was put back: make that durable before the record says
    // it is closed.
    value_or_raise(roll_back(), where, k_queue_file);
    return false;
  }
  if (m_state == State::planned) {
    record_removals(where);
  } else if (begun()) {
    // EIO from a flush is not tried again: what it covered is in an unknown
    // state, and the run rolls back.
    value_or_raise(m_host.sync_file(m_queue), where, k_queue_file);
  }
  if (m_record.members.size() > 1) {
    // A batch of several commits by its commit record: all of it, or none.
    // Its private names must all be free first: a move that failed after the
    // record would leave its request waiting with its blocks queued. Where
    // the caller's look under the lock met no name like them, none is taken.
    for (std::size_t member : m_staged) {
      const std::string sent = sent_name(m_record, member);
      if (!m_names_free && present_or_raise(m_host.entry_info(k_here, sent), where, sent)) {
        raise_host_failure(EEXIST, where, sent);
      }
    }
    m_record.served = m_staged;
    std::string commit = commit_text(m_record);
    value_or_raise(write_at(m_host, m_journal, m_record_end, commit), where, k_journal_file);
    m_record_end += commit.size();
    value_or_raise(m_host.sync_file(m_journal), where, k_journal_file);
    m_state = State::committed;
  }
  bool finished = true;
  for (std::size_t member : m_staged) {
    const FileInfo& request = m_record.members[member];
    // The commit of a batch of one: once the request has its private name,
    // its blocks stay.
    const std::string sent = sent_name(m_record, member);
    // The move takes whatever bears the name, with no look before it: the
    // look after it tells the request (a plain file, its inode) from
    // anything another process put there since the stage (a new request, a
    // link, any other entry), which goes back under the name as it was.
    value_or_raise(m_host.rename_entry(k_here, request.name, k_here, sent), where, request.name);
    m_state = State::committed;
    m_directory.removed(request.name);
    FileInfo moved = value_or_raise(m_host.entry_info(k_here, sent), where, request.name);
    if (moved.kind != EntryKind::file || !same_identity(moved, request)) {
      // A new request renamed onto the name after the check: the one the
      // run read is gone with its blocks in MAIL.IN, and the new one waits.
      note += put_back(request, sent, moved.kind);
      finished = finished && note.find("until that name is free") == std::string::npos;
    } else {
      // Just found to be the request under the batch's own name: removed
      // with no second look (the removal never follows a link, nor takes a
      // directory).
      value_or_raise(m_host.remove_entry(k_here, sent), where, request.name);
    }
  }
  value_or_raise(m_host.sync_directory(k_here), where, m_record.members[m_staged.back()].name);
  if (finished) {
    mark_done();
  }
  close_handles();
  m_staged.clear();
  m_state = State::idle;
  return true;
}

Committed QueueJournal::commit(const FileInfo& request, std::string& note, Location where) {
  if (m_state == State::idle) {
    plan({request});
    take(0, where);
  }
  if (stage(where) == Committed::request_changed) {
    return Committed::request_changed;
  }
  commit(note, where);
  return Committed::yes;
}

HostStatus QueueJournal::undo_before_record() {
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
  // A record that failed to be written whole is no record: its place, not
  // whole, is passed over while the other holds the current record, and the
  // journal is emptied when there is none.
  if (m_journal.is_open() && !m_had_current) {
    m_host.truncate_file(m_journal, 0);
  }
  return {};
}

HostStatus QueueJournal::roll_back() {
  assert(!in({State::committed}));
  if (m_state == State::committed) {
    return {}; // its blocks stay: recovery finishes the commit
  }
  m_staged.clear();
  m_queue_size.reset(); // what follows may change MAIL.IN
  // The member taken is let go first: whatever stops the roll back, nothing
  // more is queued for it.
  if (m_state == State::taken) {
    m_state = State::planned;
  } else if (m_state == State::writing) {
    m_state = State::recorded;
  }
  if (m_state == State::planned) {
    if (HostStatus undone = undo_before_record(); !undone.ok()) {
      return undone;
    }
  } else if (m_state == State::recorded && !begun()) {
    mark_done(); // a record of removals that never happened
  } else if (m_state == State::recorded && m_record.queue.created) {
    HostStatus undone =
        undo_created_queue(m_host, m_directory, m_queue, m_queue_name, m_journal, m_state_at);
    if (!undone.ok()) {
      return undone;
    }
  } else if (m_state == State::recorded) {
    if (HostStatus restored = restore_queue(m_host, m_queue, m_record.queue); !restored.ok()) {
      return restored;
    }
    mark_done();
  }
  close_handles();
  m_state = State::idle;
  return {};
}

} // namespace zorvin
