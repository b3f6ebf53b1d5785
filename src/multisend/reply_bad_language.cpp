#include "multisend/reply_bad_language.h"

#include "run/outbound_queue.h"
#include "run/run_driver.h"
#include "texts/catalogue.h"

namespace zorvin {

void reply_bad_language(RunContext& run) {
  constexpr int k_queue_channel = 1;
  run.files.close_all();
  open_queue(run, k_queue_channel);
  write_address_line(run, k_queue_channel, run.state.sender);
  for (std::string_view line : k_language_error_report) {
    run.files.write_line(k_queue_channel, line);
  }
  write_terminator(run, k_queue_channel);
  finish_run(run);
}

} // namespace zorvin
