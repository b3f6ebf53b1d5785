// What a run and every operator's command that works in the spool share:
// the start (a directory that can be read, the run lock) and the way a
// failure is told (standard error and the mail log).
#pragma once

#include "dos/failure.h"
#include "host/host.h"
#include "run/service.h"
#include "spool/run_lock.h"

#include <string>
#include <string_view>

namespace zorvin {

// "zorvin: " and prefix, then the failure as failure_words says it and the
// working directory: "zorvin: Disk full (61): MAIL.IN: No space left on
// device (in /var/spool/zorvin)", with its line end.
std::string failure_line(Host& host, std::string_view prefix, const RunFailure& failure);

// Writes lines ("zorvin: ...", each with its line end) to standard error and
// each to the mail log without the "zorvin: ", the first at level and the
// others as warnings.
void report(Host& host, const std::string& lines, LogLevel level);

// "SIGTERM", "SIGHUP", or "signal N".
std::string signal_name(int signal);

// A working directory the program may enter but not read: nothing can be
// done in it, so nothing is touched, not even the lock. True when it is so,
// once standard error and the mail log have said why.
bool refuse_unreadable_directory(Host& host);

// Takes the run lock, waiting while another run holds it. Empty when it is
// held (or, for a lock that asks, when the directory holds nothing of a
// spool: RunLock::nothing_of_a_spool); otherwise the line for standard
// error that says why not (the run then touches nothing).
std::string take_run_lock(Host& host, RunLock& lock);

// What a run, a drain or the listing says with -v of a directory that holds
// nothing of a spool (RunLock): "DIR holds nothing of a spool (no request,
// no MAIL.IN, no ZORVIN.TXT, none of zorvin's own files): nothing to do",
// naming the services' standing files.
std::string nothing_of_a_spool(Host& host, ServiceTable services);

} // namespace zorvin
