#include "commit/handover_recovery.h"

#include "commit/handover_bytes.h"
#include "commit/handover_record.h"
#include "host/file_reads.h"
#include "report/console.h"
#include "spool/names.h"
#include "spool/outside.h"

#include <algorithm>
#include <cerrno>
#include <optional>

namespace zorvin {

namespace {

void drop_record(Host& host, const Location& where) {
  const std::string record_name(k_handover_file);
  value_or_raise(host.remove_file(k_here, record_name), where, record_name);
  value_or_raise(host.sync_directory(k_here), where, record_name);
}

// The line for a hand-over whose file is not as its append left it.
std::string left_note(const HandoverRecord& record, const std::string& why) {
  return "a hand-over to " + record.target + " was cut short, and " + why +
         ": both files are left as they are, MAIL.IN with all its blocks; once the target "
         "holds none of that hand-over's bytes after its first " +
         std::to_string(record.target_length) + ", remove " + std::string(k_handover_file) +
         " and collect again";
}

// MAIL.IN's host name, when MAIL.IN is the file the record names.
std::optional<std::string> recorded_queue(Host& host, DosDirectory& directory,
                                          const HandoverRecord& record) {
  HostResult<DosFile> found = directory.find(std::string(k_queue_file));
  if (!found.ok() || !found.value.host_name) {
    return std::nullopt;
  }
  HostResult<FileInfo> queue = host.entry_info(k_here, *found.value.host_name);
  if (!queue.ok() || queue.value.inode != record.queue_inode) {
    return std::nullopt;
  }
  return found.value.host_name;
}

// The target as recovery finds it: by its path from the spool first, then
// by the path the operator gave, the first that names the file of this
// inode; otherwise why not, for the note.
struct FoundTarget {
  std::optional<std::string> path;
  std::string why;
};

FoundTarget find_target(Host& host, const HandoverRecord& record, std::uint64_t inode,
                        const Location& where) {
  FoundTarget found;
  bool another = false;
  int error = ENOENT;
  for (const std::optional<std::string>& path : {record.relative, std::optional(record.target)}) {
    if (!path) {
      continue;
    }
    HostResult<FileInfo> info = outside_info(host, *path);
    if (info.ok() && info.value.inode == inode) {
      found.path = *path;
      return found;
    }
    another = another || info.ok();
    error = info.ok() || info.error == ENOENT ? error : info.error;
  }
  if (another) {
    found.why = "the target is another file now";
  } else if (error != ENOENT) {
    found.why = "the target cannot be looked at (" +
                failure_words(RunFailure{failure_for_errno(error), where, record.target, error}) +
                ")";
  } else {
    found.why = record.relative ? "the target is gone"
                                : "the target is gone, or not where it was "
                                  "(on a file system mounted elsewhere?)";
  }
  return found;
}

void sync_target_directory(Host& host, const std::string& path, const Location& where) {
  value_or_raise(sync_outside_directory(host, path), where, path);
}

// A move: MAIL.IN's name goes once the target's stands, both made durable.
HandoverRecovery recover_move(Host& host, DosDirectory& directory, const HandoverRecord& record,
                              const std::optional<std::string>& queue_name, const Location& where) {
  HandoverRecovery recovery;
  recovery.done = HandoverRecovery::Done::dropped;
  FoundTarget target = find_target(host, record, record.queue_inode, where);
  if (target.path) {
    sync_target_directory(host, *target.path, where);
    if (queue_name) {
      // Both names stand: the move is finished.
      value_or_raise(host.remove_file(k_here, *queue_name), where, k_queue_file);
      directory.removed(*queue_name);
      recovery.done = HandoverRecovery::Done::finished;
    }
  }
  drop_record(host, where);
  return recovery;
}

// An append, while MAIL.IN is still there.
HandoverRecovery recover_append(Host& host, DosDirectory& directory, const HandoverRecord& record,
                                const std::string& queue_name, const Location& where) {
  HandoverRecovery recovery;
  recovery.done = HandoverRecovery::Done::dropped;
  auto leave = [&](const std::string& why) {
    recovery.done = HandoverRecovery::Done::left;
    recovery.note = left_note(record, why);
    return recovery;
  };
  FoundTarget found = find_target(host, record, record.target_inode, where);
  if (!found.path) {
    return leave(found.why);
  }
  const std::string& target = *found.path;
  HostFile out = value_or_raise(open_outside(host, target, OutsideOpen::append), where, target);
  HostFile queue =
      value_or_raise(host.open_file(k_here, queue_name, FileOpen::read), where, k_queue_file);
  const std::uint64_t size = value_or_raise(host.file_info(out), where, target).size;
  const std::uint64_t queue_size = value_or_raise(host.file_info(queue), where, k_queue_file).size;
  const std::uint64_t before = record.target_length;
  if (size < before) {
    return leave("the target is shorter than before it (" + std::to_string(size) + " bytes, " +
                 std::to_string(before) + " before)");
  }
  // All of the append is there: the hand-over is finished.
  if (record.appended && size >= before + *record.appended &&
      value_or_raise(checks_as(host, out, before, *record.appended, record.check), where, target)) {
    if (queue_size != record.queue_length) {
      return leave("MAIL.IN has changed since (" + std::to_string(queue_size) + " bytes, " +
                   std::to_string(record.queue_length.value_or(0)) + " then)");
    }
    value_or_raise(host.sync_file(out), where, target);
    sync_target_directory(host, target, where);
    queue.close();
    value_or_raise(host.remove_file(k_here, queue_name), where, k_queue_file);
    directory.removed(queue_name);
    value_or_raise(host.sync_directory(k_here), where, k_queue_file);
    drop_record(host, where);
    recovery.done = HandoverRecovery::Done::finished;
    return recovery;
  }
  // Only the beginning of the append is there, or all of it with holes that
  // read back as NUL (the length reached the disk before the bytes), and
  // nothing after it: cut back, and MAIL.IN waits to be collected again.
  const std::uint64_t after = size - before;
  if ((!record.appended || after <= *record.appended) &&
      value_or_raise(compare_with_queue(host, out, before, after, queue,
                                        record.appended ? Holes::allowed : Holes::refused),
                     where, target)
          .ours) {
    if (after > 0) {
      value_or_raise(host.truncate_file(out, before), where, target);
      value_or_raise(host.sync_file(out), where, target);
      recovery.done = HandoverRecovery::Done::cut_back;
    }
    drop_record(host, where);
    return recovery;
  }
  // Nothing of that hand-over reached the target: another appended there
  // since, and every hand-over appends only after whole blocks, so what
  // follows does not begin with MAIL.IN's first block. MAIL.IN waits.
  std::optional<std::uint64_t> first =
      value_or_raise(first_block_size(host, queue, queue_size), where, k_queue_file);
  if (first && after > 0 &&
      !value_or_raise(
           compare_with_queue(host, out, before, std::min(*first, after), queue, Holes::refused),
           where, target)
           .ours) {
    drop_record(host, where);
    return recovery;
  }
  return leave("what the target holds after its first " + std::to_string(before) +
               " bytes is not what that hand-over appended");
}

} // namespace

HandoverRecovery recover_handover(Host& host, DosDirectory& directory, Location where) {
  const std::string record_name(k_handover_file);
  HostResult<SmallFile> bytes =
      read_small_file(host, k_here, record_name, k_largest_handover_record);
  if (bytes.error == ENOENT) {
    return {};
  }
  value_or_raise(bytes, where, record_name);
  // A record cut short was never flushed: nothing was appended or moved
  // after it.
  std::optional<HandoverRecord> record = parse_handover_record(bytes.value.bytes);
  if (!record) {
    drop_record(host, where);
    return {HandoverRecovery::Done::dropped, {}};
  }
  std::optional<std::string> queue_name = recorded_queue(host, directory, *record);
  if (record->moved) {
    return recover_move(host, directory, *record, queue_name, where);
  }
  if (!queue_name) {
    // MAIL.IN gone: the hand-over was complete.
    drop_record(host, where);
    return {HandoverRecovery::Done::dropped, {}};
  }
  return recover_append(host, directory, *record, *queue_name, where);
}

std::string recover_interrupted_collect(Host& host, DosDirectory& directory, Location where) {
  return recover_handover(host, directory, where).note;
}

} // namespace zorvin
