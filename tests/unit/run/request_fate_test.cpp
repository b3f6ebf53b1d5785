// What a run does with the request it failed on, down the fallbacks: behind
// the others (by its time, or by the spool's record of its place when its
// time is another's to set), held when it cannot be moved there, left where
// it is when it can be neither; a request that can never be sent held
// first. On the memory host, with the hold and the moves behind made to
// fail, and with requests another user owns.
#include "program/commands.h"
#include "program/services.h"
#include "run/run_driver.h"
#include "serve/drain.h"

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
  const MemoryHost::Fault no_record = fault_on(HostOp::open, ".zorvin.behind", EIO);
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
      {"behind the others by the record when its time cannot be set",
       k_request,
       {disk_full, no_move},
       "",
       {},
       false},
      {"held when it can be moved behind neither way",
       k_request,
       {disk_full, no_move, no_record},
       "zorvin: D_SERV01.IN is held as " + held_as +
           ": it could not be moved behind the waiting requests (Operation not permitted)\n",
       {held_as},
       false},
      {"left when it can be neither moved nor held",
       k_request,
       {disk_full, no_move, no_record, no_hold},
       "zorvin: cannot hold D_SERV01.IN (Permission denied) and cannot move it behind the "
       "others (Operation not permitted): it stays where it is\n",
       {},
       false},
      {"waits for its list file, and is held when it cannot be moved",
       k_list_request,
       {no_move, no_record},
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
       {no_hold, no_move, no_record},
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

// On a spool shared with the mail system a request stays its user's, and a
// run may not set its time: one that failed for its list file goes behind
// the others all the same, by the spool's record of its place, which the
// runs' listing and the queue listing honour; it is never held, and is
// served once the list file is mended, by a run or a drain.
TEST(RequestFateTest, ARequestWhoseTimeIsAnothersGoesBehindByTheSpoolsRecord) {
  for (bool drained : {false, true}) {
    SCOPED_TRACE(drained ? "drains" : "runs");
    MemoryHost host;
    host.put("W_SERV01.IN", k_list_request, 100);
    host.put("D_SERV02.IN", k_request, 110);
    host.put("D_SERV03.IN", zorvin::testing::sample_multisend("GHI789", 1), 120);
    for (const char* request : {"W_SERV01.IN", "D_SERV02.IN", "D_SERV03.IN"}) {
      host.set_owner(request, 2000);
    }
    auto serve = [&] {
      return drained ? zorvin::drain_main(host, zorvin::offered_services(), {})
                     : run_main(host, zorvin::offered_services());
    };
    EXPECT_EQ(serve(), drained ? 78 : 1);
    EXPECT_EQ(after_failure_line(host).substr(0, after_failure_line(host).find('\n') + 1),
              "zorvin: W_SERV01.IN waits until ZORVIN.TXT is mended\n");
    EXPECT_EQ(host.held(), Names{});
    EXPECT_EQ(host.mtime_s("W_SERV01.IN"), 100);
    if (!drained) {
      zorvin::queue_main(host, zorvin::offered_services(), true);
      EXPECT_NE(host.console().find("\"next\":\"D_SERV02.IN\""), std::string::npos)
          << host.console();
      EXPECT_EQ(run_main(host, zorvin::offered_services()), 0);
      EXPECT_FALSE(host.exists("D_SERV02.IN")) << "the failed request came first again";
      EXPECT_EQ(run_main(host, zorvin::offered_services()), 0);
      EXPECT_FALSE(host.exists("D_SERV03.IN")) << "the failed request came first again";
    }
    EXPECT_TRUE(host.exists("W_SERV01.IN"));
    host.put("ZORVIN.TXT", "E\r\nDEF456\r\n");
    EXPECT_EQ(serve(), 0);
    EXPECT_FALSE(host.exists("W_SERV01.IN"));
    const std::string queue = host.bytes("MAIL.IN");
    EXPECT_LT(queue.find("SP GHI789"), queue.find("SP DEF456"));
  }
}

} // namespace
