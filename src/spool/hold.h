// How a request is set aside for good: moved into the hold directory under
// its name and the time it arrived, never replacing anything held there.
#pragma once

#include "host/host.h"

#include <cstdint>
#include <string>

namespace zorvin {

// The name a request is held under: its host name, a dot and the time it
// arrived (its modification time, UTC, to the second), and "-2", "-3", ...
// after it for the tries that find the name taken.
std::string held_name(const std::string& host_name, std::int64_t arrived_ns, int attempt);

// Where a request went, or the host's reason why it could not be held (the
// hold directory's name taken by another kind of entry, no right to write
// it, every name taken).
struct Held {
  std::string name; // under the hold directory
  int error = 0;
};
Held hold_request(Host& host, const std::string& host_name, std::int64_t arrived_ns);

// "the hold directory is a plain file", "Permission denied", ...: the reason
// of a hold that failed, in words.
std::string hold_failure_words(int error);

} // namespace zorvin
