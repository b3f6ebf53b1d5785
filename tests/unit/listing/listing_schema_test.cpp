// The check every test makes of a JSON listing reads the schema file the
// package ships, and bites: a listing that breaks it, in any of the ways the
// file can tell, is never taken for one of schema 2.
#include "listing_schema.h"
#include "memory_host.h"
#include "program_runs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using zorvin::testing::k_request;
using zorvin::testing::listing_schema_problems;
using zorvin::testing::MemoryHost;
using zorvin::testing::run;

namespace {

TEST(ListingSchemaTest, AListingThatBreaksTheSchemaFileIsRefused) {
  MemoryHost host;
  // One file that is a request and one that is not give the listing both kinds of entry: files[0]
  // has a verdict to spoil and files[1] a reason.
  host.put("D_SERV01.IN", k_request, 100);
  host.put("D_SERV02.IN", "Hello\r\n", 200);
  ASSERT_EQ(run(host, {"--queue", "--json"}), 0);
  const std::string listing = host.console();
  // The untouched listing must pass first. Otherwise a problem found below might have been there
  // before the edit.
  ASSERT_EQ(listing_schema_problems(listing), std::vector<std::string>{});
  struct Row {
    std::string from;
    std::string to;
    std::string problem;
  };
  // Each row spoils one thing: a range, a type, an allowed value, an unknown field, a missing
  // field or a pattern. The last keeps a well-formed name in "next" but contradicts the mark on
  // the files, so field types alone would not catch it.
  const Row rows[] = {
      {"\"free_names\":98", "\"free_names\":-1", "listing.free_names: below 0"},
      {"\"free_names\":98", "\"free_names\":9.5", "listing.free_names: of the wrong type"},
      {"\"schema\":2", "\"schema\":3", "listing.schema: 3 is not one the schema allows"},
      {"\"verdict\":\"request\"", "\"verdict\":\"maybe\"",
       "listing.files[0].verdict: \"maybe\" is not one the schema allows"},
      {"\"run_in_progress\":false", "\"run_in_progress\":false,\"extra\":1",
       "listing: \"extra\" is no field of the schema"},
      {"\"exists\":false,", "", "listing.queue: no \"exists\""},
      {"\"reason\":\"no_service_header\"", "\"reason\":\"No header\"",
       "listing.files[1].reason: not one of the schemas it must match"},
      {"\"last_served\":null", "\"last_served\":\"yesterday\"",
       "listing.last_served: not one of the schemas it must match"},
      {"\"next\":\"D_SERV01.IN\"", "\"next\":\"D_SERV02.IN\"",
       "listing.next: is not the file marked next"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.to);
    std::string broken = listing;
    // The text to replace must be present. Without this check a changed listing would make replace
    // throw at npos instead of showing which row is out of date.
    ASSERT_NE(broken.find(row.from), std::string::npos);
    broken.replace(broken.find(row.from), row.from.size(), row.to);
    std::vector<std::string> problems = listing_schema_problems(broken);
    ASSERT_FALSE(problems.empty());
    // Just the beginning of the first problem is compared, so a message may go on with more detail
    // after the expected words.
    EXPECT_EQ(problems.front().substr(0, row.problem.size()), row.problem) << problems.front();
  }
}

} // namespace
