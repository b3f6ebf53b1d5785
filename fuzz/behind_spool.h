// The spool the behind target runs on, and its seeds are made on: three
// requests, each on a fresh in-memory host under the same identities.
#pragma once

#include "memory_host.h"

#include <array>
#include <string>

namespace zorvin::fuzz {

inline const std::array<std::string, 3> k_behind_requests = {"D_SERV01.IN", "W_SERV02.IN",
                                                             "D_SERV03.IN"};

inline void lay_out_behind(testing::MemoryHost& host) {
  std::int64_t mtime_s = 1'700'000'000;
  for (const std::string& name : k_behind_requests) {
    host.put(name, "SP ZORVIN <ABC123\r\n", mtime_s);
    mtime_s += 60;
  }
}

} // namespace zorvin::fuzz
