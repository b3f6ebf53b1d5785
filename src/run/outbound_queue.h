// The outbound queue MAIL.IN: queue blocks of an address line "SP " and the
// address, the message lines, and the terminator "/EX". The program only ever
// appends to it, and it holds only whole blocks: a block that a failure cuts
// short is taken out again when its channel closes.
#pragma once

#include "run/failure.h"
#include "run/run_context.h"

#include <cstddef>
#include <string_view>

namespace zorvin {

inline constexpr std::string_view k_address_prefix = "SP ";
inline constexpr std::string_view k_terminator = "/EX";
// The longest address the services take from a destination or member line
// for an address line or a name column.
inline constexpr std::size_t k_max_address = 99;

// True for a line that begins with "/EX" in any letter case: written into a
// message, it would end the queue block early, so composers leave it out.
bool is_terminator_line(std::string_view line);

// Opens MAIL.IN for append on channel.
void open_queue(RunContext& run, int channel, Location where = {});
// Begins a block: "SP " followed directly by address, and a line end.
void write_address_line(RunContext& run, int channel, std::string_view address,
                        Location where = {});
// Ends a block with the line "/EX".
void write_terminator(RunContext& run, int channel, Location where = {});
// Ends a block whose message lines already closed with "/EX".
void block_written(RunContext& run, int channel, Location where = {});

} // namespace zorvin
