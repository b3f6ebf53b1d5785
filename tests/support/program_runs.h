// What the unit tests of the program's commands share: a small multi-send
// request a run takes, a MAIL.IN of one older block, and the program run
// with arguments on the memory host.
#pragma once

#include "memory_host.h"
#include "program/program.h"

#include <string>
#include <vector>

namespace zorvin::testing {

inline const std::string k_request =
    "SP ZORVIN <ABC123\r\nBudget\r\nE\r\nA DEF456\r\n-----\r\nRoom 4.\r\n";
inline const std::string k_old_queue = "SP OLD001\r\nOld\r\n/EX\r\n";

inline int run(MemoryHost& host, std::vector<std::string> arguments) {
  return program_main(host, arguments);
}

} // namespace zorvin::testing
