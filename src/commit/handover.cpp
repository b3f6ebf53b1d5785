#include "commit/handover.h"

#include "commit/handover_bytes.h"
#include "commit/handover_record.h"
#include "host/file_reads.h"
#include "spool/names.h"
#include "spool/outside.h"

#include <algorithm>
#include <cerrno>
#include <optional>
#include <vector>

namespace zorvin {

namespace {

// Appends MAIL.IN's first count bytes to out; written counts what reached
// out.
void append_queue(Host& host, const HostFile& queue, const HostFile& out, std::uint64_t count,
                  std::uint64_t& written, const Location& where, const std::string& target) {
  HostResult<std::uint64_t> read = read_pieces(host, queue, 0, count, [&](std::string_view piece) {
    HostResult<std::size_t> put = host.write_file(out, 0, piece);
    written += put.value;
    value_or_raise(put, where, target);
  });
  value_or_raise(read, where, k_queue_file);
  if (read.value != count) {
    // Something that keeps no lock took bytes from MAIL.IN meanwhile.
    raise_failure(k_permission_denied, where, std::string(k_queue_file));
  }
}

bool ends_with_whole_block(Host& host, const HostFile& file, std::uint64_t size,
                           const Location& where, const std::string& name) {
  if (size == 0) {
    return true;
  }
  return value_or_raise(read_last_bytes(host, file, size, k_block_end.size()), where, name) ==
         k_block_end;
}

// The names of an absolute path, in order.
std::vector<std::string> names_of(const std::string& path) {
  std::vector<std::string> names;
  for (std::size_t at = 0; at < path.size();) {
    std::size_t end = std::min(path.find('/', at), path.size());
    if (end > at) {
      names.push_back(path.substr(at, end - at));
    }
    at = end + 1;
  }
  return names;
}

// Where path leads once its links are followed (the last one too), as an
// absolute path; for a file not yet there, its directory's and its name.
std::optional<std::string> real_target(Host& host, const std::string& path) {
  if (HostResult<std::string> real = host.real_path(path); real.ok()) {
    return real.value;
  } else if (real.error != ENOENT) {
    return std::nullopt;
  }
  const std::size_t slash = path.find_last_of('/');
  const std::string directory = slash == std::string::npos ? "."
                                : slash == 0               ? "/"
                                                           : path.substr(0, slash);
  HostResult<std::string> real = host.real_path(directory);
  if (!real.ok()) {
    return std::nullopt;
  }
  return real.value + (real.value == "/" ? "" : "/") + path.substr(slash + 1);
}

// The target's path from the spool, when it lies on the spool's file system:
// it leads there still once that file system is mounted elsewhere.
std::optional<std::string> path_from_spool(Host& host, const std::string& target) {
  HostResult<FileInfo> spool = host.directory_info(k_here);
  HostResult<FileInfo> lies_in = outside_directory_info(host, target);
  if (!spool.ok() || !lies_in.ok() || spool.value.device != lies_in.value.device) {
    return std::nullopt;
  }
  HostResult<std::string> here = host.real_path(".");
  std::optional<std::string> there = real_target(host, target);
  if (!here.ok() || !there) {
    return std::nullopt;
  }
  std::vector<std::string> from = names_of(here.value);
  std::vector<std::string> to = names_of(*there);
  std::size_t common = 0;
  while (common < from.size() && common < to.size() && from[common] == to[common]) {
    ++common;
  }
  std::string path;
  for (std::size_t i = common; i < from.size(); ++i) {
    path += "../";
  }
  for (std::size_t i = common; i < to.size(); ++i) {
    path += to[i] + (i + 1 < to.size() ? "/" : "");
  }
  return path;
}

// The record made, written and flushed, its name too: before the first byte
// reaches the target, or MAIL.IN is moved there.
HostFile write_record(Host& host, const HandoverRecord& record, const Location& where) {
  const std::string record_name(k_handover_file);
  HostFile file =
      value_or_raise(host.open_file(k_here, record_name, FileOpen::create_new), where, record_name);
  value_or_raise(host.write_file(file, 0, handover_record_text(record)), where, record_name);
  value_or_raise(host.sync_file(file), where, record_name);
  value_or_raise(host.sync_directory(k_here), where, record_name);
  return file;
}

// A failure cut the hand-over short while MAIL.IN may still be there: the
// file is cut back to its length when all it holds after it is what this
// hand-over wrote (written bytes, MAIL.IN's first), and the record goes;
// otherwise the record stays for the next run to judge.
void undo_append(Host& host, const std::string& queue_name, const HandoverRecord& record,
                 const HostFile& queue, const HostFile& out, std::uint64_t written) {
  if (!host.entry_info(k_here, queue_name).ok()) {
    return; // handed over: the next run drops the record
  }
  HostResult<FileInfo> now = host.file_info(out);
  if (!now.ok() || now.value.size != record.target_length + written) {
    return;
  }
  if (written > 0) {
    HostResult<Compared> ours =
        compare_with_queue(host, out, record.target_length, written, queue, Holes::refused);
    if (!ours.ok() || !ours.value.ours || !host.truncate_file(out, record.target_length).ok() ||
        !host.sync_file(out).ok()) {
      return;
    }
  }
  if (host.remove_file(k_here, std::string(k_handover_file)).ok()) {
    host.sync_directory(k_here);
  }
}

// MAIL.IN's whole blocks go to target, which exists or not: the record
// first, then the append, then MAIL.IN's removal.
void append_to_target(Host& host, DosDirectory& directory, const std::string& target,
                      bool target_exists, const HostFile& queue, const std::string& host_name,
                      const FileInfo& queue_info, const QueueShape& shape, Collected& collected,
                      const Location& where) {
  const std::string queue_name(k_queue_file);
  HostFile out = value_or_raise(
      open_outside(host, target, target_exists ? OutsideOpen::append : OutsideOpen::create_new),
      where, target);
  FileInfo out_info = value_or_raise(host.file_info(out), where, target);
  if (!target_exists) {
    // The new file stands before the record names it.
    value_or_raise(sync_outside_directory(host, target), where, target);
  } else if (!ends_with_whole_block(host, out, out_info.size, where, target)) {
    // Another hand-over into it was cut short, or it is no queue: nothing
    // may follow that.
    collected.refused = Collected::Refused::target_not_whole;
    return;
  }
  HandoverRecord record;
  record.target = target;
  record.relative = path_from_spool(host, target);
  record.target_inode = out_info.inode;
  record.target_length = out_info.size;
  record.appended = shape.whole_end;
  record.check = shape.whole_check;
  record.queue_inode = queue_info.inode;
  record.queue_length = shape.length;
  HostFile journal = write_record(host, record, where);
  std::uint64_t written = 0;
  try {
    append_queue(host, queue, out, shape.whole_end, written, where, target);
    value_or_raise(host.sync_file(out), where, target);
    value_or_raise(host.remove_file(k_here, host_name), where, queue_name);
    directory.removed(host_name);
    value_or_raise(host.sync_directory(k_here), where, queue_name);
  } catch (const RunFailure&) {
    journal.close();
    undo_append(host, host_name, record, queue, out, written);
    throw;
  }
  journal.close();
  out.close();
}

// MAIL.IN itself goes to target, which does not exist: the record first
// (a move between two directories may persist in halves), then the move.
// False when target lies on another file system, and nothing was moved.
bool move_to_target(Host& host, DosDirectory& directory, const std::string& target,
                    const std::string& host_name, const FileInfo& queue_info,
                    const QueueShape& shape, const Location& where) {
  HandoverRecord record;
  record.target = target;
  record.relative = path_from_spool(host, target);
  record.target_inode = queue_info.inode;
  record.moved = true;
  record.queue_inode = queue_info.inode;
  record.queue_length = shape.length;
  write_record(host, record, where).close();
  const std::string record_name(k_handover_file);
  HostStatus moved = move_outside(host, host_name, target);
  if (moved.error == EXDEV || (!moved.ok() && !host.entry_info(k_paths, target).ok())) {
    // Nothing moved: the record goes before anything else is tried.
    value_or_raise(host.remove_file(k_here, record_name), where, record_name);
    if (moved.error == EXDEV) {
      return false;
    }
  }
  value_or_raise(moved, where, target);
  directory.removed(host_name);
  host.remove_file(k_here, record_name);
  return true;
}

} // namespace

std::string target_refusal(Host& host, DosDirectory& directory, const std::string& target) {
  HostResult<FileInfo> lies_in = outside_directory_info(host, target);
  if (lies_in.error == k_refused_symlink) {
    return "it is a symbolic link that names nothing";
  }
  HostResult<FileInfo> info = outside_info(host, target);
  if (info.ok()) {
    HostResult<DosFile> found = directory.find(std::string(k_queue_file));
    if (found.ok() && found.value.host_name) {
      HostResult<FileInfo> queue = host.entry_info(k_here, *found.value.host_name);
      if (queue.ok() && queue.value.device == info.value.device &&
          queue.value.inode == info.value.inode) {
        return "it is MAIL.IN itself";
      }
    }
  }
  const std::string relative =
      target.starts_with('/') ? "" : ", from which a relative name is taken";
  HostResult<FileInfo> spool = host.directory_info(k_here);
  if (lies_in.ok() && spool.ok() && lies_in.value.device == spool.value.device &&
      lies_in.value.inode == spool.value.inode) {
    return "it lies in the spool directory" + relative + ": name a file outside it";
  }
  // Below the spool (its hold/, say) it would be taken for one of its files.
  if (lies_under_spool(host, target)) {
    return "it lies under the spool directory" + relative + ": name a file outside it";
  }
  if (info.ok() && info.value.kind == EntryKind::directory) {
    return "it is a directory: name a file";
  }
  if (info.ok() && info.value.links > 1) {
    return "it has more than one link, so it may be someone else's file";
  }
  return {};
}

Collected collect_queue(Host& host, DosDirectory& directory, const std::string& target,
                        Location where) {
  const std::string queue_name(k_queue_file);
  const std::optional<std::string> found = find_plain_file(directory, queue_name, where);
  Collected collected;
  if (!found) {
    return collected;
  }
  const std::string host_name = *found;
  HostFile queue =
      value_or_raise(host.open_file(k_here, host_name, FileOpen::read), where, queue_name);
  FileInfo queue_info = value_or_raise(host.file_info(queue), where, queue_name);
  std::optional<FileInfo> target_info = present_or_raise(outside_info(host, target), where, target);
  const bool target_exists = target_info.has_value();
  if (target_exists && target_info->device == queue_info.device &&
      target_info->inode == queue_info.inode) {
    raise_failure(k_permission_denied, where, target); // MAIL.IN itself
  }
  if (queue_info.links > 1) {
    collected.refused = Collected::Refused::queue_linked;
    return collected;
  }
  // The check of the blocks is wanted only where they are appended.
  QueueShape shape = value_or_raise(scan_queue(host, queue, target_exists), where, queue_name);
  collected.shape = shape;
  collected.blocks = shape.blocks;
  collected.bytes = shape.whole_end;
  if (!shape.whole()) {
    collected.refused = Collected::Refused::queue_not_whole;
    return collected;
  }
  if (shape.whole_end == 0) {
    return collected; // nothing to collect: the target stays untouched
  }
  // All of MAIL.IN is whole blocks and the target is new: MAIL.IN goes there
  // as it is, read no further.
  if (!target_exists && shape.whole_end == shape.length &&
      move_to_target(host, directory, target, host_name, queue_info, shape, where)) {
    collected.moved = true;
    return collected;
  }
  if (shape.whole_check.empty()) {
    shape = value_or_raise(scan_queue(host, queue, true), where, queue_name);
  }
  append_to_target(host, directory, target, target_exists, queue, host_name, queue_info, shape,
                   collected, where);
  if (collected.refused != Collected::Refused::no) {
    return collected;
  }
  queue.close();
  host.remove_file(k_here, std::string(k_handover_file));
  return collected;
}

} // namespace zorvin
