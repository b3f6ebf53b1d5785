// Writing and clearing the work files DESTINO.2SA, MENSAJE.2SA and ANEXO.2SA,
// always on channel 3.
#pragma once

#include "run/failure.h"
#include "run/run_context.h"

#include <string_view>

namespace zorvin {

inline constexpr int k_work_channel = 3;

// Opens file on channel 3 in mode (append, or output to start it afresh),
// writes line and a line end, and closes channel 3 again.
void write_work_line(RunContext& run, std::string_view file, std::string_view line, Mode mode,
                     Location where = {});

// Opens file for output on channel 3 (creating or emptying it), closes it and
// deletes it: the file is gone afterwards whether it existed or not.
void clear_work_file(RunContext& run, std::string_view file, Location where = {});

} // namespace zorvin
