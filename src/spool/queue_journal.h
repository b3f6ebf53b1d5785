// The queue journal: what makes a run's appends to MAIL.IN all or nothing,
// whether the run fails, is stopped, is killed or loses its power.
//
// Before a run writes its first byte to MAIL.IN it records, in the hidden
// file .zorvin.journal, how MAIL.IN stands (its identity, its length, where
// the run's writing begins and the bytes that stood there) and which request
// it is handling (name, device, inode, size and times), and makes that record
// durable. Once every block is written and MAIL.IN is flushed, a commit mark
// is appended and flushed; only then is the request deleted (and the
// directory flushed), and the journal goes. A run that fails before the
// commit puts MAIL.IN back from the record; a run that never got the chance
// leaves the journal for the next run, which puts the directory right before
// anything else: MAIL.IN back as it was when the mark is missing, the request
// removed when it is there.
#pragma once

#include "dos/dos_directory.h"
#include "dos/failure.h"
#include "host/host.h"
#include "spool/names.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zorvin {

// A journal is a few hundred bytes; anything larger is not one.
inline constexpr std::size_t k_largest_journal = 64 * 1024;

// What a journal holds.
struct JournalRecord {
  // The request being handled; its name is the host name.
  FileInfo request;
  // MAIL.IN before the run: whether it existed, its identity and length,
  // where the run's writing began and the bytes that stood from there on.
  bool queue_existed = false;
  std::uint64_t queue_device = 0;
  std::uint64_t queue_inode = 0;
  std::uint64_t queue_length = 0;
  std::uint64_t append_at = 0;
  std::string tail;
  // The run created MAIL.IN, which is this file.
  bool created = false;
  std::uint64_t created_device = 0;
  std::uint64_t created_inode = 0;
  bool committed = false;
};

// The record's first part, written and flushed at once: the request and
// MAIL.IN, closed by a line that checks them.
std::string journal_head(const JournalRecord& record);
std::string journal_created_line(std::uint64_t device, std::uint64_t inode);
inline constexpr std::string_view k_journal_commit_line = "committed\n";
// The record a journal's bytes hold; nothing when its first part is not
// whole (a run that never got as far as writing to MAIL.IN). A later line
// counts only when it is whole.
std::optional<JournalRecord> parse_journal(std::string_view bytes);

class QueueJournal {
public:
  QueueJournal(Host& host, DosDirectory& directory) : m_host(host), m_directory(directory) {}
  ~QueueJournal();
  QueueJournal(const QueueJournal&) = delete;
  QueueJournal& operator=(const QueueJournal&) = delete;

  bool begun() const { return m_journal >= 0; }
  bool committed() const { return m_record.committed; }
  // The bytes the run queued, once committed.
  std::uint64_t queued_bytes() const { return m_queued; }

  // Records MAIL.IN and the request durably, before the run's first write to
  // MAIL.IN; creates MAIL.IN when it is absent. Raises the failure of any
  // host operation, and 75 when MAIL.IN is not a plain file of the directory.
  void begin(const FileInfo& request, Location where = {});
  // Flushes MAIL.IN, then appends the commit mark and flushes it: from here
  // on the blocks stay, and the request is to be deleted.
  void commit(Location where = {});
  // The request's deletion is durable: the journal goes.
  void finish();
  // Puts MAIL.IN back as it stood before the run (removes it when the run
  // created it) and removes the journal. Returns 0, or the host error that
  // stopped it; the journal then stays for the next run to finish the work.
  int roll_back();

private:
  int write_journal(std::string_view bytes);
  void close_handles();

  Host& m_host;
  DosDirectory& m_directory;
  JournalRecord m_record;
  std::string m_queue_name; // MAIL.IN's host name
  int m_journal = -1;
  int m_queue = -1;
  std::uint64_t m_uncommitted_length = 0; // the journal's length before the mark
  std::uint64_t m_queued = 0;
};

// What putting the directory right after an interrupted run did.
struct Recovery {
  enum class Done {
    nothing,        // no journal: the last run ended as it should
    dropped,        // a journal that never got as far as MAIL.IN
    rolled_back,    // MAIL.IN put back; the request waits again
    rolled_forward, // the run had committed: its request is removed
    left_alone,     // MAIL.IN is not the file the journal describes
  };
  Done done = Done::nothing;
  // The request the interrupted run handled (its host name).
  std::string request;
  // For left_alone: what became of MAIL.IN, for standard error.
  std::string note;
};

// Puts the directory right after a run that was killed or lost its power,
// from the journal it left: first thing under the run lock. Raises the
// failure of a host operation, which leaves the journal for another try.
Recovery recover_interrupted_run(Host& host, DosDirectory& directory, Location where = {});

} // namespace zorvin
