// The request intake: reads a candidate's first line, decides whether it is a
// request at all and for which service, and hands it to that service.
#pragma once

#include "channels/readers.h"
#include "dos/failure.h"
#include "run/run_context.h"
#include "run/service.h"

#include <optional>
#include <string>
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

// The same test on a file's first line, as the line reader gives it.
Examined examine_first_line(ServiceTable services, std::string line);
// The same of a file without a first line: empty, or beginning with 0x1A.
Examined no_first_line(bool empty);
// Of the beginning of a first line not yet read whole (its bytes so far, NUL
// bytes dropped, no line end met): why no bytes to come can make the file a
// request, or nothing while they still may.
std::optional<Examined> examine_first_line_so_far(ServiceTable services,
                                                  std::string_view beginning);

// A request's lines after the first, followed one by one as the run reads
// them: whether the run can still send the request. What --submit takes
// and the listing foresees, by the rule the service reads by.
class RequestLines {
public:
  explicit RequestLines(const Service& service) : m_service(service) {}
  // The next line (2, 3, ...) as the line reader gave it: too_long when it
  // was longer than a line can be. After last_read or too_long, the run
  // reads no more of the request.
  LineFate next(ReadStatus status, std::string_view line);
  std::uint64_t number() const { return m_number; }

private:
  const Service& m_service;
  std::uint64_t m_number = 1;
  std::uint64_t m_memo = 0;
};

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
