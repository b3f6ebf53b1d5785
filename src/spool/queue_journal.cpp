#include "spool/queue_journal.h"

#include "base/record_text.h"
#include "dos/text_end.h"
#include "host/file_reads.h"
#include "spool/names.h"

#include <algorithm>
#include <cerrno>
#include <vector>

namespace zorvin {

namespace {

constexpr std::string_view k_magic = "zorvin journal 1";

bool parse_request(std::string_view line, FileInfo& request) {
  std::vector<std::string_view> w = words_of(line);
  if (w.size() != 7 || w[0] != "request" || !parse_number(w[1], request.device) ||
      !parse_number(w[2], request.inode) || !parse_number(w[3], request.size) ||
      !parse_number(w[4], request.mtime_ns) || !parse_number(w[5], request.ctime_ns)) {
    return false;
  }
  std::optional<std::string> name = bytes_of_hex(w[6]);
  if (!name || name->empty()) {
    return false;
  }
  request.name = *name;
  return true;
}

bool parse_queue(std::string_view line, JournalRecord& record) {
  if (line == "queue absent") {
    record.queue_existed = false;
    return true;
  }
  std::vector<std::string_view> w = words_of(line);
  if (w.size() != 6 || w[0] != "queue" || !parse_number(w[1], record.queue_device) ||
      !parse_number(w[2], record.queue_inode) || !parse_number(w[3], record.queue_length) ||
      !parse_number(w[4], record.append_at)) {
    return false;
  }
  std::optional<std::string> tail = bytes_of_hex(w[5]);
  if (!tail || record.append_at + tail->size() != record.queue_length) {
    return false;
  }
  record.tail = *tail;
  record.queue_existed = true;
  return true;
}

// Writes bytes at offset of an open file.
int write_at(Host& host, int file, std::uint64_t offset, std::string_view bytes) {
  if (int error = host.seek_file(file, offset)) {
    return error;
  }
  HostResult<std::size_t> put = host.write_file(file, bytes.data(), bytes.size());
  return put.error;
}

// Puts a file that existed back to its length and tail: idempotent, so a run
// cut short while it does this is put right by the next one.
int restore_queue(Host& host, int queue, const JournalRecord& record) {
  if (int error = write_at(host, queue, record.append_at, record.tail)) {
    return error;
  }
  if (int error = host.truncate_file(queue, record.queue_length)) {
    return error;
  }
  return host.sync_file(queue);
}

} // namespace

std::string journal_head(const JournalRecord& record) {
  const FileInfo& request = record.request;
  std::string text = "request " + std::to_string(request.device) + " " +
                     std::to_string(request.inode) + " " + std::to_string(request.size) + " " +
                     std::to_string(request.mtime_ns) + " " + std::to_string(request.ctime_ns) +
                     " " + hex_of(request.name) + "\n";
  if (record.queue_existed) {
    text += "queue " + std::to_string(record.queue_device) + " " +
            std::to_string(record.queue_inode) + " " + std::to_string(record.queue_length) + " " +
            std::to_string(record.append_at) + " " + hex_of(record.tail) + "\n";
  } else {
    text += "queue absent\n";
  }
  return framed_record(k_magic, text);
}

std::string journal_created_line(std::uint64_t device, std::uint64_t inode) {
  return "created " + std::to_string(device) + " " + std::to_string(inode) + "\n";
}

std::optional<JournalRecord> parse_journal(std::string_view bytes) {
  std::optional<Framed> head = unframe_record(bytes, k_magic, 2);
  JournalRecord record;
  if (!head || !parse_request(head->lines[0], record.request) ||
      !parse_queue(head->lines[1], record)) {
    return std::nullopt;
  }
  for (std::string_view line : whole_lines(head->rest)) {
    std::vector<std::string_view> w = words_of(line);
    if (w.size() == 3 && w[0] == "created" && !record.queue_existed &&
        parse_number(w[1], record.created_device) && parse_number(w[2], record.created_inode)) {
      record.created = true;
    } else if (line == k_journal_commit_line.substr(0, k_journal_commit_line.size() - 1)) {
      record.committed = true;
    }
  }
  return record;
}

QueueJournal::~QueueJournal() {
  close_handles();
}

void QueueJournal::close_handles() {
  if (m_journal >= 0) {
    m_host.close_file(m_journal);
    m_journal = -1;
  }
  if (m_queue >= 0) {
    m_host.close_file(m_queue);
    m_queue = -1;
  }
}

int QueueJournal::write_journal(std::string_view bytes) {
  HostResult<std::size_t> put = m_host.write_file(m_journal, bytes.data(), bytes.size());
  if (!put.ok()) {
    return put.error;
  }
  return m_host.sync_file(m_journal);
}

void QueueJournal::begin(const FileInfo& request, Location where) {
  const std::string queue_name(k_queue_file);
  HostResult<DosFile> found = m_directory.find(queue_name);
  if (!found.ok()) {
    raise_host_failure(found.error, where, queue_name);
  }
  if (found.value.refusal != 0) {
    raise_host_failure(found.value.refusal, where, queue_name);
  }
  m_record = JournalRecord{};
  m_record.request = request;
  if (found.value.host_name) {
    m_queue_name = *found.value.host_name;
    HostResult<int> queue = m_host.open_file(m_queue_name, HostOpen::update);
    if (!queue.ok()) {
      raise_host_failure(queue.error, where, queue_name);
    }
    m_queue = queue.value;
    HostResult<FileInfo> info = m_host.file_info(m_queue);
    if (!info.ok()) {
      raise_host_failure(info.error, where, queue_name);
    }
    HostResult<AppendPoint> point = append_point(m_host, m_queue, info.value.size);
    if (!point.ok()) {
      raise_host_failure(point.error, where, queue_name);
    }
    m_record.queue_existed = true;
    m_record.queue_device = info.value.device;
    m_record.queue_inode = info.value.inode;
    m_record.append_at = point.value.at;
    m_record.tail = std::move(point.value.tail);
    m_record.queue_length = m_record.append_at + m_record.tail.size();
  }
  HostResult<int> journal = m_host.open_file(std::string(k_journal_file), HostOpen::create_new);
  if (!journal.ok()) {
    raise_host_failure(journal.error, where, std::string(k_journal_file));
  }
  m_journal = journal.value;
  std::string head = journal_head(m_record);
  m_uncommitted_length = head.size();
  if (int error = write_journal(head)) {
    raise_host_failure(error, where, std::string(k_journal_file));
  }
  if (int error = m_host.sync_directory()) {
    raise_host_failure(error, where, std::string(k_journal_file));
  }
  if (m_record.queue_existed) {
    return;
  }
  // Created only once the journal says so, and recorded before any write.
  m_queue_name = queue_name;
  HostResult<int> queue = m_host.open_file(m_queue_name, HostOpen::create_new);
  if (!queue.ok()) {
    raise_host_failure(queue.error, where, queue_name);
  }
  m_queue = queue.value;
  m_directory.created(queue_name, m_queue_name);
  HostResult<FileInfo> info = m_host.file_info(m_queue);
  if (!info.ok()) {
    raise_host_failure(info.error, where, queue_name);
  }
  m_record.created = true;
  m_record.created_device = info.value.device;
  m_record.created_inode = info.value.inode;
  std::string created = journal_created_line(info.value.device, info.value.inode);
  m_uncommitted_length += created.size();
  if (int error = write_journal(created)) {
    raise_host_failure(error, where, std::string(k_journal_file));
  }
  if (int error = m_host.sync_directory()) {
    raise_host_failure(error, where, queue_name);
  }
}

void QueueJournal::commit(Location where) {
  // EIO from a flush is not tried again: what it covered is in an unknown
  // state, and the run rolls back.
  if (int error = m_host.sync_file(m_queue)) {
    raise_host_failure(error, where, std::string(k_queue_file));
  }
  HostResult<FileInfo> queue = m_host.file_info(m_queue);
  if (!queue.ok()) {
    raise_host_failure(queue.error, where, std::string(k_queue_file));
  }
  m_queued = queue.value.size - m_record.append_at;
  if (int error = write_journal(k_journal_commit_line)) {
    raise_host_failure(error, where, std::string(k_journal_file));
  }
  m_record.committed = true;
}

void QueueJournal::finish() {
  close_handles();
  // Left behind, a committed journal is only ever dropped by the next run.
  m_host.remove_file(std::string(k_journal_file));
}

int QueueJournal::roll_back() {
  if (!begun()) {
    return 0;
  }
  if (m_record.committed) {
    // The request is still there: the mark must go before MAIL.IN is touched.
    if (int error = m_host.truncate_file(m_journal, m_uncommitted_length)) {
      return error;
    }
    if (int error = m_host.sync_file(m_journal)) {
      return error;
    }
    m_record.committed = false;
  }
  if (!m_record.queue_existed) {
    // Absent again, when the run got as far as creating it.
    if (m_queue >= 0) {
      if (int error = m_host.remove_file(m_queue_name); error != 0 && error != ENOENT) {
        return error;
      }
      m_directory.removed(m_queue_name);
    }
  } else if (int error = restore_queue(m_host, m_queue, m_record)) {
    return error;
  }
  close_handles();
  if (int error = m_host.remove_file(std::string(k_journal_file))) {
    return error;
  }
  return m_host.sync_directory();
}

namespace {

// Puts MAIL.IN back after a run that had not committed; a note when it is
// not the file the journal describes and is left alone.
std::string roll_back_queue(Host& host, DosDirectory& directory, const JournalRecord& record,
                            const Location& where) {
  const std::string queue_name(k_queue_file);
  HostResult<DosFile> found = directory.find(queue_name);
  if (!found.ok()) {
    raise_host_failure(found.error, where, queue_name);
  }
  if (!found.value.host_name) {
    if (record.queue_existed) {
      return "MAIL.IN is gone since the interrupted run began: nothing to put back";
    }
    return {}; // as it was: absent
  }
  const std::string& host_name = *found.value.host_name;
  HostResult<FileInfo> info = host.entry_info(host_name);
  if (!info.ok()) {
    raise_host_failure(info.error, where, queue_name);
  }
  if (!record.queue_existed) {
    bool made_by_run = record.created ? info.value.device == record.created_device &&
                                            info.value.inode == record.created_inode
                                      : info.value.size == 0;
    if (!made_by_run) {
      return "MAIL.IN is not the file the interrupted run created: left as it is";
    }
    if (int error = host.remove_file(host_name)) {
      raise_host_failure(error, where, queue_name);
    }
    directory.removed(host_name);
    if (int error = host.sync_directory()) {
      raise_host_failure(error, where, queue_name);
    }
    return {};
  }
  if (info.value.device != record.queue_device || info.value.inode != record.queue_inode ||
      info.value.size < record.queue_length) {
    return "MAIL.IN is not the file the interrupted run appended to: left as it is";
  }
  HostResult<int> queue = host.open_file(host_name, HostOpen::update);
  if (!queue.ok()) {
    raise_host_failure(queue.error, where, queue_name);
  }
  int error = restore_queue(host, queue.value, record);
  host.close_file(queue.value);
  if (error != 0) {
    raise_host_failure(error, where, queue_name);
  }
  return {};
}

// Removes the request of a run that had committed, when it is still there.
bool remove_committed_request(Host& host, DosDirectory& directory, const FileInfo& request,
                              const Location& where) {
  HostResult<FileInfo> info = host.entry_info(request.name);
  if (!info.ok() && info.error != ENOENT) {
    raise_host_failure(info.error, where, request.name);
  }
  // A new request under the same name, or on the same inode, is not it.
  if (!info.ok() || info.value.kind != EntryKind::file || !same_file(info.value, request)) {
    return false;
  }
  if (int error = host.remove_file(request.name)) {
    raise_host_failure(error, where, request.name);
  }
  directory.removed(request.name);
  if (int error = host.sync_directory()) {
    raise_host_failure(error, where, request.name);
  }
  return true;
}

} // namespace

Recovery recover_interrupted_run(Host& host, DosDirectory& directory, Location where) {
  const std::string journal_name(k_journal_file);
  Recovery recovery;
  HostResult<SmallFile> bytes = read_small_file(host, journal_name, k_largest_journal);
  if (bytes.error == ENOENT) {
    return recovery;
  }
  if (!bytes.ok()) {
    raise_host_failure(bytes.error, where, journal_name);
  }
  std::optional<JournalRecord> record = parse_journal(bytes.value.bytes);
  if (!record) {
    recovery.done = Recovery::Done::dropped;
  } else {
    recovery.request = record->request.name;
    if (record->committed) {
      remove_committed_request(host, directory, record->request, where);
      recovery.done = Recovery::Done::rolled_forward;
    } else {
      recovery.note = roll_back_queue(host, directory, *record, where);
      recovery.done =
          recovery.note.empty() ? Recovery::Done::rolled_back : Recovery::Done::left_alone;
    }
  }
  if (int error = host.remove_file(journal_name)) {
    raise_host_failure(error, where, journal_name);
  }
  if (int error = host.sync_directory()) {
    raise_host_failure(error, where, journal_name);
  }
  return recovery;
}

} // namespace zorvin
