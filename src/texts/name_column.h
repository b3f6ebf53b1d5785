// Names laid out eight to a line, as the multi-send summary and the list
// report show their recipients.
#pragma once

#include "run/run_context.h"

#include <string>
#include <string_view>

namespace zorvin {

// The characters of text before its first blank or "@" (the whole text when
// it holds neither). Each time it cuts, a line holding one blank goes to the
// console.
std::string cut_name(RunContext& run, std::string_view text);

// Writes cut_name(address_text) and one blank on channel, with no line end.
// When the line already holds eight names, a line end and the continuation
// label come first. Counts the names in run.state.names_on_line, which the
// caller sets to 0 whenever a new line of names begins.
void write_name_column(RunContext& run, int channel, std::string_view address_text,
                       std::string_view continuation_label);

} // namespace zorvin
