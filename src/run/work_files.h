// Writing and clearing the work files DESTINO.2SA, MENSAJE.2SA and ANEXO.2SA,
// always on the work channel.
#pragma once

#include "dos/failure.h"
#include "run/run_context.h"

#include <string_view>

namespace zorvin {

// Opens file on the work channel in mode (append, or output to start it
// afresh), writes line and a line end, and closes the channel again.
void write_work_line(RunContext& run, std::string_view file, std::string_view line, Mode mode,
                     Location where = {});

// Opens file for output on the work channel (creating or emptying it), closes
// it and deletes it: the file is gone afterwards whether it existed or not.
void clear_work_file(RunContext& run, std::string_view file, Location where = {});

// Whether the run's view knows that no entry takes the name file, in a
// directory the process may make entries in (where making it could not
// fail for want of rights), while the work channel is free: before the run
// has made anything, a clear of such a file is work nothing could see, and
// is left undone. (Later, a file may be missing because making it failed,
// and its clear must fail again as it did.)
bool known_absent(RunContext& run, std::string_view file);

} // namespace zorvin
