// What a run does with the request it failed on, down the fallbacks: behind
// the others, held when it cannot be moved there, left where it is when it
// can be neither; a request that can never be sent held first. On the
// memory host, with the hold and the move behind made to fail.
#include "program/services.h"
#include "run/run_driver.h"

#include "faults.h"
#include "memory_host.h"
#include "queue_checks.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

using zorvin::testing::fault_on;
using zorvin::testing::HostOp;
using zorvin::testing::MemoryHost;
using zorvin::testing::unfired_faults;

namespace {

using Names = std::vector<std::string>;

const std::string k_request = zorvin::testing::sample_multisend("ABC123", 1);
const std::string k_list_request = "SP PAXTEL <ABC123\r\nNotes\r\nText\r\n";
const std::string k_poison = "SP ZORVIN <ABC123\r\n" + std::string(32'767, 'x') + "\r\n";
const std::string k_old_queue = "SP OLD001\r\nOld\r\n/EX\r\n";

// The first line on standard error is the failure's; what follows says what
// became of the request.
std::string after_failure_line(const MemoryHost& host) {
  const std::string& errors = host.errors();
  return errors.substr(errors.find('\n') + 1);
}

TEST(RequestFateTest, AFailedRequestIsSetAsideDownTheFallbacks) {
  const MemoryHost::Fault disk_full = fault_on(HostOp::write, "DESTINO.2SA", ENOSPC);
  const MemoryHost::Fault no_move = fault_on(HostOp::touch, "D_SERV01.IN", EPERM);
  const MemoryHost::Fault no_hold = fault_on(HostOp::rename, "D_SERV01.IN", EACCES);
  const std::string held_as = "hold/D_SERV01.IN.19700101T000140Z";
  struct Row {
    const char* name;
    std::string request;
    std::vector<MemoryHost::Fault> faults;
    std::string said;
    Names held;
    bool moved_behind;
  };
  const Row rows[] = {
      {"behind the others", k_request, {disk_full}, "", {}, true},
      {"held when it cannot be moved behind",
       k_request,
       {disk_full, no_move},
       "zorvin: D_SERV01.IN is held as " + held_as +
           ": it could not be moved behind the waiting requests (Operation not permitted)\n",
       {held_as},
       false},
      {"left when it can be neither moved nor held",
       k_request,
       {disk_full, no_move, no_hold},
       "zorvin: cannot hold D_SERV01.IN (Permission denied) and cannot move it behind the "
       "others (Operation not permitted): it stays where it is\n",
       {},
       false},
      {"waits for its list file, and is held when it cannot be moved",
       k_list_request,
       {no_move},
       "zorvin: D_SERV01.IN waits until ZORVIN.TXT is mended\n"
       "zorvin: D_SERV01.IN is held as " +
           held_as +
           ": it could not be moved behind the waiting requests (Operation not permitted)\n",
       {held_as},
       false},
      {"never sendable: held",
       k_poison,
       {},
       "zorvin: D_SERV01.IN is held as " + held_as +
           ": a line of 32,767 bytes or more can never be sent\n",
       {held_as},
       false},
      {"never sendable and not held: behind",
       k_poison,
       {no_hold},
       "zorvin: cannot hold D_SERV01.IN (Permission denied): it goes behind the others\n",
       {},
       true},
      {"never sendable, neither held nor moved: left",
       k_poison,
       {no_hold, no_move},
       "zorvin: cannot hold D_SERV01.IN (Permission denied) and cannot move it behind the "
       "others (Operation not permitted): it stays where it is\n",
       {},
       false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    MemoryHost host;
    host.put("D_SERV01.IN", row.request, 100);
    host.put("MAIL.IN", k_old_queue);
    for (const MemoryHost::Fault& fault : row.faults) {
      host.add_fault(fault);
    }
    EXPECT_EQ(run_main(host, zorvin::offered_services()), 1);
    EXPECT_EQ(unfired_faults(host), "");
    EXPECT_EQ(after_failure_line(host), row.said);
    EXPECT_EQ(host.held(), row.held);
    EXPECT_EQ(host.exists("D_SERV01.IN"), row.held.empty());
    if (row.held.empty()) {
      EXPECT_EQ(host.bytes("D_SERV01.IN"), row.request);
      EXPECT_EQ(*host.mtime_s("D_SERV01.IN") > 100, row.moved_behind);
    }
    EXPECT_EQ(host.bytes("MAIL.IN"), k_old_queue);
  }
}

} // namespace
