// What a run and every operator's command that works in the spool share:
// the start (a directory that can be read, the run lock). Their lines are
// told as report/console.h makes them.
#pragma once

#include "host/host.h"
#include "run/service.h"
#include "spool/run_lock.h"

#include <string>
#include <string_view>

namespace zorvin {

// A working directory the program may enter but not read: nothing can be
// done in it, so nothing is touched, not even the lock. True when it is so,
// once standard error and the mail log have said why.
bool refuse_unreadable_directory(Host& host);
// The same for an operator's command, in its words: "zorvin: cannot list
// the queue: /var/spool/zorvin: Permission denied".
bool refuse_unreadable_directory(Host& host, std::string_view doing);

// Takes the run lock, waiting while another run holds it. Empty when it is
// held (or, for a lock that asks, when the directory holds nothing of a
// spool: RunLock::nothing_of_a_spool); otherwise the line for standard
// error that says why not (the run then touches nothing).
std::string take_run_lock(Host& host, RunLock& lock);
// The same for an operator's command, a failure in its words.
std::string take_run_lock(Host& host, RunLock& lock, std::string_view doing);

// What a run, a drain or the listing says with -v of a directory that holds
// nothing of a spool (RunLock): "DIR holds nothing of a spool (no request,
// no MAIL.IN, no ZORVIN.TXT, none of zorvin's own files): nothing to do",
// naming the services' standing files.
std::string nothing_of_a_spool(Host& host, ServiceTable services);

} // namespace zorvin
