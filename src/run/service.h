// What a service offers the run driver: the header that names it, and the
// step that takes a request over and returns how it went.
#pragma once

#include "run/run_context.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zorvin {

// How a service hands a request back to the run driver. A failure is not an
// outcome: it is raised (RunFailure) and reaches the failure dispatch.
enum class Outcome {
  // Accepted, but there is nothing to send: the request is removed, the work
  // files are cleared, nothing is queued.
  no_message_text,
  // Its blocks are queued: the driver removes the "*.DDR" files; the work
  // files stay until the next run clears them.
  queued,
  // Likewise, and the driver clears the work files as well.
  queued_and_cleared,
};

// A destination of a request: the address a block of it goes to, and what
// the address is to the request: "sender" (the sender's own copy, or the
// reply), "A", "C", "I" or "H" (a recipient line of that kind), or
// "comma_part" (the part after a comma of a line, which the fan-out sends
// to as an address of its own).
struct Destination {
  std::string kind;
  std::string address;
};

// What a service would make of a request, as the queue listing shows it.
struct RequestSummary {
  std::string title;
  std::string language;
  std::uint64_t recipients = 0; // recipient lines (the sender gets a copy too)
  bool language_error = false;  // answered with the language error report only
  bool to_list = false;         // one copy for each entry of the service's standing file
  // Every address a block goes to, in the order they are queued, where the
  // request names them (not for a list request, whose members the standing
  // file names).
  std::vector<Destination> destinations;
};

// A fact about a standing file, for programs: a text, or a number.
struct StandingFact {
  std::string key;
  std::string text;
  std::optional<std::uint64_t> number;
};

// A thing worth telling about a standing file: a short code for programs and
// the sentence for people.
struct StandingNote {
  std::string code;
  std::string text;
};

// What a service's standing file holds, as the queue listing shows it, read
// as a run would read it and changing nothing.
struct StandingFileView {
  std::string name;    // its DOS name
  bool usable = false; // the service's requests can be served
  // For people, when usable: what it holds ("language E, 3 members"), and
  // whom a request reaches ("the 3 members").
  std::string summary;
  std::string audience;
  // When not usable: what is wrong with it in a few words ("missing"), and
  // what becomes of a request meanwhile.
  std::string problem;
  std::string waits;
  // What a request of the service would meet in it, told while one waits:
  // first, when it is not usable, the note that says so.
  std::vector<StandingNote> notes;
  // For programs: the key of its object in the JSON listing, and its facts.
  std::string json_key;
  std::vector<StandingFact> facts;
};

// What a run makes of a line of a request after its first, as far as
// sending the request goes: it reads on, it reads no line after it (what
// follows is never sent), or the line makes a line too long for the message
// (the run fails on it, and the request can never be sent).
enum class LineFate { read_on, last_read, too_long };

struct Service {
  // The service name, what it is for people, and the short code programs
  // know it by.
  std::string_view name;
  std::string_view kind;
  std::string_view code;
  // The beginning of a request's first line, upper-cased, that names the
  // service, such as "SP ZORVIN <".
  std::string_view header;
  // The file every request of the service reads beside itself (its DOS
  // name), such as the list service's ZORVIN.TXT; empty when none.
  std::string_view standing_file;
  // Takes the request over once the intake has read its first line: the
  // request is open on k_request_channel with its second line next, and the
  // run state holds its name and sender.
  Outcome (*take)(RunContext& run);
  // Reads the request as take would, from its second line, into summary,
  // and writes nothing. A failure of the reading is raised, and what was
  // read before it stays in summary.
  void (*describe)(RunContext& run, RequestSummary& summary);
  // What the standing file holds, writing nothing; none for a service
  // without one.
  StandingFileView (*inspect)(RunContext& run);
  // What the service's reading of a request makes of its line number n (2
  // on), as the line reader gives it, one no longer than a line can be: the
  // rule take and describe follow, for what --submit takes. memo is the
  // service's own, 0 at line 2 and kept from one line to the next. None for
  // a service that reads every line and sends each as it stands.
  LineFate (*line_fate)(std::uint64_t n, std::string_view line, std::uint64_t& memo);
};

using ServiceTable = std::span<const Service>;

// Every name and pattern a run of these services looks for: the spool's and
// the services' standing files.
std::vector<std::string> run_names(ServiceTable services);

} // namespace zorvin
