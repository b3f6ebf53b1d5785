// The hold directory's two stored forms, both ways: the names requests are
// held under (the request's name, a dot, the stamp of its arrival and the
// try), and the notes beside them that say why (read and written on the
// in-memory host, as holding and listing do).
//
// Input: a byte that chooses what the rest is (0: a held name as found in
// hold/; 1: a name the program makes: eight bytes of arrival time, a byte of
// the try, the request's name; 2: a note's bytes as found in hold/; 3: a
// reason the program records: its code, a NUL byte, its words).
#include "base/civil_time.h"
#include "finding.h"
#include "memory_host.h"
#include "spool/hold.h"

#include <cstring>
#include <limits>
#include <optional>
#include <string_view>

namespace {

using namespace zorvin;
using zorvin::fuzz::finding;

constexpr std::int64_t k_ns_per_second = 1'000'000'000;
constexpr int k_tries = 100;
const std::string k_request = "D_SERV01.IN";
constexpr std::int64_t k_arrived_s = 1'800'000'000;

// The same request, arrived in the same second: a stamp's year beyond what
// nanoseconds hold reads as the latest (or earliest) moment they hold, which
// prints as the stamp of its second.
bool same(const HeldNameParts& a, const HeldNameParts& b) {
  return a.request == b.request && utc_stamp(a.arrived_ns) == utc_stamp(b.arrived_ns);
}

bool same(const HoldReason& a, const HoldReason& b) {
  return a.code == b.code && a.words == b.words;
}

// The moment a stamp keeps of arrived: its second, or the earliest or latest
// moment 64 bits of nanoseconds hold for one beyond them.
std::int64_t stamped(std::int64_t arrived_ns) {
  std::int64_t seconds = arrived_ns / k_ns_per_second;
  if (arrived_ns % k_ns_per_second < 0) {
    --seconds;
  }
  constexpr std::int64_t k_earliest = std::numeric_limits<std::int64_t>::min();
  return seconds < k_earliest / k_ns_per_second ? k_earliest : seconds * k_ns_per_second;
}

void held_name_found(std::string_view name) {
  std::optional<HeldNameParts> parts = parts_of_held_name(name);
  if (!parts) {
    return;
  }
  if (parts->request.empty()) {
    finding("a held name read back names no request");
  }
  std::optional<HeldNameParts> again =
      parts_of_held_name(held_name(parts->request, parts->arrived_ns, 1));
  if (!again || !same(*again, *parts)) {
    finding("a held name read back does not print back to the same request and time",
            std::string(name));
  }
  // The stamp as it stands, unless its year lies beyond the nanoseconds.
  std::size_t dot = name.rfind('.');
  std::string_view stamp = name.substr(dot + 1, 16);
  if (utc_stamp(parts->arrived_ns) != stamp) {
    return;
  }
  std::string_view try_part = name.substr(dot + 1 + stamp.size());
  int attempt = try_part.empty() ? 1 : std::stoi(std::string(try_part.substr(1)));
  if (held_name(parts->request, parts->arrived_ns, attempt) != name) {
    finding("a held name read back prints back otherwise", std::string(name));
  }
}

void held_name_made(std::string_view input) {
  if (input.size() < 10) {
    return;
  }
  std::int64_t arrived = 0;
  std::memcpy(&arrived, input.data(), sizeof arrived);
  int attempt = 1 + static_cast<unsigned char>(input[8]) % k_tries;
  std::string request(input.substr(9));
  if (request.find_first_of(std::string_view("/\0", 2)) != std::string::npos) {
    return; // no host name
  }
  std::string name = held_name(request, arrived, attempt);
  std::optional<HeldNameParts> parts = parts_of_held_name(name);
  if (!parts || parts->request != request || parts->arrived_ns != stamped(arrived)) {
    finding("a name the program holds a request under does not read back", name);
  }
}

// The reason the hold directory's listing gives the one held file.
HoldReason listed_reason(testing::MemoryHost& host) {
  HeldFiles held = list_held(host);
  if (held.error != 0 || held.files.size() != 1) {
    finding("the one held file is not listed");
  }
  return held.files[0].reason;
}

// A request held with reason on a fresh host: the note written beside it,
// and the reason the listing reads from it.
std::pair<std::string, HoldReason> held_with(const HoldReason& reason) {
  testing::MemoryHost host;
  host.put(k_request, "SP ZORVIN <ABC123\r\n", k_arrived_s);
  HostResult<std::string> held =
      hold_request(host, k_request, k_arrived_s * k_ns_per_second, reason);
  if (!held.ok() || held.value != held_name(k_request, k_arrived_s * k_ns_per_second, 1)) {
    finding("a request is not held under its name");
  }
  return {host.bytes("hold/." + held.value + ".why"), listed_reason(host)};
}

void note_found(std::string_view note) {
  testing::MemoryHost host;
  const std::string name = held_name(k_request, k_arrived_s * k_ns_per_second, 1);
  host.put_held(name, "SP ZORVIN <ABC123\r\n", k_arrived_s);
  host.put_held("." + name + ".why", std::string(note));
  HoldReason reason = listed_reason(host);
  auto [text, again] = held_with(reason);
  if (!same(again, reason)) {
    finding("the reason read from a note does not print back to the same reason", text);
  }
}

void note_made(std::string_view input) {
  std::size_t nul = input.find('\0');
  HoldReason reason{std::string(input.substr(0, nul)),
                    nul == std::string_view::npos ? "" : std::string(input.substr(nul + 1))};
  if (reason.code.empty()) {
    return; // every reason the program records has its code
  }
  auto [text, read] = held_with(reason);
  if (!same(read, reason)) {
    finding("a note the program writes does not read back as its reason", text);
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) {
    return 0;
  }
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 4) {
  case 0:
    held_name_found(rest);
    break;
  case 1:
    held_name_made(rest);
    break;
  case 2:
    note_found(rest);
    break;
  default:
    note_made(rest);
    break;
  }
  return 0;
}
