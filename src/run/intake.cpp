#include "run/intake.h"

#include "base/safe_text.h"
#include "base/text_ops.h"
#include "channels/channel_roles.h"
#include "run/run_driver.h"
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

Examined examine_request(RunContext& run, ServiceTable services) {
  TextFiles& files = run.files;
  Examined examined;
  // An empty file, or one that begins with 0x1A, has no first line and so no
  // header: skipped, and never lost.
  if (files.length(k_request_channel) == 0) {
    examined.code = "empty";
    examined.reason = "empty";
    return examined;
  }
  if (files.at_end(k_request_channel)) {
    examined.code = "ctrl_z_first";
    examined.reason = "no first line (it begins with a 0x1A byte)";
    return examined;
  }
  // Only the first line can be a service header, so that a message text can
  // neither change the sender nor the service. A first line that holds a LF
  // comes from a file written with LF line ends alone: read as the program
  // reads, it would be one header line and nothing else, so it is no request.
  examined.first_line = files.read_line(k_request_channel);
  if (examined.first_line.find('\n') != std::string::npos) {
    examined.code = "lf_line_ends";
    examined.reason = "its lines end in LF alone, not CR LF";
    return examined;
  }
  examined.service = service_for_header(services, examined.first_line);
  if (examined.service == nullptr) {
    examined.code = "no_service_header";
    examined.reason = "not a service header";
  }
  return examined;
}

IntakeAnswer take_request(RunContext& run, ServiceTable services, std::string_view candidate,
                          RequestBatch& batch) {
  TextFiles& files = run.files;
  RunState& state = run.state;
  state.request_name = std::string(candidate) + ".IN";
  files.open(state.request_name, k_request_channel, Mode::input);
  state.request = files.file_info(k_request_channel);
  Examined examined = examine_request(run, services);
  if (examined.service == nullptr) {
    files.close(k_request_channel);
    run.skipped.passed_over(run.host, *state.request, examined.reason);
    if (run.verbose) {
      run.log(LogLevel::debug, safe_text(state.request->name) + " skipped: " + examined.reason);
    }
    state.request.reset();
    state.skipped_because = examined.reason;
    return {};
  }
  if (!batch.join(run, *state.request)) {
    files.close(k_request_channel);
    state.request.reset();
    return {IntakeAnswer::Is::not_taken};
  }
  state.service = examined.service;
  state.sender = sender_of(examined.first_line);
  write_work_line(run, k_destination_file, "O " + state.sender, Mode::append);
  return {IntakeAnswer::Is::taken, examined.service->take(run)};
}

} // namespace zorvin
