// What MAIL.IN and a run's output must look like, as the reliability tests and
// the fuzz targets check them: queue blocks, and the agreement of an exit
// status with what the run wrote.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorvin::testing {

// ---- Queue blocks ----------------------------------------------------------

// The offsets just after each terminator line "/EX" of the queue: the ends of
// its whole blocks.
std::vector<std::size_t> block_ends(std::string_view queue);

// The address of each block of a queue of whole blocks, in order: what
// follows "SP " on the block's first line.
std::vector<std::string> block_addresses(std::string_view queue);

// The lines of a block (or of a composed message, which ends as a block
// does), but its terminator, that begin with "/EX" in any letter case: each
// would end the block early for the mail system.
std::vector<std::string> lines_ending_early(std::string_view block);

// Where a run starts appending to a queue that held original: at the first
// 0x1A byte of its last 128 bytes, else at its end.
std::size_t append_start(std::string_view original);

// How many blocks of the reference run a queue holds when it is whole: the
// queue is original unchanged (0), or the reference queue cut at the end of
// one of the blocks that the reference run appended. Nothing when the queue
// is neither (a cut block, or blocks the reference run did not write). An
// original of "" stands for an absent queue too.
std::optional<std::size_t> whole_blocks_of(std::string_view queue, std::string_view original,
                                           std::string_view reference);

// ---- The journal ---------------------------------------------------------------

// Whether a journal's bytes (nothing: no journal) hold a record a run left
// open, or anything that is no closed record.
bool record_left_open(const std::optional<std::string>& journal);

// ---- Texts -------------------------------------------------------------------

// The lines, each ended by CR LF.
std::string crlf(std::initializer_list<std::string_view> lines);
std::string crlf(const std::vector<std::string>& lines);

// Sample files the sweeps run on: a message text of so many lines; a
// multi-send request from sender to so many recipients of every kind, with a
// text of 40 lines; a list file of so many members.
std::string sample_text(int lines);
std::string sample_multisend(const std::string& sender, int recipients);
std::string sample_list(int members);

// The console without a fatal error report at its end.
std::string_view without_fatal_report(std::string_view console);

// Checks what a run wrote against its exit status: 0 leaves standard error
// empty; 1 writes exactly one failure line (or the line of the stop signal
// that ended it); 255 ends the console with the fatal error report and
// standard error with the matching "cannot clean up" line, after at most one
// failure line. Either may be followed by notes ("zorvin: " and what became
// of the request or of MAIL.IN). Before any fatal error report the console
// holds only lines of one blank. Returns the problem, empty when there is none.
std::string status_problem(int status, std::string_view console, std::string_view errors);

} // namespace zorvin::testing
