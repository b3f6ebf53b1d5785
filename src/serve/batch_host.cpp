#include "serve/batch_host.h"

#include "base/text_ops.h"
#include "spool/names.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace zorvin {

namespace {

bool is_here(const HostDirectory& at) {
  return at.id() == HostDirectory::k_here_id;
}

bool is_work_file(std::string_view name) {
  return name == k_destination_file || name == k_message_file || name == k_composed_file;
}

bool is_queue(const HostDirectory& at, const std::string& name) {
  return is_here(at) && upper_case(name) == k_queue_file;
}

} // namespace

BatchHost::WorkFile* BatchHost::in_memory(const HostDirectory& at, const std::string& name) {
  if (!is_here(at)) {
    return nullptr;
  }
  auto found = m_files.find(name);
  return found == m_files.end() ? nullptr : &found->second;
}

const BatchHost::Open* BatchHost::open_in_memory(const HostFile& file) const {
  auto found = m_open.find(file.id());
  return found == m_open.end() ? nullptr : &found->second;
}

bool BatchHost::may_keep(const HostDirectory& at, const std::string& name) {
  if (!is_here(at) || !is_work_file(name)) {
    return false;
  }
  HostResult<DosFile> found = m_view.find(name);
  return found.ok() && !found.value.host_name && found.value.refusal == 0 &&
         found.value.taken_by.empty();
}

FileInfo BatchHost::info_of(const std::string& name, const WorkFile& file) {
  FileInfo info;
  info.name = name;
  info.kind = EntryKind::file;
  info.mtime_ns = file.mtime_ns;
  info.ctime_ns = file.ctime_ns;
  info.size = file.bytes.size();
  info.owner = user_id();
  return info;
}

BatchHost::KeptQueue* BatchHost::kept_queue(const HostFile& file) {
  return m_queue && m_queue->given && m_queue->id == file.id() ? &*m_queue : nullptr;
}

HostResult<HostFile> BatchHost::open_queue(const std::string& name) {
  if (m_queue && m_queue->given) {
    return m_host.open_file(k_here, name, FileOpen::update); // a second handle: its own
  }
  if (m_queue && m_queue->name == name) {
    // A MAIL.IN removed meanwhile (by what does not keep to the lock) is
    // made again by the open, as a run's own open would make it.
    HostResult<FileInfo> info = m_host.file_info(m_queue->file);
    if (info.ok() && info.value.links > 0) {
      m_queue->given = true;
      m_queue->info = std::move(info.value);
      return {HostFile(*this, m_queue->id), 0};
    }
  }
  m_queue.reset();
  HostResult<HostFile> opened = m_host.open_file(k_here, name, FileOpen::update);
  if (!opened.ok()) {
    return opened;
  }
  m_queue = KeptQueue{name, std::move(opened.value), m_next_id--, true, std::nullopt};
  return {HostFile(*this, m_queue->id), 0};
}

void BatchHost::let_go(const HostDirectory& at, const std::string& name) {
  if (m_queue && !m_queue->given && is_queue(at, name)) {
    m_queue.reset();
  }
}

void BatchHost::close_queue() {
  if (m_queue && !m_queue->given) {
    m_queue.reset();
  }
}

HostStatus BatchHost::to_disk(const HostDirectory& at, const std::string& name) {
  WorkFile* file = in_memory(at, name);
  if (file == nullptr) {
    return {};
  }
  if (std::any_of(m_open.begin(), m_open.end(),
                  [&](const auto& open) { return open.second.name == name; })) {
    // Held open by the run still: its handles are the memory's, so the file
    // stays there (no operation of a run meets one so).
    return {EBUSY};
  }
  HostResult<HostFile> made = m_host.open_file(k_here, name, FileOpen::replace);
  if (!made.ok()) {
    return {made.error};
  }
  HostResult<std::size_t> written = file->bytes.empty()
                                        ? HostResult<std::size_t>{}
                                        : m_host.write_file(made.value, 0, file->bytes);
  HostStatus closed = made.value.close();
  if (!written.ok()) {
    return {written.error};
  }
  if (!closed.ok()) {
    return closed;
  }
  m_files.erase(name);
  return {};
}

HostStatus BatchHost::write_out(std::string& failed) {
  while (!m_files.empty()) {
    const std::string name = m_files.begin()->first;
    if (HostStatus written = to_disk(k_here, name); !written.ok()) {
      failed = name;
      m_files.erase(name); // told once; the next run clears what it left
      return written;
    }
  }
  return {};
}

HostResult<HostFile> BatchHost::open_file(const HostDirectory& at, const std::string& name,
                                          FileOpen mode) {
  if (mode == FileOpen::update && is_queue(at, name)) {
    return open_queue(name);
  }
  WorkFile* file = in_memory(at, name);
  if (file == nullptr) {
    const bool makes = mode == FileOpen::replace || mode == FileOpen::update ||
                       mode == FileOpen::create_new || mode == FileOpen::append_new;
    if (!makes || !may_keep(at, name)) {
      return m_host.open_file(at, name, mode);
    }
    const std::int64_t now = m_host.now_ns();
    file = &m_files[name];
    file->mtime_ns = now;
    file->ctime_ns = now;
  } else if (mode == FileOpen::create_new || mode == FileOpen::append_new) {
    return {{}, EEXIST};
  } else if (mode == FileOpen::replace && !file->bytes.empty()) {
    file->bytes.clear();
    file->mtime_ns = file->ctime_ns = m_host.now_ns();
  }
  const int id = m_next_id--;
  m_open[id] = Open{name, mode};
  return {HostFile(*this, id), 0};
}

HostResult<std::size_t> BatchHost::read_file(const HostFile& handle, std::uint64_t offset,
                                             char* buffer, std::size_t size) {
  if (KeptQueue* kept = kept_queue(handle)) {
    kept->info.reset();
    return m_host.read_file(kept->file, offset, buffer, size);
  }
  const Open* open = open_in_memory(handle);
  if (open == nullptr) {
    return m_host.read_file(handle, offset, buffer, size);
  }
  const WorkFile* file = in_memory(k_here, open->name);
  if (file == nullptr) {
    return {0, EBADF};
  }
  const std::string& bytes = file->bytes;
  if (offset >= bytes.size()) {
    return {0, 0};
  }
  const std::size_t n = std::min<std::size_t>(size, bytes.size() - offset);
  std::memcpy(buffer, bytes.data() + offset, n);
  return {n, 0};
}

HostResult<std::size_t> BatchHost::write_file(const HostFile& handle, std::uint64_t offset,
                                              std::string_view bytes) {
  const Open* open = open_in_memory(handle);
  if (open == nullptr) {
    KeptQueue* kept = kept_queue(handle);
    if (kept != nullptr) {
      kept->info.reset();
    }
    HostResult<std::size_t> written =
        m_host.write_file(kept != nullptr ? kept->file : handle, offset, bytes);
    m_written_since += written.value;
    return written;
  }
  WorkFile* kept = in_memory(k_here, open->name);
  if (kept == nullptr) {
    return {0, EBADF};
  }
  WorkFile& file = *kept;
  const bool at_end = open->mode == FileOpen::append || open->mode == FileOpen::append_new;
  const std::size_t at = at_end ? file.bytes.size() : static_cast<std::size_t>(offset);
  if (file.bytes.size() < at + bytes.size()) {
    file.bytes.resize(at + bytes.size());
  }
  file.bytes.replace(at, bytes.size(), bytes);
  file.mtime_ns = file.ctime_ns = m_host.now_ns();
  return {bytes.size(), 0};
}

HostResult<FileInfo> BatchHost::file_info(const HostFile& handle) {
  if (KeptQueue* kept = kept_queue(handle)) {
    // The look made as the run was given the handle is the run's first.
    if (std::optional<FileInfo> info = std::exchange(kept->info, std::nullopt)) {
      return {std::move(*info), 0};
    }
    return m_host.file_info(kept->file);
  }
  const Open* open = open_in_memory(handle);
  if (open == nullptr) {
    return m_host.file_info(handle);
  }
  const WorkFile* file = in_memory(k_here, open->name);
  if (file == nullptr) {
    return {{}, EBADF};
  }
  return {info_of(open->name, *file), 0};
}

HostStatus BatchHost::truncate_file(const HostFile& handle, std::uint64_t size) {
  if (KeptQueue* kept = kept_queue(handle)) {
    kept->info.reset();
    return m_host.truncate_file(kept->file, size);
  }
  const Open* open = open_in_memory(handle);
  if (open == nullptr) {
    return m_host.truncate_file(handle, size);
  }
  WorkFile* file = in_memory(k_here, open->name);
  if (file == nullptr) {
    return {EBADF};
  }
  file->bytes.resize(static_cast<std::size_t>(size));
  file->mtime_ns = file->ctime_ns = m_host.now_ns();
  return {};
}

HostStatus BatchHost::sync_file(const HostFile& handle) {
  if (KeptQueue* kept = kept_queue(handle)) {
    return m_host.sync_file(kept->file);
  }
  // A work file is never to survive a power cut.
  return open_in_memory(handle) == nullptr ? m_host.sync_file(handle) : HostStatus{};
}

HostStatus BatchHost::lock(const HostHandle& handle, LockMode mode) {
  if (m_queue && m_queue->given && m_queue->id == handle.id()) {
    return m_host.lock(m_queue->file, mode);
  }
  return m_open.contains(handle.id()) ? HostStatus{} : m_host.lock(handle, mode);
}

HostStatus BatchHost::close_handle(int id) {
  if (m_queue && m_queue->id == id) {
    // Kept for the batch's next run; closed at the batch's end.
    m_queue->given = false;
    m_queue->info.reset();
    return {};
  }
  m_open.erase(id);
  return {};
}

HostResult<HostDirectory> BatchHost::open_directory(const HostDirectory& at,
                                                    const std::string& name, DirectoryOpen mode) {
  return m_host.open_directory(at, name, mode);
}

HostStatus BatchHost::list_directory(const HostDirectory& directory, const EachEntry& each) {
  HostStatus listed = m_host.list_directory(directory, each);
  if (is_here(directory)) {
    for (const auto& [name, file] : m_files) {
      each(name, EntryKind::file);
    }
  }
  return listed;
}

HostResult<FileInfo> BatchHost::entry_info(const HostDirectory& at, const std::string& name) {
  if (const WorkFile* file = in_memory(at, name)) {
    return {info_of(name, *file), 0};
  }
  return m_host.entry_info(at, name);
}

HostStatus BatchHost::check_access(const HostDirectory& at, const std::string& name,
                                   Access access) {
  return m_host.check_access(at, name, access);
}

HostStatus BatchHost::remove_with(RemoveVerb verb, const HostDirectory& at,
                                  const std::string& name) {
  let_go(at, name);
  if (in_memory(at, name) != nullptr) {
    m_files.erase(name);
    return {};
  }
  return (m_host.*verb)(at, name);
}

HostStatus BatchHost::move_with(MoveVerb verb, const HostDirectory& from, const std::string& name,
                                const HostDirectory& to, const std::string& new_name) {
  // A move is the disk's: a file that lives in memory is written out first.
  let_go(from, name);
  let_go(to, new_name);
  if (HostStatus written = to_disk(from, name); !written.ok()) {
    return written;
  }
  return (m_host.*verb)(from, name, to, new_name);
}

HostStatus BatchHost::remove_file(const HostDirectory& at, const std::string& name) {
  return remove_with(&Host::remove_file, at, name);
}

HostStatus BatchHost::remove_entry(const HostDirectory& at, const std::string& name) {
  return remove_with(&Host::remove_entry, at, name);
}

HostStatus BatchHost::rename_file(const HostDirectory& from, const std::string& name,
                                  const HostDirectory& to, const std::string& new_name) {
  return move_with(&Host::rename_file, from, name, to, new_name);
}

HostStatus BatchHost::rename_entry(const HostDirectory& from, const std::string& name,
                                   const HostDirectory& to, const std::string& new_name) {
  return move_with(&Host::rename_entry, from, name, to, new_name);
}

HostStatus BatchHost::replace_file(const HostDirectory& from, const std::string& name,
                                   const HostDirectory& to, const std::string& new_name) {
  return move_with(&Host::replace_file, from, name, to, new_name);
}

HostStatus BatchHost::touch_file(const HostDirectory& at, const std::string& name) {
  if (WorkFile* file = in_memory(at, name)) {
    file->mtime_ns = file->ctime_ns = m_host.now_ns();
    return {};
  }
  return m_host.touch_file(at, name);
}

HostStatus BatchHost::sync_directory(const HostDirectory& directory) {
  return m_host.sync_directory(directory);
}

HostResult<FileInfo> BatchHost::directory_info(const HostDirectory& directory) {
  return m_host.directory_info(directory);
}

HostResult<std::uint64_t> BatchHost::free_space(const HostDirectory& directory) {
  if (!is_here(directory)) {
    return m_host.free_space(directory);
  }
  if (!m_free) {
    HostResult<std::uint64_t> free = m_host.free_space(directory);
    if (!free.ok()) {
      return free;
    }
    m_free = free.value;
    m_written_since = 0;
  }
  return {*m_free - std::min(*m_free, m_written_since), 0};
}

HostResult<std::string> BatchHost::real_path(const std::string& path) {
  return m_host.real_path(path);
}

std::string BatchHost::directory_path() {
  return m_host.directory_path();
}

HostStatus BatchHost::enter_directory(const std::string& path) {
  return m_host.enter_directory(path);
}

HostStatus BatchHost::watch_directory(const HostDirectory& directory) {
  return m_host.watch_directory(directory);
}

HostResult<Host::Appeared> BatchHost::wait_for_entries(std::int64_t timeout_ns) {
  return m_host.wait_for_entries(timeout_ns);
}

HostResult<HostFile> BatchHost::open_standard_input() {
  return m_host.open_standard_input();
}

std::optional<std::string> BatchHost::environment(const std::string& name) {
  return m_host.environment(name);
}

HostStatus BatchHost::run_program(const std::string& program,
                                  const std::vector<std::string>& arguments) {
  // The program may read what the run wrote: the disk holds it all first;
  // and it may move MAIL.IN.
  close_queue();
  std::string failed;
  if (HostStatus written = write_out(failed); !written.ok()) {
    return written;
  }
  return m_host.run_program(program, arguments);
}

void BatchHost::write_console(std::string_view text) {
  m_host.write_console(text);
}

void BatchHost::write_error(std::string_view text) {
  m_host.write_error(text);
}

bool BatchHost::is_interactive() {
  return m_host.is_interactive();
}

void BatchHost::wait_for_key() {
  m_host.wait_for_key();
}

bool BatchHost::log(LogLevel level, std::string_view text) {
  if (!m_log_socket) {
    m_log_socket = m_host.log(level, text);
    return *m_log_socket;
  }
  if (!*m_log_socket) {
    return false;
  }
  m_log.push_back({level, std::string(text)});
  return true;
}

bool BatchHost::log_lines(const std::vector<LogLine>& lines) {
  send_log();
  return m_host.log_lines(lines);
}

void BatchHost::send_log() {
  if (!m_log.empty()) {
    m_host.log_lines(m_log);
    m_log.clear();
  }
}

std::int64_t BatchHost::now_ns() {
  return m_host.now_ns();
}

std::uint32_t BatchHost::user_id() {
  if (!m_user) {
    m_user = m_host.user_id();
  }
  return *m_user;
}

std::optional<std::string> BatchHost::user_name(std::uint32_t id) {
  return m_host.user_name(id);
}

int BatchHost::stop_signal() {
  return m_host.stop_signal();
}

void BatchHost::stop_on_interrupt() {
  m_host.stop_on_interrupt();
}

} // namespace zorvin
