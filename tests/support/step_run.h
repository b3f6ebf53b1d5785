// A run on the in-memory host for calling one of its steps on its own: the
// run's context as run_main makes it, its batch of one, the hand-over of a
// request to its service as the intake leaves it, and the end that writes
// out what the step left pending.
#pragma once

#include "channels/channel_roles.h"
#include "memory_host.h"
#include "program/services.h"
#include "run/intake.h"
#include "run/run_context.h"
#include "run/run_driver.h"
#include "run/work_files.h"

#include <string>

namespace zorvin::testing {

class StepRun {
public:
  // The files a step reads are put on host first: the run sees the
  // directory as its first look finds it.
  explicit StepRun(MemoryHost& host) : run(host, run_names(offered_services())) {}

  // The request file name as the intake hands it to its service: open on
  // the request channel with its second line next, its name and sender in
  // the run state, joined to the batch, and its originator line in
  // DESTINO.2SA.
  void hand_over(const std::string& name) {
    RunState& state = run.state;
    state.request_name = name;
    run.files.open(name, k_request_channel, Mode::input);
    state.request = run.files.file_info(k_request_channel);
    state.sender = sender_of(run.files.read_line(k_request_channel));
    batch.join(run, *state.request);
    write_work_line(run, k_destination_file, "O " + state.sender, Mode::append);
  }

  // The request a step's blocks are for, joined to the batch as the intake
  // joins it, for a step that queues without reading a request: the journal
  // then records MAIL.IN before the step's first write to it, as in a run.
  void join(const std::string& name = "D_SERV01.IN") {
    FileInfo request;
    request.name = name;
    batch.join(run, request);
  }

  // Whether no channel is open, as a step leaves the run when it has let go
  // of every file.
  bool holds_no_channel() const {
    for (int channel = TextFiles::k_first_channel; channel <= TextFiles::k_last_channel;
         ++channel) {
      if (run.files.is_open(channel)) {
        return false;
      }
    }
    return true;
  }

  // Every channel closed: what the step wrote is in the host's files.
  void finish() { run.files.close_all(); }

  RunContext run;
  BatchOfOne batch;
};

} // namespace zorvin::testing
