/*
 * Gives the whole blocks of the queue file to a target outside the spool, either by renaming the
 * queue file or by copying its blocks behind what the target already holds. For the copy,
 * collect_queue writes a CollectRecord first, appends, flushes the target, removes the queue file
 * and only then the record. recover_handover reads such a record back and compares both files with
 * it, to finish the copy, undo it or leave it alone. Device and inode numbers, not names, decide
 * whether a file is still the recorded one.
 */
#include "spool/handover.h"

#include "base/record_text.h"
#include "host/file_reads.h"
#include "spool/names.h"

#include <algorithm>
#include <cerrno>
#include <optional>

namespace zorvin {

namespace {

constexpr std::string_view k_magic = "zorvin collect 2";
// The record's first format, which said nothing of the append itself.
constexpr std::string_view k_first_magic = "zorvin collect 1";
constexpr std::size_t k_largest_record = 64 * 1024;
// MAIL.IN and the file are read and copied in pieces of this size: the
// hand-over of any MAIL.IN needs no more memory than that.
constexpr std::size_t k_piece = 128 * 1024;
// What a file that ends with a whole block ends with.
constexpr std::string_view k_block_end = "\r\n/EX\r\n";

// Written to disk before the first byte is appended, so that a later run can tell from the two
// files alone how far the copy came. The order of the fields matters: collect_queue fills them by
// position.
struct CollectRecord {
  std::string target;
  std::uint64_t target_device = 0;
  std::uint64_t target_inode = 0;
  std::uint64_t target_length = 0; // before the hand-over
  // The bytes the hand-over appends (MAIL.IN's first ones) and their check;
  // not known from a record of the first format.
  std::optional<std::uint64_t> appended;
  // The digits of a Checksum over the appended bytes, kept as text because checks_as compares them
  // as text; parse_record insists on 16 characters.
  std::string check;
  std::uint64_t queue_device = 0;
  std::uint64_t queue_inode = 0;
  // MAIL.IN's full length, with any tail after the blocks, so it can be larger than appended.
  // Recovery compares it before removing MAIL.IN, so that bytes added since are not lost.
  std::optional<std::uint64_t> queue_length;
};

// Writes three lines of words parted by spaces. The path goes in as hex, so a space or line break
// in it cannot upset the split: device 5, inode 12, length 300 and path "ab" give "target 5 12 300
// 6162".
std::string record_text(const CollectRecord& record) {
  std::string text = "target " + std::to_string(record.target_device) + " " +
                     std::to_string(record.target_inode) + " " +
                     std::to_string(record.target_length) + " " + hex_of(record.target) + "\n";
  text += "append " + std::to_string(record.appended.value_or(0)) + " " + record.check + "\n";
  text += "queue " + std::to_string(record.queue_device) + " " +
          std::to_string(record.queue_inode) + " " +
          std::to_string(record.queue_length.value_or(0)) + "\n";
  return framed_record(k_magic, text);
}

// Tries the present format with its three lines, then the first one with two. Whatever does not
// fit gives nothing, which recover_handover takes to mean that no byte was appended; the checks
// here must therefore accept all that record_text writes.
std::optional<CollectRecord> parse_record(std::string_view bytes) {
  std::optional<Framed> framed = unframe_record(bytes, k_magic, 3);
  const bool first = !framed;
  if (first) {
    framed = unframe_record(bytes, k_first_magic, 2);
  }
  // Whole lines beyond the expected ones make the record invalid too.
  if (!framed || !whole_lines(framed->rest).empty()) {
    return std::nullopt;
  }
  CollectRecord record;
  std::vector<std::string_view> target = words_of(framed->lines[0]);
  // The first format has no append line, so its queue line is the second and has three words; the
  // present one is the third and has a length as fourth word.
  std::vector<std::string_view> queue = words_of(framed->lines[first ? 1 : 2]);
  if (target.size() != 5 || target[0] != "target" || queue.size() != (first ? 3u : 4u) ||
      queue[0] != "queue" || !parse_number(target[1], record.target_device) ||
      !parse_number(target[2], record.target_inode) ||
      !parse_number(target[3], record.target_length) ||
      !parse_number(queue[1], record.queue_device) || !parse_number(queue[2], record.queue_inode)) {
    return std::nullopt;
  }
  if (!first) {
    std::vector<std::string_view> append = words_of(framed->lines[1]);
    std::uint64_t appended = 0;
    std::uint64_t queue_length = 0;
    if (append.size() != 3 || append[0] != "append" || !parse_number(append[1], appended) ||
        append[2].size() != 16 || !parse_number(queue[3], queue_length)) {
      return std::nullopt;
    }
    // These three are set together or not at all, so a record with appended also has a check and a
    // queue_length.
    record.appended = appended;
    record.check = std::string(append[2]);
    record.queue_length = queue_length;
  }
  std::optional<std::string> path = bytes_of_hex(target[4]);
  if (!path || path->empty()) {
    return std::nullopt;
  }
  record.target = *path;
  return record;
}

// A handle released however the hand-over ends.
class Handle {
public:
  Handle(Host& host, int file) : m_host(host), m_file(file) {}
  ~Handle() { close(); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  int file() const { return m_file; }
  // May be called more than once: the handle becomes -1 after the first time, so an early close
  // and the destructor do not both release it.
  void close() {
    if (m_file >= 0) {
      m_host.close_file(m_file);
      m_file = -1;
    }
  }

private:
  Host& m_host;
  int m_file;
};

// Hands count bytes of an open file from offset to each, a bounded piece at
// a time; how many there were (fewer when the file ends first), or the host
// error of a read.
template <typename Each>
HostResult<std::uint64_t> read_pieces(Host& host, int file, std::uint64_t offset,
                                      std::uint64_t count, const Each& each) {
  // The reads below go on from wherever the handle stands, so the position is set once here and
  // nothing else may move it until the loop ends.
  if (int error = host.seek_file(file, offset)) {
    return {0, error};
  }
  // No larger than count, so a count of 0 reads nothing and succeeds. With full reads, 300,000
  // bytes come as two pieces of 131,072 and one of 37,856.
  std::string buffer(static_cast<std::size_t>(std::min<std::uint64_t>(count, k_piece)), '\0');
  std::uint64_t done = 0;
  while (done < count) {
    std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), count - done));
    HostResult<std::size_t> got = host.read_file(file, buffer.data(), want);
    if (!got.ok()) {
      return {done, got.error};
    }
    // The file ended early. This is no error here: callers see it by comparing the returned number
    // with count.
    if (got.value == 0) {
      break;
    }
    // The view points into the buffer, which the next read overwrites, so the callback must use
    // the bytes at once.
    each(std::string_view(buffer.data(), got.value));
    done += got.value;
  }
  return {done, 0};
}

// Whether count bytes of an open file from offset check as check.
HostResult<bool> checks_as(Host& host, int file, std::uint64_t offset, std::uint64_t count,
                           const std::string& check) {
  Checksum sum;
  HostResult<std::uint64_t> read =
      read_pieces(host, file, offset, count, [&sum](std::string_view piece) { sum.add(piece); });
  if (!read.ok()) {
    return {false, read.error};
  }
  // A file that ends before count bytes answers false, not an error: it cannot hold the whole
  // append.
  return {read.value == count && sum.digits() == check, 0};
}

// Whether count bytes of the file out from offset are MAIL.IN's first count
// bytes.
HostResult<bool> begins_queue(Host& host, int out, std::uint64_t offset, std::uint64_t count,
                              int queue) {
  // The queue is read in step with out: it starts at 0 here, and the reads in the callback carry
  // on where the last one stopped. The two must be different handles.
  if (int error = host.seek_file(queue, 0)) {
    return {false, error};
  }
  std::string theirs(static_cast<std::size_t>(std::min<std::uint64_t>(count, k_piece)), '\0');
  bool same = true;
  int error = 0;
  HostResult<std::uint64_t> read =
      read_pieces(host, out, offset, count, [&](std::string_view piece) {
        // A read of the queue may give less than asked, so one piece of out can take several.
        // After a difference or an error the loop no longer runs, and the remaining pieces pass
        // uncompared.
        for (std::size_t at = 0; same && error == 0 && at < piece.size();) {
          HostResult<std::size_t> got = host.read_file(queue, theirs.data(), piece.size() - at);
          if (!got.ok()) {
            // A queue that ends before the bytes of out do counts as a difference, so out can
            // never match with more bytes than MAIL.IN has.
            error = got.error;
          } else if (got.value == 0 ||
                     piece.substr(at, got.value) != std::string_view(theirs.data(), got.value)) {
            same = false;
          }
          at += got.value;
        }
      });
  if (!read.ok() || error != 0) {
    return {false, read.ok() ? error : read.error};
  }
  // A count of 0 gives true. Recovery relies on this when the target still has its recorded
  // length.
  return {same && read.value == count, 0};
}

// How many bytes MAIL.IN's first whole block holds; nothing when it holds
// none.
HostResult<std::optional<std::uint64_t>> first_block_size(Host& host, int queue,
                                                          std::uint64_t size) {
  // The added line end lets a "/EX" line at the very start match as well, and is taken off again
  // in the result. For "AB\r\n/EX\r\n" the match is at 4 in seen, and 4 + 7 - 2 gives the block's
  // 9 bytes.
  std::string seen = "\r\n"; // the file's start is a line start
  for (std::uint64_t at = 0; at < size;) {
    HostResult<std::string> piece = read_at(host, queue, at, k_piece);
    if (!piece.ok()) {
      return {std::nullopt, piece.error};
    }
    if (piece.value.empty()) {
      break;
    }
    // The search starts 7 bytes before the new piece, so a block end split between two pieces is
    // found without searching the earlier bytes again.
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
void append_queue(Host& host, int queue, int out, std::uint64_t count, std::uint64_t& written,
                  const Location& where, const std::string& target) {
  HostResult<std::uint64_t> read = read_pieces(host, queue, 0, count, [&](std::string_view piece) {
    HostResult<std::size_t> put = host.write_file(out, piece.data(), piece.size());
    // Counted before the error is looked at: a write that fails part of the way may have left
    // bytes in the target, and undo_append needs the exact number.
    written += put.value;
    if (!put.ok()) {
      raise_host_failure(put.error, where, target);
    }
  });
  if (!read.ok()) {
    raise_host_failure(read.error, where, std::string(k_queue_file));
  }
  if (read.value != count) {
    // Something that keeps no lock took bytes from MAIL.IN meanwhile.
    raise_failure(k_permission_denied, where, std::string(k_queue_file));
  }
}

bool ends_with_whole_block(Host& host, int file, std::uint64_t size, const Location& where,
                           const std::string& name) {
  // An empty target has no cut-off block before the new ones, so it may be appended to.
  if (size == 0) {
    return true;
  }
  HostResult<std::string> last = read_last_bytes(host, file, size, k_block_end.size());
  if (!last.ok()) {
    raise_host_failure(last.error, where, name);
  }
  // The line end before "/EX" is part of the comparison, so a target that holds nothing but "/EX"
  // and its line end, 5 bytes, is not accepted.
  return last.value == k_block_end;
}

void sync_or_raise(Host& host, int file, const Location& where, const std::string& name) {
  if (int error = host.sync_file(file)) {
    raise_host_failure(error, where, name);
  }
}

// The directory is flushed after the removal, so that the record does not come back after a crash
// and get judged again.
void drop_record(Host& host, const Location& where) {
  const std::string record_name(k_handover_file);
  if (int error = host.remove_file(record_name)) {
    raise_host_failure(error, where, record_name);
  }
  if (int error = host.sync_directory()) {
    raise_host_failure(error, where, record_name);
  }
}

// A failure cut the hand-over short while MAIL.IN may still be there: the
// file is cut back to its length when all it holds after it is what this
// hand-over wrote (written bytes, MAIL.IN's first), and the record goes;
// otherwise the record stays for the next run to judge.
void undo_append(Host& host, const std::string& queue_name, const CollectRecord& record, int queue,
                 int out, std::uint64_t written) {
  if (!host.entry_info(queue_name).ok()) {
    return; // handed over: the next run drops the record
  }
  HostResult<FileInfo> now = host.file_info(out);
  // With a recorded length of 1,000 and 300 bytes written the target must have exactly 1,300. Any
  // other size means that somebody else changed it, and cutting it would take their bytes.
  if (!now.ok() || now.value.size != record.target_length + written) {
    return;
  }
  if (written > 0) {
    // The size alone does not prove whose bytes these are, so they are compared with MAIL.IN
    // before the cut.
    HostResult<bool> ours = begins_queue(host, out, record.target_length, written, queue);
    if (!ours.ok() || !ours.value || host.truncate_file(out, record.target_length) != 0 ||
        host.sync_file(out) != 0) {
      return;
    }
  }
  // Comes only after the cut is flushed: without the record, a crash would leave half an append
  // that no later run could recognise.
  if (host.remove_file(std::string(k_handover_file)) == 0) {
    host.sync_directory();
  }
}

// The line for a hand-over whose file is not as its append left it.
std::string left_note(const CollectRecord& record, const std::string& why) {
  return "a hand-over to " + record.target + " was cut short, and " + why +
         ": both files are left as they are, MAIL.IN with all its blocks; once the target "
         "holds none of that hand-over's bytes after its first " +
         std::to_string(record.target_length) + ", remove " + std::string(k_handover_file) +
         " and collect again";
}

} // namespace

// Runs through its reasons in order and gives the first that holds. A target that does not exist
// yet has no info, so the comparison with MAIL.IN and the link count do not apply to it, but its
// directory is still checked.
std::string target_refusal(Host& host, DosDirectory& directory, const std::string& target) {
  HostResult<FileInfo> lies_in = host.outside_directory_info(target);
  if (lies_in.error == k_refused_symlink) {
    return "it is a symbolic link that names nothing";
  }
  HostResult<FileInfo> info = host.outside_info(target);
  if (info.ok()) {
    HostResult<DosFile> found = directory.find(std::string(k_queue_file));
    if (found.ok() && found.value.host_name) {
      HostResult<FileInfo> queue = host.entry_info(*found.value.host_name);
      // Compared by device and inode, so another path or a link to MAIL.IN is found as well.
      if (queue.ok() && queue.value.device == info.value.device &&
          queue.value.inode == info.value.inode) {
        return "it is MAIL.IN itself";
      }
    }
  }
  HostResult<FileInfo> spool = host.directory_info();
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

// Has three ways to end without a failure: refused or empty, with nothing written; moved by a
// rename; or copied under a record. The checks that can refuse come before the record is made, so
// a refusal leaves nothing for recovery.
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
  // No MAIL.IN is an empty result, not a refusal.
  if (!found.value.host_name) {
    return collected;
  }
  const std::string host_name = *found.value.host_name;
  HostResult<int> opened_queue = host.open_file(host_name, HostOpen::read);
  if (!opened_queue.ok()) {
    raise_host_failure(opened_queue.error, where, queue_name);
  }
  Handle queue(host, opened_queue.value);
  HostResult<FileInfo> queue_info = host.file_info(queue.file());
  if (!queue_info.ok()) {
    raise_host_failure(queue_info.error, where, queue_name);
  }
  HostResult<FileInfo> target_info = host.outside_info(target);
  // Only a missing target is acceptable here; it means the file is to be made. Other errors leave
  // open what is there.
  if (!target_info.ok() && target_info.error != ENOENT) {
    raise_host_failure(target_info.error, where, target);
  }
  const bool target_exists = target_info.ok();
  if (target_exists && target_info.value.device == queue_info.value.device &&
      target_info.value.inode == queue_info.value.inode) {
    raise_failure(k_permission_denied, where, target); // MAIL.IN itself
  }
  // The check of the blocks is wanted only where they are appended.
  HostResult<QueueShape> shape = scan_queue(host, queue.file(), target_exists);
  if (!shape.ok()) {
    raise_host_failure(shape.error, where, queue_name);
  }
  collected.shape = shape.value;
  collected.blocks = shape.value.blocks;
  collected.bytes = shape.value.whole_end;
  if (!shape.value.whole()) {
    collected.refused = Collected::Refused::queue_not_whole;
    return collected;
  }
  // Where the last whole block ends. If MAIL.IN has 501 bytes and this is 500, the last byte is
  // not handed over, and a rename, which would take it along, is ruled out even for a new target.
  const std::uint64_t end = shape.value.whole_end;
  if (end == 0) {
    return collected; // nothing to collect: the target stays untouched
  }
  // All of MAIL.IN is whole blocks and the target is new: MAIL.IN goes there
  // as it is, read no further.
  if (!target_exists && end == shape.value.length) {
    int moved = host.move_outside(host_name, target);
    if (moved == 0) {
      // The directory object has to be told that the name is gone, as it is after the removals
      // below.
      directory.removed(host_name);
      collected.moved = true;
      return collected;
    }
    // A rename cannot cross file systems. EXDEV therefore leads on to the copy, with the target
    // still to be made.
    if (moved != EXDEV) {
      raise_host_failure(moved, where, target);
    }
  }
  // The first scan left the check out because a rename was hoped for. The record cannot do without
  // it, so MAIL.IN is scanned again.
  if (shape.value.whole_check.empty()) {
    shape = scan_queue(host, queue.file(), true);
    if (!shape.ok()) {
      raise_host_failure(shape.error, where, queue_name);
    }
  }
  HostResult<int> opened_out =
      host.open_outside(target, target_exists ? OutsideOpen::append : OutsideOpen::create_new);
  if (!opened_out.ok()) {
    raise_host_failure(opened_out.error, where, target);
  }
  Handle out(host, opened_out.value);
  // Taken from the open handle, not from the earlier look at the name, so that the identity and
  // length in the record belong to the file that gets written.
  HostResult<FileInfo> out_info = host.file_info(out.file());
  if (!out_info.ok()) {
    raise_host_failure(out_info.error, where, target);
  }
  if (!target_exists) {
    // The new file stands before the record names it.
    if (int error = host.sync_outside_directory(target)) {
      raise_host_failure(error, where, target);
    }
  } else if (!ends_with_whole_block(host, out.file(), out_info.value.size, where, target)) {
    // Another hand-over into it was cut short, or it is no queue: nothing
    // may follow that.
    collected.refused = Collected::Refused::target_not_whole;
    return collected;
  }
  CollectRecord record{target,
                       out_info.value.device,
                       out_info.value.inode,
                       out_info.value.size,
                       end,
                       shape.value.whole_check,
                       queue_info.value.device,
                       queue_info.value.inode,
                       shape.value.length};
  const std::string record_name(k_handover_file);
  HostResult<int> opened_record = host.open_file(record_name, HostOpen::create_new);
  if (!opened_record.ok()) {
    raise_host_failure(opened_record.error, where, record_name);
  }
  Handle journal(host, opened_record.value);
  // Declared outside the try block because the handler needs the number of bytes that reached the
  // target.
  std::uint64_t written = 0;
  try {
    const std::string text = record_text(record);
    HostResult<std::size_t> put = host.write_file(journal.file(), text.data(), text.size());
    if (!put.ok()) {
      raise_host_failure(put.error, where, record_name);
    }
    // The record's content and then its directory entry are flushed before the append starts.
    // Otherwise a crash could leave appended bytes in the target with no record to explain them.
    sync_or_raise(host, journal.file(), where, record_name);
    if (int error = host.sync_directory()) {
      raise_host_failure(error, where, record_name);
    }
    append_queue(host, queue.file(), out.file(), end, written, where, target);
    // The target must be on disk before MAIL.IN is removed, or a crash in between could lose the
    // blocks from both files.
    sync_or_raise(host, out.file(), where, target);
    if (int error = host.remove_file(host_name)) {
      raise_host_failure(error, where, queue_name);
    }
    directory.removed(host_name);
    if (int error = host.sync_directory()) {
      raise_host_failure(error, where, queue_name);
    }
  } catch (const RunFailure&) {
    journal.close();
    undo_append(host, host_name, record, queue.file(), out.file(), written);
    throw;
  }
  journal.close();
  out.close();
  queue.close();
  // The result is not looked at: the blocks are handed over already, and a record that stays
  // behind is dropped once recovery finds MAIL.IN gone.
  host.remove_file(record_name);
  return collected;
}

// Judges by the target's size and bytes. With a recorded length of 1,000 and 300 bytes to append:
// at 1,000 the record is dropped; at 1,120 with matching bytes the target is cut back; at 1,300 or
// more with the right check the copy is finished; at 900 all is left alone.
HandoverRecovery recover_handover(Host& host, DosDirectory& directory, Location where) {
  const std::string record_name(k_handover_file);
  HostResult<SmallFile> bytes = read_small_file(host, record_name, k_largest_record);
  HandoverRecovery recovery;
  if (bytes.error == ENOENT) {
    return recovery;
  }
  if (!bytes.ok()) {
    raise_host_failure(bytes.error, where, record_name);
  }
  recovery.done = HandoverRecovery::Done::dropped;
  // A record cut short was never flushed: nothing was appended after it.
  std::optional<CollectRecord> record = parse_record(bytes.value.bytes);
  // Set only when the record is readable and MAIL.IN is still the recorded file. A new MAIL.IN
  // under another inode counts as the old one being gone.
  std::optional<std::string> queue_name;
  if (record) {
    HostResult<DosFile> found = directory.find(std::string(k_queue_file));
    if (found.ok() && found.value.host_name) {
      HostResult<FileInfo> queue = host.entry_info(*found.value.host_name);
      if (queue.ok() && queue.value.device == record->queue_device &&
          queue.value.inode == record->queue_inode) {
        queue_name = *found.value.host_name;
      }
    }
  }
  // MAIL.IN gone: the hand-over was complete.
  if (!queue_name) {
    drop_record(host, where);
    return recovery;
  }
  // Uses the record unchecked, which is sound only below the test above: a queue_name implies a
  // record. The record file is kept, so the next run judges again.
  auto leave = [&](const std::string& why) {
    recovery.done = HandoverRecovery::Done::left;
    recovery.note = left_note(*record, why);
    return recovery;
  };
  const std::string& target = record->target;
  HostResult<FileInfo> info = host.outside_info(target);
  if (!info.ok()) {
    return leave(info.error == ENOENT ? "the target is gone"
                                      : "the target cannot be looked at (" +
                                            failure_words(RunFailure{failure_for_errno(info.error),
                                                                     where, target, info.error}) +
                                            ")");
  }
  // The same path can lead to a replaced file, for which the recorded length means nothing.
  if (info.value.device != record->target_device || info.value.inode != record->target_inode) {
    return leave("the target is another file now");
  }
  // This one handle serves to read the target back, to cut it and to flush it.
  HostResult<int> opened_out = host.open_outside(target, OutsideOpen::append);
  if (!opened_out.ok()) {
    raise_host_failure(opened_out.error, where, target);
  }
  Handle out(host, opened_out.value);
  HostResult<int> opened_queue = host.open_file(*queue_name, HostOpen::read);
  if (!opened_queue.ok()) {
    raise_host_failure(opened_queue.error, where, std::string(k_queue_file));
  }
  Handle queue(host, opened_queue.value);
  HostResult<FileInfo> now = host.file_info(out.file());
  HostResult<FileInfo> queue_now = host.file_info(queue.file());
  if (!now.ok() || !queue_now.ok()) {
    raise_host_failure(now.ok() ? queue_now.error : now.error, where,
                       now.ok() ? std::string(k_queue_file) : target);
  }
  const std::uint64_t before = record->target_length;
  const std::uint64_t size = now.value.size;
  // Must come before the subtractions below: the sizes are unsigned, and size - before would wrap
  // round to a huge number.
  if (size < before) {
    return leave("the target is shorter than before it (" + std::to_string(size) + " bytes, " +
                 std::to_string(before) + " before)");
  }
  // Turns a host error into a failure, so that false means only that the bytes differ and a read
  // error never passes for a difference.
  auto or_raise = [&](HostResult<bool> answer, const std::string& name) {
    if (!answer.ok()) {
      raise_host_failure(answer.error, where, name);
    }
    return answer.value;
  };
  // All of the append is there: the hand-over is finished.
  if (record->appended && size >= before + *record->appended &&
      or_raise(checks_as(host, out.file(), before, *record->appended, record->check), target)) {
    // MAIL.IN is about to be removed. If its length differs from the recorded one, it may hold
    // blocks that were never copied.
    if (queue_now.value.size != record->queue_length) {
      return leave("MAIL.IN has changed since (" + std::to_string(queue_now.value.size) +
                   " bytes, " + std::to_string(record->queue_length.value_or(0)) + " then)");
    }
    // The interrupted run may have stopped before its own flush. Bytes that can be read back need
    // not be on disk, so the target is flushed before MAIL.IN goes.
    sync_or_raise(host, out.file(), where, target);
    if (int error = host.sync_outside_directory(target)) {
      raise_host_failure(error, where, target);
    }
    queue.close();
    if (int error = host.remove_file(*queue_name)) {
      raise_host_failure(error, where, std::string(k_queue_file));
    }
    directory.removed(*queue_name);
    if (int error = host.sync_directory()) {
      raise_host_failure(error, where, std::string(k_queue_file));
    }
    // Last, so that a stop before this point leaves a record which the next run can still drop,
    // finding MAIL.IN gone.
    drop_record(host, where);
    recovery.done = HandoverRecovery::Done::finished;
    return recovery;
  }
  // Only the beginning of the append is there, and nothing after it: cut
  // back, and MAIL.IN waits to be collected again.
  if ((!record->appended || size - before < *record->appended) &&
      or_raise(begins_queue(host, out.file(), before, size - before, queue.file()), target)) {
    // At the recorded length nothing was appended; there is nothing to cut, and the result stays
    // dropped.
    if (size > before) {
      if (int error = host.truncate_file(out.file(), before)) {
        raise_host_failure(error, where, target);
      }
      sync_or_raise(host, out.file(), where, target);
      recovery.done = HandoverRecovery::Done::cut_back;
    }
    drop_record(host, where);
    return recovery;
  }
  // Nothing of that hand-over reached the target: another appended there
  // since, and every hand-over appends only after whole blocks, so what
  // follows does not begin with MAIL.IN's first block. MAIL.IN waits.
  HostResult<std::optional<std::uint64_t>> first =
      first_block_size(host, queue.file(), queue_now.value.size);
  if (!first.ok()) {
    raise_host_failure(first.error, where, std::string(k_queue_file));
  }
  // Compares as much of the first block as the target has room for: with a block of 200 bytes and
  // 80 bytes after the recorded length, 80 are compared. A difference shows that the bytes are not
  // from this hand-over. If they agree, their origin stays open and both files are left.
  if (first.value && size > before &&
      !or_raise(begins_queue(host, out.file(), before, std::min(*first.value, size - before),
                             queue.file()),
                target)) {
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
