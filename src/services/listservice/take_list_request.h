// The list service's intake and composition: the request's title and text go
// into MENSAJE.2SA, and the list variant of ANEXO.2SA is composed in the
// list's language.
#pragma once

#include "run/service.h"

namespace zorvin {

// Takes over at the list service header, with the request open on the
// request channel. Returns no_message_text (every channel closed) when the
// request holds no title or text, otherwise the outcome of the distribution;
// the driver removes the request once its blocks are in MAIL.IN.
Outcome take_list_request(RunContext& run);

// What take_list_request would make of the request, writing nothing: its
// title (the members are those of ZORVIN.TXT); its text is read through, so
// that a line too long fails here as it would fail the run, and so does a
// first text line too long for the message (failure 5 on ANEXO.2SA).
void describe_list_request(RunContext& run, RequestSummary& summary);

// The rule both read by: the first text line the message keeps (from line 3
// on, lines beginning "/EX" are dropped) follows a blank on its line, so it
// must be one byte shorter than a line can be for the message to be sent.
// memo: whether that line has been met.
LineFate list_line_fate(std::uint64_t n, std::string_view line, std::uint64_t& memo);

// Reads the list's language code, composes ANEXO.2SA and goes on to the
// distribution. Returns no_message_text when the message file is empty.
Outcome compose_list_message(RunContext& run);

} // namespace zorvin
