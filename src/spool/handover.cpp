#include "spool/handover.h"

#include "base/record_text.h"
#include "host/file_reads.h"
#include "spool/names.h"
#include "spool/queue_format.h"

#include <cerrno>
#include <optional>

namespace zorvin {

namespace {

constexpr std::string_view k_magic = "zorvin collect 1";
constexpr std::size_t k_largest_record = 64 * 1024;

struct CollectRecord {
  std::string target;
  std::uint64_t target_device = 0;
  std::uint64_t target_inode = 0;
  std::uint64_t target_length = 0;
  std::uint64_t queue_device = 0;
  std::uint64_t queue_inode = 0;
};

std::string record_text(const CollectRecord& record) {
  std::string text = "target " + std::to_string(record.target_device) + " " +
                     std::to_string(record.target_inode) + " " +
                     std::to_string(record.target_length) + " " + hex_of(record.target) + "\n";
  text += "queue " + std::to_string(record.queue_device) + " " +
          std::to_string(record.queue_inode) + "\n";
  return framed_record(k_magic, text);
}

std::optional<CollectRecord> parse_record(std::string_view bytes) {
  std::optional<Framed> framed = unframe_record(bytes, k_magic, 2);
  if (!framed || !whole_lines(framed->rest).empty()) {
    return std::nullopt;
  }
  CollectRecord record;
  std::vector<std::string_view> target = words_of(framed->lines[0]);
  std::vector<std::string_view> queue = words_of(framed->lines[1]);
  if (target.size() != 5 || target[0] != "target" || queue.size() != 3 || queue[0] != "queue" ||
      !parse_number(target[1], record.target_device) ||
      !parse_number(target[2], record.target_inode) ||
      !parse_number(target[3], record.target_length) ||
      !parse_number(queue[1], record.queue_device) || !parse_number(queue[2], record.queue_inode)) {
    return std::nullopt;
  }
  std::optional<std::string> path = bytes_of_hex(target[4]);
  if (!path || path->empty()) {
    return std::nullopt;
  }
  record.target = *path;
  return record;
}

// Reads MAIL.IN whole through the host.
HostResult<std::string> read_all(Host& host, const std::string& name, std::size_t limit) {
  HostResult<int> file = host.open_file(name, HostOpen::read);
  if (!file.ok()) {
    return {{}, file.error};
  }
  std::string bytes;
  std::string buffer(128 * 1024, '\0');
  int error = 0;
  for (;;) {
    HostResult<std::size_t> got = host.read_file(file.value, buffer.data(), buffer.size());
    if (!got.ok()) {
      error = got.error;
      break;
    }
    if (got.value == 0 || bytes.size() > limit) {
      break;
    }
    bytes.append(buffer.data(), got.value);
  }
  host.close_file(file.value);
  return {std::move(bytes), error};
}

// Where MAIL.IN's whole blocks end; nothing when bytes of a block cut short
// stand before its reader's end.
std::optional<std::uint64_t> whole_blocks_end(std::string_view queue, std::uint64_t& blocks) {
  QueueShape shape = shape_of(queue);
  blocks = shape.blocks;
  if (shape.whole_end != shape.content_end) {
    return std::nullopt;
  }
  return shape.whole_end;
}

void write_durably(Host& host, int file, std::string_view bytes, const Location& where,
                   const std::string& name) {
  HostResult<std::size_t> put = host.write_file(file, bytes.data(), bytes.size());
  if (!put.ok()) {
    raise_host_failure(put.error, where, name);
  }
  if (int error = host.sync_file(file)) {
    raise_host_failure(error, where, name);
  }
}

} // namespace

Collected collect_queue(Host& host, DosDirectory& directory, const std::string& target,
                        Location where) {
  const std::string queue_name(k_queue_file);
  HostResult<DosFile> found = directory.find(queue_name);
  if (!found.ok()) {
    raise_host_failure(found.error, where, queue_name);
  }
  if (found.value.refusal != 0) {
    raise_host_failure(found.value.refusal, where, queue_name);
  }
  Collected collected;
  if (!found.value.host_name) {
    return collected;
  }
  const std::string& host_name = *found.value.host_name;
  HostResult<FileInfo> queue_info = host.entry_info(host_name);
  if (!queue_info.ok()) {
    raise_host_failure(queue_info.error, where, queue_name);
  }
  HostResult<std::string> queue = read_all(host, host_name, queue_info.value.size);
  if (!queue.ok()) {
    raise_host_failure(queue.error, where, queue_name);
  }
  std::optional<std::uint64_t> end = whole_blocks_end(queue.value, collected.blocks);
  if (!end) {
    // Half a block: never handed over, never thrown away.
    raise_failure(k_permission_denied, where, queue_name);
  }
  collected.bytes = *end;
  if (*end == 0) {
    return collected; // nothing to collect: the target stays untouched
  }
  HostResult<FileInfo> target_info = host.outside_info(target);
  if (!target_info.ok() && target_info.error != ENOENT) {
    raise_host_failure(target_info.error, where, target);
  }
  // All of MAIL.IN is whole blocks and the target is new: MAIL.IN goes there
  // as it is.
  if (!target_info.ok() && *end == queue.value.size()) {
    int moved = host.move_outside(host_name, target);
    if (moved == 0) {
      directory.removed(host_name);
      collected.moved = true;
      return collected;
    }
    if (moved != EXDEV) {
      raise_host_failure(moved, where, target);
    }
  }
  HostResult<int> out =
      host.open_outside(target, target_info.ok() ? OutsideOpen::append : OutsideOpen::create_new);
  if (!out.ok()) {
    raise_host_failure(out.error, where, target);
  }
  HostResult<FileInfo> opened = host.file_info(out.value);
  if (!opened.ok()) {
    host.close_file(out.value);
    raise_host_failure(opened.error, where, target);
  }
  CollectRecord record{target,
                       opened.value.device,
                       opened.value.inode,
                       opened.value.size,
                       queue_info.value.device,
                       queue_info.value.inode};
  const std::string record_name(k_handover_file);
  HostResult<int> journal = host.open_file(record_name, HostOpen::create_new);
  if (!journal.ok()) {
    host.close_file(out.value);
    raise_host_failure(journal.error, where, record_name);
  }
  try {
    write_durably(host, journal.value, record_text(record), where, record_name);
    if (int error = host.sync_directory()) {
      raise_host_failure(error, where, record_name);
    }
    write_durably(host, out.value, std::string_view(queue.value).substr(0, *end), where, target);
    if (!target_info.ok()) {
      if (int error = host.sync_outside_directory(target)) {
        raise_host_failure(error, where, target);
      }
    }
    if (int error = host.remove_file(host_name)) {
      raise_host_failure(error, where, queue_name);
    }
    directory.removed(host_name);
    if (int error = host.sync_directory()) {
      raise_host_failure(error, where, queue_name);
    }
  } catch (const RunFailure&) {
    // Not handed over: the target back to its length, the record gone.
    if (host.entry_info(host_name).ok()) {
      host.truncate_file(out.value, record.target_length);
      host.sync_file(out.value);
      host.close_file(journal.value);
      host.close_file(out.value);
      host.remove_file(record_name);
      host.sync_directory();
    } else {
      host.close_file(journal.value);
      host.close_file(out.value);
    }
    throw;
  }
  host.close_file(journal.value);
  host.close_file(out.value);
  host.remove_file(record_name);
  return collected;
}

std::string recover_interrupted_collect(Host& host, DosDirectory& directory, Location where) {
  const std::string record_name(k_handover_file);
  HostResult<SmallFile> bytes = read_small_file(host, record_name, k_largest_record);
  if (bytes.error == ENOENT) {
    return {};
  }
  if (!bytes.ok()) {
    raise_host_failure(bytes.error, where, record_name);
  }
  std::string note;
  // A record cut short was never flushed: nothing was appended after it.
  if (std::optional<CollectRecord> record = parse_record(bytes.value.bytes)) {
    HostResult<DosFile> found = directory.find(std::string(k_queue_file));
    bool queue_there = false;
    if (found.ok() && found.value.host_name) {
      HostResult<FileInfo> queue = host.entry_info(*found.value.host_name);
      queue_there = queue.ok() && queue.value.device == record->queue_device &&
                    queue.value.inode == record->queue_inode;
    }
    if (queue_there) {
      // Not handed over yet: whatever reached the target goes again.
      HostResult<FileInfo> info = host.outside_info(record->target);
      if (info.ok() && info.value.device == record->target_device &&
          info.value.inode == record->target_inode && info.value.size >= record->target_length) {
        HostResult<int> out = host.open_outside(record->target, OutsideOpen::append);
        if (!out.ok()) {
          raise_host_failure(out.error, where, record->target);
        }
        int error = host.truncate_file(out.value, record->target_length);
        if (error == 0) {
          error = host.sync_file(out.value);
        }
        host.close_file(out.value);
        if (error != 0) {
          raise_host_failure(error, where, record->target);
        }
      } else if (info.ok() || info.error != ENOENT) {
        note = record->target + " is not the file an interrupted hand-over appended to: left as "
                                "it is, and MAIL.IN waits to be collected again";
      }
    }
  }
  if (int error = host.remove_file(record_name)) {
    raise_host_failure(error, where, record_name);
  }
  if (int error = host.sync_directory()) {
    raise_host_failure(error, where, record_name);
  }
  return note;
}

} // namespace zorvin
