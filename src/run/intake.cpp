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
  state.request = files.file_info(k_request_channel);
  // An empty file, or one that begins with 0x1A, has no first line and so no
  // header: skipped, and never lost.
  if (files.length(k_request_channel) == 0 || files.at_end(k_request_channel)) {
    files.close(k_request_channel);
    state.request.reset();
    return Outcome::not_a_request;
  }
  // Only the first line can be a service header, so that a message text can
  // neither change the sender nor the service. A first line that holds a LF
  // comes from a file written with LF line ends alone: read as the program
  // reads, it would be one header line and nothing else, so it is no request.
  std::string line = files.read_line(k_request_channel);
  const Service* service =
      line.find('\n') == std::string::npos ? service_for_header(services, line) : nullptr;
  if (service == nullptr) {
    state.request.reset();
    files.close(k_request_channel);
    return Outcome::not_a_request;
  }
  state.sender = sender_of(line);
  write_work_line(run, k_destination_file, "O " + state.sender, Mode::append);
  return service->take(run);
}

} // namespace zorvin
