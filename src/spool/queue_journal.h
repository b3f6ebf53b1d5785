// The queue journal: what makes a run's appends to MAIL.IN and the removal
// of its request one step, whether the run fails, is stopped, is killed or
// loses its power.
//
// The journal, the hidden file .zorvin.journal, stays in the spool and is
// written over in place. Before a run writes its first byte to MAIL.IN it
// records how MAIL.IN stands (its identity, its length, where the run's
// writing begins and the bytes that stood there, or that the run created
// it) and which request it handles (name, device, inode, size and times),
// and flushes the record. Once every block is written MAIL.IN is flushed,
// and the commit is the request's own move to a private name of the spool
// (the request's removal, which recovery can tell): only while it is still
// the file the run read. Then the private name is removed, the directory
// flushed, and the record marked done.
//
// A run that fails before the commit puts MAIL.IN back from the record. A
// run that never got the chance leaves the record open, and the next run
// puts the directory right before anything else: the request under its
// private name is removed (it was committed); a request still under its
// name, with MAIL.IN as recorded, means MAIL.IN goes back to the recorded
// length. When recovery cannot tell whether the blocks are in MAIL.IN (it is
// not the file recorded, or the record is damaged while MAIL.IN has grown),
// the request is held rather than sent a second time.
#pragma once

#include "dos/dos_directory.h"
#include "dos/failure.h"
#include "host/host.h"
#include "spool/names.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorvin {

// A record names at most this many requests (a drain's batch), and a journal
// is never larger than such a record: anything larger is not one.
inline constexpr std::size_t k_most_members = 256;
inline constexpr std::size_t k_largest_journal = 256 * 1024;

// The private name a request of the batch goes by while it is committed.
std::string sent_name(std::size_t member);

// MAIL.IN as the run found it: its identity and length, where the run's
// writing began and the bytes that stood from there on; or created by the
// run (this file, empty); or untouched, for a request removed with nothing
// queued.
struct QueueBefore {
  bool untouched = false;
  bool created = false;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t length = 0;
  std::uint64_t append_at = 0;
  std::string tail;
};

// What a journal holds.
struct JournalRecord {
  // Tells one record from the one it was written over.
  std::uint64_t batch = 0;
  QueueBefore queue;
  // The requests the run may commit, as the intake opened them (host names).
  std::vector<FileInfo> members;
  // The record is closed: nothing is left to put right.
  bool done = false;
  // The commit of a batch of several requests: the members served, whose
  // blocks are all in MAIL.IN. A batch of one commits by the move alone.
  std::optional<std::vector<std::size_t>> served;
};

// The record's text (with its commit, when it has one).
std::string journal_text(const JournalRecord& record);
// The commit's text alone, as it is written after the record.
std::string commit_text(const JournalRecord& record);
// The record a journal's bytes hold; nothing when it is not whole (torn
// while it was written, or damaged).
std::optional<JournalRecord> parse_journal(std::string_view bytes);
// What a journal that is not whole still tells, line by line as far as its
// lines are whole and well formed: enough to find whether MAIL.IN grew
// past the length it records. Nothing when not even that can be read.
std::optional<JournalRecord> parse_damaged_journal(std::string_view bytes);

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
  QueueJournal(Host& host, DosDirectory& directory) : m_host(host), m_directory(directory) {}
  ~QueueJournal();
  QueueJournal(const QueueJournal&) = delete;
  QueueJournal& operator=(const QueueJournal&) = delete;

  // The requests the next batch may serve, in the order runs take them, as
  // their entries stand. A run that plans nothing plans its one request when
  // it commits.
  void plan(std::vector<FileInfo> members);
  bool planned() const { return m_planned; }
  // The planned member that is this request (as the intake opened it), when
  // it is one and has not been served in the batch.
  std::optional<std::size_t> member_of(const FileInfo& request) const;
  // The run takes this member: what it queues from now on is its.
  void take(std::size_t member, Location where = {});

  // The record is written and MAIL.IN open for the batch's blocks.
  bool begun() const { return m_recorded && m_queue.is_open(); }
  // A request has its private name: its blocks stay, whatever follows.
  bool committed() const { return m_committed; }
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
  // the commit, or a roll back, flushes). Returns 0 or the host error.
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
  // Puts MAIL.IN back as it stood before the batch (removes it when the
  // batch created it) and marks the record done; nothing staged is kept.
  // Returns 0, or the host error that stopped it; the record then stays
  // open for the next run.
  HostStatus roll_back();

private:
  void open_journal(const Location& where);
  std::uint64_t next_batch();
  HostStatus write_record(const std::string& text);
  void record_removals(Location where);
  void mark_done();
  void close_handles();
  // The private name holds a file that is not the request: back under the
  // request's name, if it is free.
  std::string put_back(const FileInfo& request, const std::string& sent);

  Host& m_host;
  DosDirectory& m_directory;
  JournalRecord m_record;
  std::string m_queue_name; // MAIL.IN's host name
  HostFile m_journal;
  std::uint64_t m_journal_size = 0; // the file's length, which a record may leave longer
  std::uint64_t m_state_at = 0;     // where the record's state word stands
  HostFile m_queue;
  bool m_planned = false;
  bool m_recorded = false; // the record is written: MAIL.IN may change from here on
  bool m_committed = false;
  std::optional<std::size_t> m_taken;
  std::uint64_t m_taken_start = 0; // where the member taken began in MAIL.IN
  std::vector<std::size_t> m_staged;
  std::uint64_t m_queued = 0;
  std::uint64_t m_last_batch = 0;
};

// What putting the directory right after an interrupted run did.
struct Recovery {
  enum class Done {
    nothing,        // no open record: the last run ended as it should
    dropped,        // a record torn before the run wrote to MAIL.IN
    rolled_back,    // MAIL.IN put back; the request waits again
    rolled_forward, // the run had committed: its request is removed
    held,           // recovery could not tell: the request is held
    left_alone,     // MAIL.IN is not the file recorded; no request to hold
  };
  Done done = Done::nothing;
  // The request the interrupted run handled (its host name).
  std::string request;
  // For held and left_alone: what recovery found, and (held) where the
  // request went; lines for standard error, each "zorvin: ...\n".
  std::string note;
};

// What recovery will do, found without changing anything (the queue listing
// tells it): done, request and note as recover_interrupted_run would give
// them, the note saying what will be done rather than what was. Raises the
// failure of a host operation.
Recovery plan_recovery(Host& host, DosDirectory& directory, Location where = {});

// Puts the directory right after a run that was killed or lost its power,
// from the record it left: first thing under the run lock. Raises the
// failure of a host operation, which leaves the record for another try.
Recovery recover_interrupted_run(Host& host, DosDirectory& directory, Location where = {});

} // namespace zorvin
