// The steps of a run composed with other objects than a run's own: the
// steps take candidates from wherever they come and serve the first
// request among them, and a batch that does not take a request ends the run
// there with nothing touched; a failure is undone through the batch the run
// passed, so that a drain's member never rolls back the whole batch.
#include "program/services.h"
#include "run/run_driver.h"

#include "faults.h"
#include "memory_host.h"
#include "queue_checks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

using zorvin::testing::fault_on;
using zorvin::testing::HostOp;
using zorvin::testing::MemoryHost;

namespace {

using Names = std::vector<std::string>;

// Candidates from a list, as a drain's view hands them out; it records what
// the steps did with them.
class ListCandidates final : public zorvin::Candidates {
public:
  explicit ListCandidates(Names names) : m_names(std::move(names)) {}
  void each(zorvin::RunContext&, const std::function<bool(const std::string&)>& take) override {
    for (const std::string& name : m_names) {
      handed.push_back(name);
      if (!take(name)) {
        return;
      }
    }
  }
  void finish_unused(zorvin::RunContext&) override { ++unused; }
  void remove_lists(zorvin::RunContext&) override { ++removed; }

  Names handed;
  int unused = 0;
  int removed = 0;

private:
  Names m_names;
};

// A run's own batch that takes only the requests it is told to, and counts
// the undoing it is asked for.
class ChoosyBatch final : public zorvin::RequestBatch {
public:
  explicit ChoosyBatch(Names takes) : m_takes(std::move(takes)) {}
  bool join(zorvin::RunContext& run, const zorvin::FileInfo& request) override {
    return std::count(m_takes.begin(), m_takes.end(), request.name) != 0 &&
           m_own.join(run, request);
  }
  zorvin::Committed commit(zorvin::RunContext& run, std::string& note,
                           zorvin::Location where) override {
    return m_own.commit(run, note, where);
  }
  zorvin::HostStatus undo(zorvin::RunContext& run) override {
    ++undone;
    return m_own.undo(run);
  }
  void clear_work_file(zorvin::RunContext& run, std::string_view file,
                       zorvin::Location where) override {
    m_own.clear_work_file(run, file, where);
  }
  void tell_passed_over(zorvin::RunContext& run) override { m_own.tell_passed_over(run); }

  int undone = 0;

private:
  Names m_takes;
  zorvin::BatchOfOne m_own;
};

// One run over these candidates and this batch, as a drain's run composes
// the steps.
int run_over(MemoryHost& host, ListCandidates& candidates, zorvin::RequestBatch& batch) {
  zorvin::RunContext run(host, zorvin::run_names(zorvin::offered_services()));
  return zorvin::run_steps(run, batch, [&] {
    zorvin::start_run(run, batch);
    if (std::optional<zorvin::Outcome> outcome =
            zorvin::take_next(run, zorvin::offered_services(), candidates, batch)) {
      zorvin::finish_request(run, *outcome, candidates, batch);
    } else {
      zorvin::end_without_request(run, candidates, batch);
    }
  });
}

bool opened(const MemoryHost& host, const std::string& name) {
  const std::vector<std::string>& log = host.log();
  return std::find(log.begin(), log.end(), "open " + name) != log.end();
}

const std::string k_request = zorvin::testing::sample_multisend("ABC123", 1);

TEST(RunStepsTest, TheFirstRequestAmongTheCandidatesIsServedWithoutAListing) {
  MemoryHost host;
  host.put("X_SERV01.IN", k_request);
  host.put("D_SERV02.IN", "no service header\r\n");
  host.put("W_SERV03.IN", k_request);
  host.put("D_SERV04.IN", k_request);
  ListCandidates candidates({"X_SERV01", "D_SERV02", "W_SERV03", "D_SERV04"});
  ChoosyBatch batch({"W_SERV03.IN", "D_SERV04.IN"});
  EXPECT_EQ(run_over(host, candidates, batch), 0);
  EXPECT_EQ(candidates.handed, (Names{"X_SERV01", "D_SERV02", "W_SERV03"}));
  EXPECT_EQ(candidates.removed, 1);
  EXPECT_FALSE(opened(host, "X_SERV01.IN")); // only names beginning with D or W
  EXPECT_TRUE(opened(host, "D_SERV02.IN"));
  EXPECT_FALSE(opened(host, "D_SERV04.IN"));
  EXPECT_FALSE(opened(host, "CX2SA.DIR"));
  // The work files stay until the next run clears them; D_SERV02.IN is told
  // passed over.
  EXPECT_EQ(host.names(),
            (Names{".zorvin.journal", ".zorvin.seen", "ANEXO.2SA", "DESTINO.2SA", "D_SERV02.IN",
                   "D_SERV04.IN", "MAIL.IN", "MENSAJE.2SA", "X_SERV01.IN"}));
}

TEST(RunStepsTest, ARequestTheBatchDoesNotTakeEndsTheRunWithNothingTouched) {
  MemoryHost host;
  host.put("D_SERV01.IN", k_request);
  host.put("D_SERV02.IN", k_request);
  ListCandidates candidates({"D_SERV01", "D_SERV02"});
  ChoosyBatch batch({"D_SERV02.IN"});
  EXPECT_EQ(run_over(host, candidates, batch), 0);
  EXPECT_EQ(candidates.handed, Names{"D_SERV01"});
  EXPECT_EQ(candidates.unused, 1);
  EXPECT_EQ(host.names(), (Names{"D_SERV01.IN", "D_SERV02.IN"}));
  EXPECT_EQ(host.bytes("D_SERV01.IN"), k_request);
  EXPECT_EQ(host.errors(), "");
}

TEST(RunStepsTest, AFailedRunIsUndoneThroughTheBatchItPassed) {
  MemoryHost host;
  host.put("D_SERV01.IN", k_request, 100);
  host.add_fault(fault_on(HostOp::write, "ANEXO.2SA", ENOSPC));
  ListCandidates candidates({"D_SERV01"});
  ChoosyBatch batch({"D_SERV01.IN"});
  EXPECT_EQ(run_over(host, candidates, batch), 1);
  EXPECT_EQ(batch.undone, 1);
  EXPECT_EQ(candidates.removed, 0);
  EXPECT_EQ(host.errors(),
            "zorvin: Disk full (61): ANEXO.2SA: No space left on device (in /spool)\n");
  EXPECT_GT(*host.mtime_s("D_SERV01.IN"), 100); // behind the others
  EXPECT_EQ(host.names(), Names{"D_SERV01.IN"});
}

} // namespace
