#include "scenarios.h"

#include "program/services.h"
#include "run/run_driver.h"
#include "serve/drain.h"
#include "spool/names.h"

namespace zorvin::testing {

bool Scenario::has(std::string_view file) const {
  for (const ScenarioFile& entry : files) {
    if (entry.name == file) {
      return true;
    }
  }
  return false;
}

std::string Scenario::bytes_of(std::string_view file) const {
  for (const ScenarioFile& entry : files) {
    if (entry.name == file) {
      return entry.bytes;
    }
  }
  return {};
}

void PrintTo(const Scenario& scenario, std::ostream* out) {
  *out << scenario.name;
}

std::string scenario_name(const ::testing::TestParamInfo<Scenario>& param) {
  return param.param.name;
}

void load(MemoryHost& host, const Scenario& scenario) {
  for (const ScenarioFile& file : scenario.files) {
    host.put(file.name, file.bytes, file.mtime_s);
  }
  for (const auto& [name, kind] : scenario.others) {
    host.put_entry(name, kind);
  }
}

int serve(MemoryHost& host, const Scenario& scenario) {
  if (scenario.serve == Serve::drain) {
    DrainSettings settings;
    settings.batch_requests = 2;
    settings.batch_ns = 3'600'000'000'000; // the double's clock moves a second a change
    return drain_main(host, offered_services(), settings);
  }
  return run_main(host, offered_services());
}

std::map<std::string, std::string> files_of(const MemoryHost& host, HeldToo held) {
  std::map<std::string, std::string> files;
  for (const std::string& name : host.names()) {
    if (name != k_journal_file && name != k_seen_file && name != k_lock_file &&
        name != k_ids_file) {
      files[name] = host.bytes(name);
    }
  }
  if (held == HeldToo::yes) {
    for (const std::string& name : host.held()) {
      files[name] = "(held)";
    }
  }
  return files;
}

std::string first_problems(const std::vector<std::string>& problems, std::size_t shown) {
  std::string text;
  for (std::size_t i = 0; i < problems.size() && i < shown; ++i) {
    text += problems[i] + "\n";
  }
  return text;
}

} // namespace zorvin::testing
