// The program's own lines, one owner. Every line it writes to standard
// error begins "zorvin: " and ends with its line end; a name in it is shown
// safe (report/safe_text.h); the mail log gets the same line without the
// "zorvin: ". Above them, a procedure says only what happened.
#pragma once

#include "dos/failure.h"
#include "host/host.h"

#include <string>
#include <string_view>

namespace zorvin {

// "zorvin: " and words, with its line end.
std::string console_line(std::string_view words);

// The line of a program that had not even the memory to start: written as
// it stands, for making a string could fail in its turn.
inline constexpr std::string_view k_no_memory_to_start_line =
    "zorvin: Out of memory (7): nothing was done\n";

// "Disk full (61): MAIL.IN: No space left on device": the failure's text
// and number, the file concerned (its bytes shown safe) and the host's
// reason, when there are any.
std::string failure_words(const RunFailure& failure);

// The failure as failure_words says it, and the working directory: "Disk
// full (61): MAIL.IN: No space left on device (in /var/spool/zorvin)".
std::string failure_in_directory(Host& host, const RunFailure& failure);

// "zorvin: " and prefix, then the failure in the directory: "zorvin: Disk
// full (61): MAIL.IN: No space left on device (in /var/spool/zorvin)", with
// its line end.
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

// "SIGTERM", "SIGHUP", "SIGINT", or "signal N".
std::string signal_name(int signal);

// "zorvin: stopped by SIGTERM" and after, with its line end.
std::string stop_line(int signal, std::string_view after = {});

// Writes lines ("zorvin: ...", each with its line end) to standard error and
// each to the mail log without the "zorvin: ", the first at level and the
// others as warnings.
void report(Host& host, const std::string& lines, LogLevel level);
// The same, each line of the mail log ending with log_tail (a request's id:
// " [id 0h3kx9d2m4]"), which standard error does not get.
void report(Host& host, const std::string& lines, LogLevel level, std::string_view log_tail);

// One line of the mail log; with verbose, on standard error too. Debug
// lines are for verbose runs alone, and for standard error alone: a file
// that is no request stays, and every run every minute would log it again.
// Where there is no mail log to write to, the line goes to standard error
// with its level ("zorvin: notice: ..."), so that nothing is lost in
// silence.
void log_line(Host& host, LogLevel level, std::string_view text, bool verbose);

} // namespace zorvin
