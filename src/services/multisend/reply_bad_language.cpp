#include "services/multisend/reply_bad_language.h"

#include "channels/channel_roles.h"
#include "run/queue_writer.h"
#include "texts/catalogue.h"

namespace zorvin {

Outcome reply_bad_language(RunContext& run) {
  run.files.close_all();
  std::uint64_t bytes = address_line_size(run.state.sender.size());
  for (std::string_view line : k_language_error_report) {
    bytes += line.size() + 2;
  }
  reserve_queue_space(run, bytes + k_terminator.size() + 2);
  open_queue(run, k_reply_channel);
  write_address_line(run, k_reply_channel, run.state.sender);
  for (std::string_view line : k_language_error_report) {
    run.files.write_line(k_reply_channel, line);
  }
  write_terminator(run, k_reply_channel);
  run.files.close_all();
  run.state.answer = "answered with the language error report";
  return Outcome::queued;
}

} // namespace zorvin
