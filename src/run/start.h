// What a run and every operator's command that works in the spool share:
// the start (a directory that can be read, the run lock) and the way a
// failure is told (standard error and the mail log).
#pragma once

#include "dos/failure.h"
#include "host/host.h"
#include "spool/run_lock.h"

#include <string>
#include <string_view>

namespace zorvin {

// "zorvin: " and prefix, then the failure as failure_words says it and the
// working directory: "zorvin: Disk full (61): MAIL.IN: No space left on
// device (in /var/spool/zorvin)", with its line end.
std::string failure_line(Host& host, std::string_view prefix, const RunFailure& failure);

// The operator's commands (all but a run, a drain and a watch, whose lines
// are the run's) say what failed in the operator's words, with no failure
// number: what could not be done, the path of the file concerned and the
// system's reason.
//
// The path of a file a failure names: as given when it is absolute, else
// the working directory's path and the name ("." and no name: the working
// directory's own path); its bytes shown safe.
std::string path_of(Host& host, std::string_view file);
// "/srv/outbox/zorvin.mail: Permission denied": the path of the file the
// failure names and the system's reason, or what the program found.
std::string operator_words(Host& host, const RunFailure& failure);
// "zorvin: cannot hand MAIL.IN over: /srv/outbox/zorvin.mail: Permission
// denied", with its line end: "zorvin: cannot ", doing, and operator_words.
std::string operator_failure_line(Host& host, std::string_view doing, const RunFailure& failure);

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
// The same for an operator's command, in its words: "zorvin: cannot list
// the queue: /var/spool/zorvin: Permission denied".
bool refuse_unreadable_directory(Host& host, std::string_view doing);

// Takes the run lock, waiting while another run holds it. Empty when it is
// held; otherwise the line for standard error that says why not (the run
// then touches nothing).
std::string take_run_lock(Host& host, RunLock& lock);
// The same for an operator's command, a failure in its words.
std::string take_run_lock(Host& host, RunLock& lock, std::string_view doing);

} // namespace zorvin
