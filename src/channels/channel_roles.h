// Every channel a run uses, named by its role.
//
// A step opens its files on the channels its role names here. Opening a
// channel that is open fails (55), and so does opening for output or append a
// file that another channel holds; a file may be open on two channels only
// when both read it.
//
// Why a failure sometimes ends with the fatal error report: the run clean-up
// re-creates and deletes the three work files, one after the other, on
// k_work_channel. When a failure comes while that channel still holds a file
// (ANEXO.2SA, from composition to the end of the fan-out or distribution), or
// while another channel holds a work file (DESTINO.2SA on k_source_channel
// for the whole fan-out), the clean-up's own open fails in turn (55). A
// failure of the clean-up is not handled again: the run stops with the fatal
// error report and exit status 255, the work files left on disk. Anywhere else
// the clean-up completes and the run ends with status 1.
#pragma once

namespace zorvin {

// Start-up: the listing CX2SA.DIR is read on channel 1 while the candidate
// list CX2SA.DDR is written on channel 2; the candidate loop then reads
// CX2SA.DDR on channel 1 and keeps it open while a request is handled.
inline constexpr int k_candidate_channel = 1;
inline constexpr int k_candidate_list_channel = 2;

// The request file, from its first line until the intake has read it whole.
inline constexpr int k_request_channel = 2;

// The work files: every line the intake writes to DESTINO.2SA or MENSAJE.2SA
// (opened and closed again for each line), the list file's language line,
// ANEXO.2SA while it is composed and while it is copied, and the clean-up.
inline constexpr int k_work_channel = 3;

// The file a composer reads: MENSAJE.2SA, then DESTINO.2SA for the summary.
inline constexpr int k_reading_channel = 4;

// Fan-out and distribution: the file that names the destinations
// (DESTINO.2SA or ZORVIN.TXT) and the outbound queue MAIL.IN.
inline constexpr int k_source_channel = 1;
inline constexpr int k_queue_channel = 2;

// The language error reply writes MAIL.IN on channel 1.
inline constexpr int k_reply_channel = 1;

} // namespace zorvin
