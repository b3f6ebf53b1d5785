// The request intake: reads a candidate's first line, decides whether it is a
// request at all and for which service, and hands it to that service.
#pragma once

#include "dos/failure.h"
#include "run/run_context.h"
#include "run/service.h"

#include <string_view>

namespace zorvin {

class RequestBatch;

// What a file is, as its first line makes it.
struct Examined {
  const Service* service = nullptr; // the service whose header it bears
  // When it bears none, why it is no request: a short code (empty,
  // ctrl_z_first, lf_line_ends, no_service_header) and the words.
  std::string code;
  std::string reason;
  std::string first_line;
};

// Reads the first line of the file open on the request channel and tells
// whether it is a request and for which service.
Examined examine_request(RunContext& run, ServiceTable services);

// The service whose header begins line (compared upper-cased), or nothing.
const Service* service_for_header(ServiceTable services, std::string_view line);

// The sender a header line names: its last six characters, upper-cased,
// without leading blanks.
std::string sender_of(std::string_view header_line);

// What the intake made of a candidate: no request (left untouched; the run
// goes on with the next candidate), a request the run's batch does not take
// (left untouched; the run ends there), or a request that its service took.
struct IntakeAnswer {
  enum class Is { no_request, not_taken, taken };
  Is is = Is::no_request;
  Outcome outcome = Outcome::queued; // taken: what the service made of it
};

// Reads the request file candidate + ".IN" (the run's request name from then
// on). A file that is empty, that has no first line, or whose first line is
// not a service header (or holds a LF) is not a request: it is closed and
// left untouched. A request joins the run's batch; for one it joins, its
// identity and sender are set, the originator line "O " and the sender goes
// to DESTINO.2SA, and the service whose header it is takes it over. The
// request itself is deleted only by the commit, once the outcome is in
// MAIL.IN. Raises the failure of a file operation, and whatever the service
// raises.
IntakeAnswer take_request(RunContext& run, ServiceTable services, std::string_view candidate,
                          RequestBatch& batch);

} // namespace zorvin
