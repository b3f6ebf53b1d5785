// The operator's commands beside the run, each a small program over the
// shared start (run/start.h): they return the exit status and never throw.
#pragma once

#include "host/host.h"
#include "listing/queue_listing.h"
#include "run/run_driver.h"
#include "run/service.h"

#include <cstdint>
#include <string>

namespace zorvin {

// --collect: hands the whole blocks of MAIL.IN over to target under the run
// lock, after putting right what an interrupted run left: exit status 0
// (also when there is nothing to collect, target then untouched) or 1 with
// the failure on standard error.
int collect_main(Host& host, const std::string& target, const RunSettings& settings = {});

// --queue: writes the queue listing (JSON when json) to standard output,
// waiting for no run and changing nothing: exit status 0, or 1 when the
// directory cannot be read. With verbose, standard error says so of a
// directory that holds nothing of a spool.
int queue_main(Host& host, ServiceTable services, bool json, bool verbose = false);

// --check: writes one status line for monitoring (see check_status) and
// returns its status: 0 OK, 1 WARNING, 2 CRITICAL (also for a spool that
// cannot be read), 3 UNKNOWN when the listing failed. Waits for no run and
// changes nothing.
// With metrics, the listing's figures in the Prometheus text format too:
// "-" writes them to standard output in place of the status line; a file
// (outside the spool; a relative one is taken from the spool) gets them
// whole, put in place over what it held, and a file that cannot be written
// makes the status UNKNOWN.
int check_main(Host& host, ServiceTable services, const CheckLimits& limits,
               const std::string& metrics = {});

// --hold: sets the waiting request name aside in hold/ (its note: the
// operator's) under the run lock, after putting right what an interrupted
// run left; prints where it went. Exit status 0, or 1 with the reason on
// standard error.
int hold_main(Host& host, const std::string& name, const RunSettings& settings = {});

// --release: puts a held request back under the run lock: name is its name
// in hold/ (with or without "hold/"), or the request's name when only one
// held file holds it. It goes back under its own name when that is free in
// any letter case, else under the first free request name with the same
// first letter, never replacing an entry; it keeps its modification time,
// and so its place in the order of arrival. Prints the name it took. Exit
// status 0, 1 with the reason on standard error, or 75 when every name is
// taken.
int release_main(Host& host, const std::string& name, const RunSettings& settings = {});

// --delete: removes a held request and its note from hold/ for good, under
// the run lock, after putting right what an interrupted run left; name is
// taken as --release takes it, and nothing outside hold/ is ever removed.
// Logs what it removed. Exit status 0, or 1 with the reason on standard
// error.
int delete_main(Host& host, const std::string& name, const RunSettings& settings = {});

// --submit: drops a request off, read from file (standard input when empty
// or "-"): checked to be one a run takes, by the intake's own test of a
// request (run/intake.h: a service header on a first line that ends in CR
// LF or CR, no line a run reads too long for it to send), written under a hidden
// name and flushed, renamed to the first request name free in any letter
// case (D_SERV01.IN, D_SERV02.IN, ... D_SERV99.IN, D_SERV00.IN) without
// ever replacing an entry, and the directory flushed; prints the name. Takes
// no lock. Exit status 0; 65 for what is no request, 66 when file cannot be
// read, 75 when no name is free, 1 for a failure of the directory; nothing
// is left behind but on success.
int submit_main(Host& host, ServiceTable services, const std::string& file);

} // namespace zorvin
