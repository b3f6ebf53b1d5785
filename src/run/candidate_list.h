// The candidates of a run on its own: the command interpreter's listing of
// the request files (CX2SA.DIR) turned into the candidate list (CX2SA.DDR),
// whose fields the run reads one by one.
#pragma once

#include "dos/command_interpreter.h"
#include "run/run_context.h"
#include "run/run_driver.h"

#include <string>
#include <vector>

namespace zorvin {

class ListedCandidates final : public Candidates {
public:
  // Runs the listing command and copies the name column of its listing into
  // the candidate list, which it leaves open on the candidate channel; the
  // listing is deleted. False when the list names no request: it is deleted
  // too, and every channel closed. Raises the failure of a file or shell
  // operation.
  bool make(RunContext& run);
  // The fields of the candidate list, as far as its length in bytes allows.
  void each(RunContext& run, const std::function<bool(const std::string&)>& take) override;
  // The candidate list is closed and deleted.
  void finish_unused(RunContext& run) override;
  // Every "*.DDR" file is deleted.
  void remove_lists(RunContext& run) override;
};

// Writes the candidate list CX2SA.DDR that a run whose built-in listing
// named these files leaves behind (after a failure, or a request without
// message text): for a drain's run, which makes no listing of its own.
// Raises the failure of a file operation.
void leave_candidate_list(RunContext& run, const std::vector<ListedFile>& listed);

} // namespace zorvin
