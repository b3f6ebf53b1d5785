// The live journal: what makes a batch's appends to MAIL.IN and the removal
// of its requests one step, whether a run fails, is stopped, is killed or
// loses its power. A run is a batch of one; a drain serves batches of
// several, one request after the other, committed together.
//
// Before the batch writes its first byte to MAIL.IN it records how MAIL.IN
// stands and which requests it may commit (journal_record.h), and flushes
// the record. Once every block is written MAIL.IN is flushed, and the commit
// is each request's own move to a private name of the spool, only while it
// is still the file the run read (a batch of several first appends its
// commit record, and flushes it). Then the private names are removed, the
// directory flushed, and the record marked done. A batch that fails before
// its commit puts MAIL.IN back from the record; one that never got the
// chance leaves the record open for recovery (recovery.h).
//
// The journal is a state machine: one state, moved by its calls alone.
//
//                plan            take             begin
//     idle ──────────► planned ───────► taken ──────────────► writing
//       ▲                 ▲   ◄─────────┘                      │   ▲
//       │                 │   stage, undo_member      stage,   │   │ take
//       │                 │                      undo_member   ▼   │
//       │                 └── commit: a record of removals ─► recorded
//       │                                                          │
//       ├──────── commit with nothing staged, roll_back ───────────┤
//       │                                                          │ commit: the commit
//       │                                                          ▼ record or a first move
//       └──────────────── commit, at its end ─────────────────── committed
//
//   idle       Nothing in hand: a new journal, or a batch over (committed,
//              rolled back, or given up with its record left for recovery).
//   planned    The batch's members are known; no record is written and
//              MAIL.IN is untouched. No member is taken.
//   taken      As planned, and one member's run is under way: it has
//              queued nothing yet.
//   writing    The record is written (it may be on the disk from its first
//              write on) and MAIL.IN is open for the batch's blocks; the
//              member taken is queueing into it.
//   recorded   As writing, with no member taken (or a record of removals
//              alone, MAIL.IN untouched, on the way to the commit).
//   committed  The commit has passed its point of no return: the members
//              staged are committed whatever fails from here on, and
//              recovery finishes what a failure leaves. Nothing is rolled
//              back from here.
//
// plan leaves any state but taken and writing, roll_back any but committed:
// a roll back that fails has let the member taken go (planned, recorded) and
// leaves the record open for recovery. A failure raised by a call leaves the
// state the call had reached: begin's before the record's first write leaves
// taken, commit's before its point planned or recorded, and after it
// committed. stage, when the request changed, keeps the member taken, so
// that its undo takes its blocks out.
#pragma once

#include "commit/journal_record.h"
#include "dos/dos_directory.h"
#include "dos/failure.h"
#include "host/host.h"

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

namespace zorvin {

// What became of the commit.
enum class Committed {
  yes,
  // The request was no longer the file the intake read (grown, shrunk,
  // touched or replaced: another process is writing it): nothing was
  // committed.
  request_changed,
};

// The journal of one run, or of a batch of requests served one after the
// other (a drain), committed together: one flush of MAIL.IN, one commit
// record, one flush of the directory.
class QueueJournal {
public:
  enum class State { idle, planned, taken, writing, recorded, committed };

  QueueJournal(Host& host, DosDirectory& directory) : m_host(host), m_directory(directory) {}
  ~QueueJournal();
  QueueJournal(const QueueJournal&) = delete;
  QueueJournal& operator=(const QueueJournal&) = delete;

  State state() const { return m_state; }

  // The requests the next batch may serve, in the order runs take them, as
  // their entries stand. A run that plans nothing plans its one request when
  // it commits.
  void plan(std::vector<FileInfo> members);
  // The planned member that is this request (as the intake opened it), when
  // it is one and has not been served in the batch.
  std::optional<std::size_t> member_of(const FileInfo& request) const;
  // The run takes this member: what it queues from now on is its.
  void take(std::size_t member, Location where = {});

  // The record is written and MAIL.IN open for the batch's blocks.
  bool begun() const;
  // A request has its private name (or the commit record is flushed): its
  // blocks stay, whatever follows.
  bool committed() const { return m_state == State::committed; }
  // The bytes the member taken last queued, once staged.
  std::uint64_t queued_bytes() const { return m_queued; }

  // Records MAIL.IN and the planned requests durably, before the batch's
  // first write to MAIL.IN; creates MAIL.IN (durably) when it is absent.
  // Raises the failure of any host operation, and 75 when MAIL.IN is not a
  // plain file of the directory.
  void begin(Location where = {});
  // The member taken is served: it is kept for the commit while it is still
  // the file the intake read; otherwise request_changed, and nothing is kept.
  Committed stage(Location where = {});
  // The member taken failed: its blocks go out of MAIL.IN again (unflushed:
  // the commit, or a roll back, flushes). Returns 0 or the host error; with
  // no member taken, 0 and nothing done.
  HostStatus undo_member();
  // Commits every member staged: MAIL.IN flushed; for a batch of several,
  // the commit record flushed; each request moved to its private name,
  // checked and removed (one that another file took the name of is put
  // back under it, and the note says so); the directory flushed; the record
  // marked done. With nothing staged, the batch is rolled back. From the
  // first move (or the commit record) on, the members are committed whatever
  // fails: the failure is raised all the same, and recovery finishes the
  // work. False when nothing was staged.
  bool commit(std::string& note, Location where = {});
  // A run's commit of its one request: planned, staged and committed.
  Committed commit(const FileInfo& request, std::string& note, Location where = {});
  // Whether the directory, as the caller last looked at every entry of it
  // under the run lock, held none named like a private name: the batch's
  // own names carry its number, new since that look, so none of them can
  // stand but by a process that does not keep to the lock, and the commit
  // of a batch of several looks for none. Holds until said again.
  void private_names_free(bool free) { m_names_free = free; }
  // Puts MAIL.IN back as it stood before the batch (removes it when the
  // batch created it) and marks the record done; nothing staged is kept.
  // Returns 0, or the host error that stopped it; the record then stays
  // open for the next run.
  HostStatus roll_back();

private:
  // Whether the journal is in one of these states, with what each state
  // holds true of the rest (the model: SQLite's assert_pager_state).
  bool in(std::initializer_list<State> states) const;
  void open_journal(const Location& where);
  std::uint64_t next_batch();
  HostStatus write_record(const std::string& text);
  void record_removals(Location where);
  void make_queue(const std::string& queue_name, const Location& where);
  void mark_done();
  void close_handles();
  // The private name holds an entry that is not the request (of this
  // kind): back under the request's name, if it is free.
  std::string put_back(const FileInfo& request, const std::string& sent, EntryKind kind);
  // MAIL.IN cut back to size; known to be that size once it is.
  HostStatus cut_queue(std::uint64_t size);
  HostStatus undo_before_record();

  Host& m_host;
  DosDirectory& m_directory;
  State m_state = State::idle;
  JournalRecord m_record;
  std::string m_queue_name; // MAIL.IN's host name
  HostFile m_journal;
  bool m_journal_made = false;    // the journal held no bytes: this batch made it
  bool m_had_current = false;     // the journal held a whole record, in the other place
  std::uint64_t m_record_end = 0; // where the record (and its commit) ends in the journal
  std::uint64_t m_state_at = 0;   // where the record's state word stands
  HostFile m_queue;
  std::size_t m_taken = 0;         // the member taken, in taken and writing
  std::uint64_t m_taken_start = 0; // where the member taken began in MAIL.IN
  std::vector<std::size_t> m_staged;
  std::uint64_t m_queued = 0;
  // MAIL.IN's size as the batch last looked at it or cut it back, from a
  // member's stage or undo to the next take: the batch holds the run lock,
  // and nothing but its own runs writes MAIL.IN in between, so the next
  // member begins there without a look of its own.
  std::optional<std::uint64_t> m_queue_size;
  std::uint64_t m_last_batch = 0;
  bool m_names_free = false;
};

} // namespace zorvin
