#include "commit/handover.h"

#include "base/record_text.h"
#include "commit/handover_record.h"
#include "host/file_reads.h"
#include "spool/names.h"
#include "spool/outside.h"

#include <algorithm>
#include <cerrno>
#include <optional>

namespace zorvin {

namespace {

// MAIL.IN and the file are read and copied in pieces of this size: the
// hand-over of any MAIL.IN needs no more memory than that.
constexpr std::size_t k_piece = 128 * 1024;
// What a file that ends with a whole block ends with.
constexpr std::string_view k_block_end = "\r\n/EX\r\n";

// Hands count bytes of an open file from offset to each, a bounded piece at
// a time; how many there were (fewer when the file ends first), or the host
// error of a read.
template <typename Each>
HostResult<std::uint64_t> read_pieces(Host& host, const HostFile& file, std::uint64_t offset,
                                      std::uint64_t count, const Each& each) {
  std::string buffer(static_cast<std::size_t>(std::min<std::uint64_t>(count, k_piece)), '\0');
  std::uint64_t done = 0;
  while (done < count) {
    std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), count - done));
    HostResult<std::size_t> got = host.read_file(file, offset + done, buffer.data(), want);
    if (!got.ok()) {
      return {done, got.error};
    }
    if (got.value == 0) {
      break;
    }
    each(std::string_view(buffer.data(), got.value));
    done += got.value;
  }
  return {done, 0};
}

// Whether count bytes of an open file from offset check as check.
HostResult<bool> checks_as(Host& host, const HostFile& file, std::uint64_t offset,
                           std::uint64_t count, const std::string& check) {
  Checksum sum;
  HostResult<std::uint64_t> read =
      read_pieces(host, file, offset, count, [&sum](std::string_view piece) { sum.add(piece); });
  if (!read.ok()) {
    return {false, read.error};
  }
  return {read.value == count && sum.digits() == check, 0};
}

// Whether count bytes of the file out from offset are MAIL.IN's first count
// bytes.
HostResult<bool> begins_queue(Host& host, const HostFile& out, std::uint64_t offset,
                              std::uint64_t count, const HostFile& queue) {
  std::string theirs(static_cast<std::size_t>(std::min<std::uint64_t>(count, k_piece)), '\0');
  std::uint64_t compared = 0; // MAIL.IN's bytes read so far
  bool same = true;
  int error = 0;
  HostResult<std::uint64_t> read =
      read_pieces(host, out, offset, count, [&](std::string_view piece) {
        for (std::size_t at = 0; same && error == 0 && at < piece.size();) {
          HostResult<std::size_t> got =
              host.read_file(queue, compared, theirs.data(), piece.size() - at);
          if (!got.ok()) {
            error = got.error;
          } else if (got.value == 0 ||
                     piece.substr(at, got.value) != std::string_view(theirs.data(), got.value)) {
            same = false;
          }
          at += got.value;
          compared += got.value;
        }
      });
  if (!read.ok() || error != 0) {
    return {false, read.ok() ? error : read.error};
  }
  return {same && read.value == count, 0};
}

// How many bytes MAIL.IN's first whole block holds; nothing when it holds
// none.
HostResult<std::optional<std::uint64_t>> first_block_size(Host& host, const HostFile& queue,
                                                          std::uint64_t size) {
  std::string seen = "\r\n"; // the file's start is a line start
  for (std::uint64_t at = 0; at < size;) {
    HostResult<std::string> piece = read_at(host, queue, at, k_piece);
    if (!piece.ok()) {
      return {std::nullopt, piece.error};
    }
    if (piece.value.empty()) {
      break;
    }
    const std::size_t from =
        seen.size() < k_block_end.size() ? 0 : seen.size() - k_block_end.size();
    seen += piece.value;
    if (std::size_t end = seen.find(k_block_end, from); end != std::string::npos) {
      return {end + k_block_end.size() - 2, 0};
    }
    at += piece.value.size();
  }
  return {std::nullopt, 0};
}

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

void drop_record(Host& host, const Location& where) {
  const std::string record_name(k_handover_file);
  value_or_raise(host.remove_file(k_here, record_name), where, record_name);
  value_or_raise(host.sync_directory(k_here), where, record_name);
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
    HostResult<bool> ours = begins_queue(host, out, record.target_length, written, queue);
    if (!ours.ok() || !ours.value || !host.truncate_file(out, record.target_length).ok() ||
        !host.sync_file(out).ok()) {
      return;
    }
  }
  if (host.remove_file(k_here, std::string(k_handover_file)).ok()) {
    host.sync_directory(k_here);
  }
}

// The line for a hand-over whose file is not as its append left it.
std::string left_note(const HandoverRecord& record, const std::string& why) {
  return "a hand-over to " + record.target + " was cut short, and " + why +
         ": both files are left as they are, MAIL.IN with all its blocks; once the target "
         "holds none of that hand-over's bytes after its first " +
         std::to_string(record.target_length) + ", remove " + std::string(k_handover_file) +
         " and collect again";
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
  HostResult<FileInfo> spool = host.directory_info(k_here);
  if (lies_in.ok() && spool.ok() && lies_in.value.device == spool.value.device &&
      lies_in.value.inode == spool.value.inode) {
    return target.starts_with('/') ? "it lies in the spool directory: name a file outside it"
                                   : "it lies in the spool directory, from which a relative "
                                     "name is taken: name a file outside it";
  }
  if (info.ok() && info.value.links > 1) {
    return "it has more than one link, so it may be someone else's file";
  }
  return {};
}

namespace {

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
  HandoverRecord record{target,          out_info.device,   out_info.inode,    out_info.size,
                        shape.whole_end, shape.whole_check, queue_info.device, queue_info.inode,
                        shape.length};
  const std::string record_name(k_handover_file);
  HostFile journal =
      value_or_raise(host.open_file(k_here, record_name, FileOpen::create_new), where, record_name);
  std::uint64_t written = 0;
  try {
    value_or_raise(host.write_file(journal, 0, handover_record_text(record)), where, record_name);
    value_or_raise(host.sync_file(journal), where, record_name);
    value_or_raise(host.sync_directory(k_here), where, record_name);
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

} // namespace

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
  if (!target_exists && shape.whole_end == shape.length) {
    HostStatus moved = move_outside(host, host_name, target);
    if (moved.ok()) {
      directory.removed(host_name);
      collected.moved = true;
      return collected;
    }
    if (moved.error != EXDEV) {
      raise_host_failure(moved.error, where, target);
    }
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

HandoverRecovery recover_handover(Host& host, DosDirectory& directory, Location where) {
  const std::string record_name(k_handover_file);
  HostResult<SmallFile> bytes =
      read_small_file(host, k_here, record_name, k_largest_handover_record);
  HandoverRecovery recovery;
  if (bytes.error == ENOENT) {
    return recovery;
  }
  value_or_raise(bytes, where, record_name);
  recovery.done = HandoverRecovery::Done::dropped;
  // A record cut short was never flushed: nothing was appended after it.
  std::optional<HandoverRecord> record = parse_handover_record(bytes.value.bytes);
  std::optional<std::string> queue_name;
  if (record) {
    HostResult<DosFile> found = directory.find(std::string(k_queue_file));
    if (found.ok() && found.value.host_name) {
      HostResult<FileInfo> queue = host.entry_info(k_here, *found.value.host_name);
      if (queue.ok() && queue.value.inode == record->queue_inode) {
        queue_name = *found.value.host_name;
      }
    }
  }
  // MAIL.IN gone: the hand-over was complete.
  if (!queue_name) {
    drop_record(host, where);
    return recovery;
  }
  auto leave = [&](const std::string& why) {
    recovery.done = HandoverRecovery::Done::left;
    recovery.note = left_note(*record, why);
    return recovery;
  };
  const std::string& target = record->target;
  HostResult<FileInfo> info = outside_info(host, target);
  if (!info.ok()) {
    return leave(info.error == ENOENT ? "the target is gone"
                                      : "the target cannot be looked at (" +
                                            failure_words(RunFailure{failure_for_errno(info.error),
                                                                     where, target, info.error}) +
                                            ")");
  }
  if (info.value.inode != record->target_inode) {
    return leave("the target is another file now");
  }
  HostFile out = value_or_raise(open_outside(host, target, OutsideOpen::append), where, target);
  HostFile queue =
      value_or_raise(host.open_file(k_here, *queue_name, FileOpen::read), where, k_queue_file);
  const std::uint64_t size = value_or_raise(host.file_info(out), where, target).size;
  const std::uint64_t queue_size = value_or_raise(host.file_info(queue), where, k_queue_file).size;
  const std::uint64_t before = record->target_length;
  if (size < before) {
    return leave("the target is shorter than before it (" + std::to_string(size) + " bytes, " +
                 std::to_string(before) + " before)");
  }
  // All of the append is there: the hand-over is finished.
  if (record->appended && size >= before + *record->appended &&
      value_or_raise(checks_as(host, out, before, *record->appended, record->check), where,
                     target)) {
    if (queue_size != record->queue_length) {
      return leave("MAIL.IN has changed since (" + std::to_string(queue_size) + " bytes, " +
                   std::to_string(record->queue_length.value_or(0)) + " then)");
    }
    value_or_raise(host.sync_file(out), where, target);
    value_or_raise(sync_outside_directory(host, target), where, target);
    queue.close();
    value_or_raise(host.remove_file(k_here, *queue_name), where, k_queue_file);
    directory.removed(*queue_name);
    value_or_raise(host.sync_directory(k_here), where, k_queue_file);
    drop_record(host, where);
    recovery.done = HandoverRecovery::Done::finished;
    return recovery;
  }
  // Only the beginning of the append is there, and nothing after it: cut
  // back, and MAIL.IN waits to be collected again.
  if ((!record->appended || size - before < *record->appended) &&
      value_or_raise(begins_queue(host, out, before, size - before, queue), where, target)) {
    if (size > before) {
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
  if (first && size > before &&
      !value_or_raise(begins_queue(host, out, before, std::min(*first, size - before), queue),
                      where, target)) {
    drop_record(host, where);
    return recovery;
  }
  return leave("what the target holds after its first " + std::to_string(before) +
               " bytes is not what that hand-over appended");
}

std::string recover_interrupted_collect(Host& host, DosDirectory& directory, Location where) {
  return recover_handover(host, directory, where).note;
}

} // namespace zorvin
