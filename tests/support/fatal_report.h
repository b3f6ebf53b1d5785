// The fatal error report as tests recognise it: the one matcher for what a
// run prints when its clean-up fails.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace zorvin::testing {

struct FatalReport {
  std::size_t begins = 0; // where its opening line end stands in the console
  std::string text;       // the failure's text
  std::string location;   // the location code
  bool waited_for_key = false;
};

// True when text is a location of the fatal error report: four upper-case
// hexadecimal digits, a colon and four more.
bool is_location_code(std::string_view text);

// The report that ends console: a line end, the failure's text, " in line No
// line number in module ZORVIN   at address ", a location code and a line
// end; then, when the run waited for a key, "Hit any key to return to system"
// and a line end. Nothing when console does not end so.
std::optional<FatalReport> find_fatal_report(std::string_view console);

} // namespace zorvin::testing
