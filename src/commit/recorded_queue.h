// MAIL.IN as a journal record knows it: found again by its check, and put
// back as it stood before a batch, the one undo that the live journal (a
// batch that fails) and recovery (a batch cut short) share. Each step of an
// undo can be done twice, so that an undo cut short is finished by the next.
#pragma once

#include "commit/journal_record.h"
#include "dos/dos_directory.h"
#include "host/host.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace zorvin {

// Writes bytes at offset of an open file: 0, or the host error.
HostStatus write_at(Host& host, const HostFile& file, std::uint64_t offset, std::string_view bytes);

// The check of an open MAIL.IN's last bytes before append_at (at most
// k_queue_check_span of them), as a record keeps it.
HostResult<std::string> queue_check(Host& host, const HostFile& queue, std::uint64_t append_at);

// Puts a MAIL.IN that existed before the batch back to its length and tail,
// durably.
HostStatus restore_queue(Host& host, const HostFile& queue, const QueueBefore& before);

// Undoes a MAIL.IN the batch created: emptied and flushed, then the record
// (in journal, its state word at state_at) closed and flushed, and only then
// removed. While the record is open, such a MAIL.IN is therefore never
// missing unless something else took it.
HostStatus undo_created_queue(Host& host, DosDirectory& directory, const HostFile& queue,
                              const std::string& queue_host_name, const HostFile& journal,
                              std::uint64_t state_at);

} // namespace zorvin
