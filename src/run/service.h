// What a service offers the run driver: the header that names it, and the
// step that takes a request over and returns how it went.
#pragma once

#include "run/run_context.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace zorvin {

struct QueueListing;

// How a service hands a request back to the run driver. A failure is not an
// outcome: it is raised (RunFailure) and reaches the failure dispatch.
enum class Outcome {
  // Not a request at all: left in place; the driver goes on with the next
  // candidate.
  not_a_request,
  // Accepted, but there is nothing to send: the request is removed, the work
  // files are cleared, nothing is queued.
  no_message_text,
  // Its blocks are queued: the driver removes the "*.DDR" files; the work
  // files stay until the next run clears them.
  queued,
  // Likewise, and the driver clears the work files as well.
  queued_and_cleared,
};

// What a service would make of a request, as the queue listing shows it.
struct RequestSummary {
  std::string title;
  std::string language;
  std::uint64_t recipients = 0; // recipient lines (the sender gets a copy too)
  bool language_error = false;  // answered with the language error report only
  bool to_list = false;         // one copy for each member of ZORVIN.TXT
};

struct Service {
  // The service name, and what it is, for people.
  std::string_view name;
  std::string_view kind;
  // The beginning of a request's first line, upper-cased, that names the
  // service, such as "SP ZORVIN <".
  std::string_view header;
  // Takes the request over once the intake has read its first line: the
  // request is open on k_request_channel with its second line next, and the
  // run state holds its name and sender.
  Outcome (*take)(RunContext& run);
  // Reads the request as take would, from its second line, and writes
  // nothing.
  RequestSummary (*describe)(RunContext& run);
  // Tells the queue listing what the service's standing files hold, writing
  // nothing; none for a service that has none.
  void (*inspect)(RunContext& run, QueueListing& listing);
};

using ServiceTable = std::span<const Service>;

} // namespace zorvin
