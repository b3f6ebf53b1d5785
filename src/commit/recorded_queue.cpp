/*
 * Computes the check by which recovery knows a recorded MAIL.IN again, and undoes a batch's writes
 * to it. Both undos stop at the first host error and return it. restore_queue leaves the record
 * for its caller to close; undo_created_queue closes it itself.
 */
#include "commit/recorded_queue.h"

#include "base/record_text.h"
#include "host/file_reads.h"

#include <algorithm>

namespace zorvin {

HostResult<std::string> queue_check(Host& host, const HostFile& queue, std::uint64_t append_at) {
  // The min keeps the subtraction from wrapping: with append_at below the span, from is 0 and the
  // check covers all the bytes before append_at.
  const std::uint64_t from = append_at - std::min<std::uint64_t>(append_at, k_queue_check_span);
  HostResult<std::string> bytes =
      read_at(host, queue, from, static_cast<std::size_t>(append_at - from));
  if (!bytes.ok()) {
    return {{}, bytes.error};
  }
  return {check_of(bytes.value), 0};
}

HostStatus write_at(Host& host, const HostFile& file, std::uint64_t offset,
                    std::string_view bytes) {
  return {host.write_file(file, offset, bytes).error};
}

HostStatus restore_queue(Host& host, const HostFile& queue, const QueueBefore& before) {
  if (HostStatus written = write_at(host, queue, before.append_at, before.tail); !written.ok()) {
    return written;
  }
  if (HostStatus cut = host.truncate_file(queue, before.length); !cut.ok()) {
    return cut;
  }
  return host.sync_file(queue);
}

HostStatus undo_created_queue(Host& host, DosDirectory& directory, const HostFile& queue,
                              const std::string& queue_host_name, const HostFile& journal,
                              std::uint64_t state_at) {
  // Emptied and flushed while the record is still open: recovery passes over a closed record, so
  // blocks left behind it would stay queued.
  if (HostStatus cut = host.truncate_file(queue, 0); !cut.ok()) {
    return cut;
  }
  if (HostStatus synced = host.sync_file(queue); !synced.ok()) {
    return synced;
  }
  if (HostStatus closed = write_at(host, journal, state_at, k_state_done_word); !closed.ok()) {
    return closed;
  }
  if (HostStatus synced = host.sync_file(journal); !synced.ok()) {
    return synced;
  }
  // The record is closed: an empty MAIL.IN left by a failure from here on
  // is merely empty.
  if (host.remove_file(k_here, queue_host_name).ok()) {
    directory.removed(queue_host_name);
    host.sync_directory(k_here);
  }
  return {};
}

} // namespace zorvin
