// How a fuzz target reports a finding: what went wrong, and what shows it,
// then an abort, which the fuzzer keeps the input of.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

namespace zorvin::fuzz {

[[noreturn]] inline void finding(const char* what, const std::string& detail = {}) {
  std::fprintf(stderr, "finding: %s\n%s\n", what, detail.c_str());
  std::abort();
}

} // namespace zorvin::fuzz
