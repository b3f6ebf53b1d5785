// A run that finds nothing to do leaves no trace: it creates no file, not
// even for a moment (the host's account of the entries made shows none), and
// a work file it knows is not there it neither makes nor removes. Where the
// directory holds nothing of a spool it does not even make the lock file,
// and with -v says so; a drain does the same. In a spool without a lock
// file yet, the lock file is the one thing made.
#include "program/services.h"
#include "run/run_driver.h"
#include "serve/drain.h"

#include "memory_host.h"
#include "queue_checks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

using zorvin::testing::MemoryHost;

namespace {

using Names = std::vector<std::string>;

const std::string k_nothing_of_a_spool =
    "zorvin: /spool holds nothing of a spool (no request, no MAIL.IN, no ZORVIN.TXT, none of "
    "zorvin's own files): nothing to do\n";

struct Spool {
  const char* name;
  std::function<void(MemoryHost&)> lay_out;
  Names made; // what a run may make all the same
  bool a_spool;
};

// A spool at rest: its queue and list, and the files runs left, a request
// served long ago among them.
void at_rest(MemoryHost& host) {
  host.put("D_SERV01.IN", zorvin::testing::sample_multisend("ABC123", 1));
  host.put("W_SERV02.IN", "SP PAXTEL <ABC123\r\nNotes\r\nText\r\n");
  host.put("ZORVIN.TXT", "E\r\nDEF456\r\n");
  zorvin::run_main(host, zorvin::offered_services());
  zorvin::run_main(host, zorvin::offered_services());
  zorvin::run_main(host, zorvin::offered_services()); // clears the work files
}

const Spool k_spools[] = {
    {"an empty directory", [](MemoryHost&) {}, {}, false},
    {"someone else's files",
     [](MemoryHost& host) {
       host.put("notes.txt", "notes\n");
       host.put("REPORT.DOC", "report\r\n");
       host.make_directory("photos");
     },
     {},
     false},
    {"a spool at rest", at_rest, {}, true},
    {"a spool at rest with a file that names no request",
     [](MemoryHost& host) {
       at_rest(host);
       host.put("X_SERV03.IN", "never opened\r\n");
       zorvin::run_main(host, zorvin::offered_services()); // tells it, once
     },
     {},
     true},
    {"a queue and a list file, and no lock file yet",
     [](MemoryHost& host) {
       host.put("MAIL.IN", "SP OLD001\r\nOld\r\n/EX\r\n");
       host.put("ZORVIN.TXT", "E\r\nDEF456\r\n");
     },
     {".zorvin.lock"},
     true},
};

TEST(FindingNothingTest, ARunOrADrainThatFindsNothingMakesNoFile) {
  for (const Spool& spool : k_spools) {
    for (bool drain : {false, true}) {
      for (bool verbose : {false, true}) {
        SCOPED_TRACE(std::string(spool.name) + (drain ? ", a drain" : ", a run") +
                     (verbose ? ", -v" : ""));
        MemoryHost host;
        spool.lay_out(host);
        const Names before = host.names();
        const std::size_t made = host.created().size();
        const std::size_t said = host.errors().size();
        const std::size_t looked = host.log().size();
        zorvin::DrainSettings settings;
        settings.run.verbose = verbose;
        const int status = drain ? zorvin::drain_main(host, zorvin::offered_services(), settings)
                                 : zorvin::run_main(host, zorvin::offered_services(), settings.run);
        EXPECT_EQ(status, 0) << host.errors();
        EXPECT_EQ(
            Names(host.created().begin() + static_cast<std::ptrdiff_t>(made), host.created().end()),
            spool.made);
        Names after = before;
        after.insert(after.end(), spool.made.begin(), spool.made.end());
        std::sort(after.begin(), after.end());
        EXPECT_EQ(host.names(), after);
        // Work files it knows are not there it leaves so, without a look.
        for (auto op = host.log().begin() + static_cast<std::ptrdiff_t>(looked);
             op != host.log().end(); ++op) {
          EXPECT_EQ(op->find(".2SA"), std::string::npos) << *op;
        }
        const std::string errors = host.errors().substr(said);
        if (!spool.a_spool) {
          EXPECT_EQ(errors, verbose ? k_nothing_of_a_spool : "");
        } else {
          EXPECT_EQ(errors.find("holds nothing of a spool"), std::string::npos) << errors;
        }
      }
    }
  }
}

} // namespace
