// The record of the requests sent behind the others (.zorvin.behind), both
// ways, on the in-memory host beside three requests (behind_spool.h).
//
// Input: a byte that chooses what the rest is (even: the record's bytes as
// found, and the byte over 2, of the three, names the request sent behind
// then; odd: requests the program sends behind, nine bytes each: a byte
// naming one of the three, with its top bit set when another process writes
// to the request first, and eight bytes of the moment).
//
// Found: sending a request behind gives it its moment and keeps what the
// record gave each of the others, however the record read. Made: the record
// read back gives each request the moment it last went behind, and nothing
// to one written to since.
#include "behind_spool.h"
#include "finding.h"
#include "spool/behind.h"
#include "spool/names.h"

#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

namespace {

using namespace zorvin;
using zorvin::fuzz::finding;
using zorvin::fuzz::k_behind_requests;

constexpr std::int64_t k_now_ns = 1'800'000'000'000'000'000;

std::vector<FileInfo> requests_of(testing::MemoryHost& host) {
  std::vector<FileInfo> files;
  for (const std::string& name : k_behind_requests) {
    HostResult<FileInfo> info = host.entry_info(k_here, name);
    if (!info.ok()) {
      finding("a request of the spool cannot be looked at", name);
    }
    files.push_back(info.value);
  }
  return files;
}

std::string shown(const std::vector<std::optional<std::int64_t>>& times) {
  std::string text;
  for (const std::optional<std::int64_t>& time : times) {
    text += time ? std::to_string(*time) + " " : "- ";
  }
  return text;
}

void send_behind(testing::MemoryHost& host, const FileInfo& request, std::int64_t now_ns) {
  if (!record_behind(host, request, now_ns).ok()) {
    finding("the record cannot be written on a host that fails nothing", request.name);
  }
  if (host.open_handles() != 0) {
    finding("the record is left open");
  }
}

void record_found(std::size_t sent, std::string_view record) {
  testing::MemoryHost host;
  zorvin::fuzz::lay_out_behind(host);
  host.put(std::string(k_behind_file), std::string(record));
  std::vector<FileInfo> files = requests_of(host);
  std::vector<std::optional<std::int64_t>> before = behind_times(host, files);
  send_behind(host, files[sent], k_now_ns);
  std::vector<std::optional<std::int64_t>> after = behind_times(host, files);
  std::vector<std::optional<std::int64_t>> expected = before;
  expected[sent] = k_now_ns;
  if (after != expected) {
    finding("sending a request behind does not keep the others' places",
            "before " + shown(before) + "after " + shown(after) + "\n" +
                host.bytes(".zorvin.behind"));
  }
}

void records_made(std::string_view steps) {
  testing::MemoryHost host;
  zorvin::fuzz::lay_out_behind(host);
  std::vector<std::optional<std::int64_t>> expected(k_behind_requests.size());
  for (; steps.size() >= 9; steps.remove_prefix(9)) {
    const auto which = static_cast<unsigned char>(steps[0]);
    const std::size_t at = (which & 0x7f) % k_behind_requests.size();
    if ((which & 0x80) != 0) {
      host.append(k_behind_requests[at], "X");
      expected[at].reset(); // another file now, in the record's eyes
    }
    std::int64_t now_ns = 0;
    std::memcpy(&now_ns, steps.data() + 1, sizeof now_ns);
    send_behind(host, requests_of(host)[at], now_ns);
    expected[at] = now_ns;
  }
  std::vector<std::optional<std::int64_t>> read = behind_times(host, requests_of(host));
  if (read != expected) {
    finding("the record the program writes does not read back as the moments it was given",
            "expected " + shown(expected) + "read " + shown(read) + "\n" +
                host.bytes(".zorvin.behind"));
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) {
    return 0;
  }
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] % 2 == 0) {
    record_found(data[0] / 2 % k_behind_requests.size(), rest);
  } else {
    records_made(rest);
  }
  return 0;
}
