#include "run/intake.h"

#include "run/channels.h"
#include "run/text_ops.h"
#include "run/work_files.h"

#include <string>

namespace zorvin {

namespace {

constexpr std::size_t k_sender_width = 6;

} // namespace

const Service* service_for_header(ServiceTable services, std::string_view line) {
  for (const Service& service : services) {
    if (upper_case(first_chars(line, service.header.size())) == service.header) {
      return &service;
    }
  }
  return nullptr;
}

std::string sender_of(std::string_view header_line) {
  return std::string(left_trim(upper_case(last_chars(header_line, k_sender_width))));
}

Outcome take_request(RunContext& run, ServiceTable services, std::string_view candidate) {
  TextFiles& files = run.files;
  RunState& state = run.state;
  state.request_name = std::string(candidate) + ".IN";
  files.open(state.request_name, k_request_channel, Mode::input);
  if (files.length(k_request_channel) == 0) {
    // An empty file has no header: skipped, or it would stop every later run.
    files.close(k_request_channel);
    return Outcome::not_a_request;
  }
  if (files.at_end(k_request_channel)) {
    // Not even a first line: taken as a request that gives nothing to send.
    files.close_all();
    remove_request(run);
    return Outcome::no_message_text;
  }
  // Only the first line can be a service header, so that a message text can
  // neither change the sender nor the service.
  std::string line = files.read_line(k_request_channel);
  const Service* service = service_for_header(services, line);
  if (service == nullptr) {
    files.close(k_request_channel);
    return Outcome::not_a_request;
  }
  state.sender = sender_of(line);
  write_work_line(run, k_destination_file, "O " + state.sender, Mode::append);
  return service->take(run);
}

void remove_request(RunContext& run, Location where) {
  run.files.delete_files(run.state.request_name, where);
}

} // namespace zorvin
