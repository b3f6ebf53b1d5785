// The host as the runs of a drain's batch see it: the drain's host, but for
// what a batch need not ask of the disk again and again.
//
// - The work files (DESTINO.2SA, MENSAJE.2SA, ANEXO.2SA) that a run makes
//   where the view knows no entry of their names live in memory: a run
//   writes them line by line, reads them back and removes them, and none of
//   it reaches the disk. Nothing outside the run reads them while it runs
//   (the run holds the lock), a run that is killed or loses its power
//   leaves nothing that its successor would not clear, and a run whose
//   outcome leaves them (write_out, at every run's end) has them written to
//   the disk then, each once, byte for byte as the run left them.
// - The free space is asked once a batch: later asks get that answer less
//   what the batch has written since.
// - The user the process runs as is asked once.
// - The mail log's lines, once the log is known to have a socket (the
//   batch's first line tells), are sent together at send_log, before the
//   batch's commit, as they would have been one by one.
//
// - MAIL.IN, which every run that queues opens to append to, is opened once
//   a batch: the run's close keeps the handle, and the next run's open is
//   given it again, after a look at it through the handle (which the run's
//   own look then takes) shows that a name still holds it; one removed is
//   opened again by name, as the run's own open would. The batch holds the
//   run lock, so nothing that keeps to the lock moves MAIL.IN meanwhile; the
//   journal holds the file it recorded open for the whole batch too, and it
//   is that file the batch's blocks go to, and that it flushes and cuts
//   back.
//
// Every other operation, and every operation on a work file the disk holds,
// is the drain's host's own. An operation on a work file in memory that is
// not one of the run's own (moved, touched, checked) writes it out first.
#pragma once

#include "dos/dos_directory.h"
#include "host/host.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zorvin {

class BatchHost final : public Host {
public:
  BatchHost(Host& host, DosDirectory& view) : m_host(host), m_view(view) {}
  ~BatchHost() override { send_log(); }
  BatchHost(const BatchHost&) = delete;
  BatchHost& operator=(const BatchHost&) = delete;

  // At a run's end: the work files it leaves are written to the disk, each
  // with one open handle. The host's error, and the file it failed on.
  HostStatus write_out(std::string& failed);
  // The mail log's lines kept so far go to the log, together.
  void send_log();
  // MAIL.IN's handle kept for the batch's runs is closed: the batch's runs
  // are over.
  void close_queue();

  HostResult<HostFile> open_file(const HostDirectory& at, const std::string& name,
                                 FileOpen mode) override;
  HostResult<std::size_t> read_file(const HostFile& file, std::uint64_t offset, char* buffer,
                                    std::size_t size) override;
  HostResult<std::size_t> write_file(const HostFile& file, std::uint64_t offset,
                                     std::string_view bytes) override;
  HostResult<FileInfo> file_info(const HostFile& file) override;
  HostStatus truncate_file(const HostFile& file, std::uint64_t size) override;
  HostStatus sync_file(const HostFile& file) override;
  HostStatus lock(const HostHandle& handle, LockMode mode) override;
  HostResult<HostDirectory> open_directory(const HostDirectory& at, const std::string& name,
                                           DirectoryOpen mode) override;
  HostStatus list_directory(const HostDirectory& directory, const EachEntry& each) override;
  HostResult<FileInfo> entry_info(const HostDirectory& at, const std::string& name) override;
  HostStatus check_access(const HostDirectory& at, const std::string& name, Access access) override;
  HostStatus remove_file(const HostDirectory& at, const std::string& name) override;
  HostStatus rename_file(const HostDirectory& from, const std::string& name,
                         const HostDirectory& to, const std::string& new_name) override;
  HostStatus replace_file(const HostDirectory& from, const std::string& name,
                          const HostDirectory& to, const std::string& new_name) override;
  HostStatus rename_entry(const HostDirectory& from, const std::string& name,
                          const HostDirectory& to, const std::string& new_name) override;
  HostStatus remove_entry(const HostDirectory& at, const std::string& name) override;
  HostStatus touch_file(const HostDirectory& at, const std::string& name) override;
  HostStatus sync_directory(const HostDirectory& directory) override;
  HostResult<FileInfo> directory_info(const HostDirectory& directory) override;
  HostResult<std::uint64_t> free_space(const HostDirectory& directory) override;
  HostResult<std::string> real_path(const std::string& path) override;
  std::string directory_path() override;
  HostStatus enter_directory(const std::string& path) override;
  HostStatus watch_directory(const HostDirectory& directory) override;
  HostResult<Appeared> wait_for_entries(std::int64_t timeout_ns) override;
  HostResult<HostFile> open_standard_input() override;
  std::optional<std::string> environment(const std::string& name) override;
  HostStatus run_program(const std::string& program,
                         const std::vector<std::string>& arguments) override;
  void write_console(std::string_view text) override;
  void write_error(std::string_view text) override;
  bool is_interactive() override;
  void wait_for_key() override;
  bool log(LogLevel level, std::string_view text) override;
  bool log_lines(const std::vector<LogLine>& lines) override;
  std::int64_t now_ns() override;
  std::uint32_t user_id() override;
  std::optional<std::string> user_name(std::uint32_t id) override;
  int stop_signal() override;
  void stop_on_interrupt() override;

private:
  struct WorkFile {
    std::string bytes;
    std::int64_t mtime_ns = 0;
    std::int64_t ctime_ns = 0;
  };
  struct Open {
    std::string name;
    FileOpen mode;
  };

  HostStatus close_handle(int id) override;
  // The host's removal or move (which of its verbs), after the file is let
  // go: one in memory is dropped, or written out before it moves.
  using RemoveVerb = HostStatus (Host::*)(const HostDirectory&, const std::string&);
  using MoveVerb = HostStatus (Host::*)(const HostDirectory&, const std::string&,
                                        const HostDirectory&, const std::string&);
  HostStatus remove_with(RemoveVerb verb, const HostDirectory& at, const std::string& name);
  HostStatus move_with(MoveVerb verb, const HostDirectory& from, const std::string& name,
                       const HostDirectory& to, const std::string& new_name);

  // The work file in memory under this name of the working directory, if any.
  WorkFile* in_memory(const HostDirectory& at, const std::string& name);
  const Open* open_in_memory(const HostFile& file) const;
  // Whether a work file of this name may be made in memory: one of the work
  // files, in the working directory, that the view knows no entry of.
  bool may_keep(const HostDirectory& at, const std::string& name);
  // MAIL.IN's handle kept between the batch's runs: its host name, and
  // whether a run holds it now (under id). info: the look at it made when a
  // run was given it again, for that run's own first look.
  struct KeptQueue {
    std::string name;
    HostFile file;
    int id = 0;
    bool given = false;
    std::optional<FileInfo> info;
  };
  // The kept handle a handle of a run's stands for, if any.
  KeptQueue* kept_queue(const HostFile& file);
  // MAIL.IN's handle for a run: the kept one, or a new one kept from now.
  HostResult<HostFile> open_queue(const std::string& name);
  // The name may change: the kept handle, unless a run holds it, is closed.
  void let_go(const HostDirectory& at, const std::string& name);

  // Writes the work file out to the disk and forgets it here, for an
  // operation that is the disk's.
  HostStatus to_disk(const HostDirectory& at, const std::string& name);
  FileInfo info_of(const std::string& name, const WorkFile& file);

  Host& m_host;
  DosDirectory& m_view;
  std::map<std::string, WorkFile> m_files;
  std::map<int, Open> m_open;
  // Ids of no host's handle: every host's are at least k_here_id's.
  int m_next_id = -1000;
  std::optional<std::uint64_t> m_free;
  std::uint64_t m_written_since = 0; // bytes written since the free space was asked
  std::optional<std::uint32_t> m_user;
  std::optional<KeptQueue> m_queue;
  // Whether the log has a socket, once a line has told; the lines kept.
  std::optional<bool> m_log_socket;
  std::vector<LogLine> m_log;
};

} // namespace zorvin
