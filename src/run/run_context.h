// Everything one run carries: the host, the DOS view of the working
// directory, the channel table and the run state. run_main makes one per run;
// nothing of it outlives the run.
#pragma once

#include "channels/text_files.h"
#include "commit/queue_journal.h"
#include "dos/dos_directory.h"
#include "dos/failure.h"
#include "host/host.h"
#include "report/console.h"
#include "run/skipped_files.h"
#include "spool/behind.h"
#include "spool/names.h"
#include "spool/request_ids.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorvin {

struct Service;

// The listing's order takes the place the spool's record keeps for a
// request its run could not move behind the others by its time
// (spool/behind.h).
inline void order_by_record(DosDirectory& directory, Host& host) {
  directory.order_times(
      [&host](const std::vector<FileInfo>& files) { return behind_times(host, files); });
}

struct RunState {
  std::string request_name; // the candidate, then (from the intake on) its file name
  // The request file as the intake opened it: the commit deletes it only
  // while it is still this file.
  std::optional<FileInfo> request;
  // The request is committed, its deletion durable, or kept for its
  // batch's commit: nothing of it is rolled back from here on.
  bool committed = false;
  // The request was no longer the file the intake read when the run came to
  // delete it: still being written.
  bool request_changed = false;
  // After a failure or a stop: a hold of the request was tried and failed
  // (the host's error), and the move behind the others was tried and failed
  // (the host's error). What becomes of the request is decided from these
  // and the rest of the run (request_fate.h).
  int hold_error = 0;
  int behind_error = 0;
  // Then its place behind the others was to be kept by the spool's record,
  // which could not be written (the host's error).
  int record_error = 0;
  // The service that took the request, and the blocks it queued.
  const Service* service = nullptr;
  std::uint64_t blocks = 0;
  // What the service made of the request, when it is more than its blocks
  // say (for the mail log).
  std::string answer;
  // The last candidate examined that was no request, as the intake opened
  // it, and why it was none.
  std::optional<FileInfo> skipped_file;
  std::string skipped_because;
  std::string sender;
  std::string language; // the language code
  std::string title;    // the composed message's title, for the list report
};

struct RunContext {
  // kept: the names and patterns the directory view keeps (see
  // DosDirectory); none keeps every entry.
  RunContext(Host& run_host, std::vector<std::string> kept)
      : m_own_directory(std::make_unique<DosDirectory>(run_host, std::move(kept))),
        m_own_journal(std::make_unique<QueueJournal>(run_host, *m_own_directory)),
        m_own_skipped(std::make_unique<SkippedFiles>()),
        m_own_ids(std::make_unique<RequestIds>(run_host)), host(run_host),
        directory(*m_own_directory), files(run_host, directory), journal(*m_own_journal),
        skipped(*m_own_skipped), ids(*m_own_ids) {
    skipped.watch(directory);
    order_by_record(directory, run_host);
  }
  // One run of a drain: the view of the directory, the batch's journal,
  // what the drain passes over and the requests' ids are the drain's, kept
  // from one run to the next (the drain tells those once, at its end, and
  // writes the ids once a batch).
  RunContext(Host& run_host, DosDirectory& shared_directory, QueueJournal& batch_journal,
             SkippedFiles& drain_skipped, RequestIds& drain_ids)
      : host(run_host), directory(shared_directory), files(run_host, directory),
        journal(batch_journal), skipped(drain_skipped), ids(drain_ids) {}
  RunContext(const RunContext&) = delete;
  RunContext& operator=(const RunContext&) = delete;

  // Writes text and a line end to the console.
  void console_line(std::string_view text) { host.write_console(std::string(text) + "\n"); }
  // One line of the mail log; with verbose, on standard error too (as
  // log_line in report/console.h says).
  void log(LogLevel level, std::string_view text) { log_line(host, level, text, verbose); }
  // What a line of the mail log about the run's request ends with: its id
  // (" [id 0h3kx9d2m4]"), or nothing before it has one.
  std::string id_tail() { return state.request ? ids.tail_of(*state.request) : std::string(); }

private:
  std::unique_ptr<DosDirectory> m_own_directory;
  std::unique_ptr<QueueJournal> m_own_journal;
  std::unique_ptr<SkippedFiles> m_own_skipped;
  std::unique_ptr<RequestIds> m_own_ids;

public:
  Host& host;
  DosDirectory& directory;
  TextFiles files;
  QueueJournal& journal;
  // What the run passes over, to be told once (run/skipped_files.h).
  SkippedFiles& skipped;
  // The requests' ids and arrival times (spool/request_ids.h).
  RequestIds& ids;
  RunState state;
  // The failure dispatch: whether the clean-up is running, and the failure
  // it answers.
  bool handler_running = false;
  std::optional<RunFailure> failure;
  // The stop signal that ended the run, or 0.
  int stop_signal = 0;
  // The mail log goes to standard error as well.
  bool verbose = false;
};

} // namespace zorvin
