// The queue writer: a run's blocks go to MAIL.IN (its format is
// spool/queue_format.h) through here. The program only ever appends to it,
// and a run's blocks are all there or none is (see commit/queue_journal.h):
// the mail system never sees half a block.
#pragma once

#include "dos/failure.h"
#include "run/run_context.h"
#include "spool/queue_format.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace zorvin {

// The longest address the services take from a destination or member line
// for an address line or a name column.
inline constexpr std::size_t k_max_address = 99;
// Room a run leaves free on the disk beyond what it will queue, for the work
// files, the journal and whatever else shares the disk.
inline constexpr std::uint64_t k_space_reserve = 1024 * 1024;

// Fails with Disk full (61) on MAIL.IN, before anything is written, when the
// disk lacks room for bytes more and the reserve.
void reserve_queue_space(RunContext& run, std::uint64_t bytes, Location where = {});

// Opens MAIL.IN for append on channel. The run's first open records MAIL.IN
// and the request in the journal first, so that the run's blocks can be
// taken out again until the commit.
void open_queue(RunContext& run, int channel, Location where = {});
// Begins a block: "SP " followed directly by address, and a line end.
void write_address_line(RunContext& run, int channel, std::string_view address,
                        Location where = {});
// Ends a block with the line "/EX".
void write_terminator(RunContext& run, int channel, Location where = {});

} // namespace zorvin
