// The sweeps' scenarios: a directory laid out on the in-memory host, and the
// helpers that load it, read it back and report what went wrong.
#pragma once

#include "host/host.h"
#include "memory_host.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zorvin::testing {

struct ScenarioFile {
  std::string name;
  std::string bytes;
  std::int64_t mtime_s = 1'700'000'000;
};

// How a scenario's requests are served: by one run at a time, or by drains
// (in batches of two, so that a few requests make several batches).
enum class Serve { run, drain };

struct Scenario {
  std::string name;
  std::vector<ScenarioFile> files;
  std::string request = {};                // the request the clean run handles; empty for none
  std::vector<std::string> untouched = {}; // files that no run may change
  // Entries that are not plain files: no run may touch them.
  std::vector<std::pair<std::string, EntryKind>> others = {};
  Serve serve = Serve::run;

  bool has(std::string_view file) const;
  // The bytes of a file of the scenario; empty when it has none.
  std::string bytes_of(std::string_view file) const;
};

// Names a scenario in GoogleTest's messages and test names.
void PrintTo(const Scenario& scenario, std::ostream* out);
std::string scenario_name(const ::testing::TestParamInfo<Scenario>& param);

void load(MemoryHost& host, const Scenario& scenario);

// Serves as the scenario says: one run, or one drain. The exit status.
int serve(MemoryHost& host, const Scenario& scenario);

enum class HeldToo { no, yes };
// Every plain file of the directory and its bytes, but for the journal
// (whose record holds times: its state is checked on its own) and the
// memory of the files told passed over (whose marks hold identities, and
// which a fault may leave torn: that costs a line told again), and the lock
// file (which a run that may not make it does without); with HeldToo::yes,
// every held request as well, as "(held)".
std::map<std::string, std::string> files_of(const MemoryHost& host, HeldToo held = HeldToo::no);

// The first few problems, a line each, for a failure message.
std::string first_problems(const std::vector<std::string>& problems, std::size_t shown);

} // namespace zorvin::testing
