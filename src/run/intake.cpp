#include "run/intake.h"

#include "base/text_ops.h"
#include "channels/channel_roles.h"
#include "report/safe_text.h"
#include "run/run_driver.h"
#include "run/work_files.h"

#include <algorithm>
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

Examined no_first_line(bool empty) {
  // An empty file, or one that begins with 0x1A, has no first line and so no
  // header: skipped, and never lost.
  Examined examined;
  examined.code = empty ? "empty" : "ctrl_z_first";
  examined.reason = empty ? "empty" : "no first line (it begins with a 0x1A byte)";
  return examined;
}

namespace {

// Only the first line can be a service header, so that a message text can
// neither change the sender nor the service. A first line that holds a LF
// comes from a file written with LF line ends alone: read as the program
// reads, it would be one header line and nothing else, so it is no request.
Examined lf_line_ends() {
  Examined examined;
  examined.code = "lf_line_ends";
  examined.reason = "its lines end in LF alone, not CR LF";
  return examined;
}

Examined no_service_header() {
  Examined examined;
  examined.code = "no_service_header";
  examined.reason = "not a service header";
  return examined;
}

} // namespace

Examined examine_first_line(ServiceTable services, std::string line) {
  Examined examined;
  if (line.find('\n') != std::string::npos) {
    examined = lf_line_ends();
  } else if (const Service* service = service_for_header(services, line)) {
    examined.service = service;
  } else {
    examined = no_service_header();
  }
  examined.first_line = std::move(line);
  return examined;
}

std::optional<Examined> examine_first_line_so_far(ServiceTable services,
                                                  std::string_view beginning) {
  if (beginning.find('\n') != std::string_view::npos) {
    return lf_line_ends();
  }
  for (const Service& service : services) {
    std::size_t compared = std::min(beginning.size(), service.header.size());
    if (upper_case(first_chars(beginning, compared)) == service.header.substr(0, compared)) {
      return std::nullopt;
    }
  }
  return no_service_header();
}

Examined examine_request(RunContext& run, ServiceTable services) {
  TextFiles& files = run.files;
  if (files.length(k_request_channel) == 0) {
    return no_first_line(true);
  }
  if (files.at_end(k_request_channel)) {
    return no_first_line(false);
  }
  return examine_first_line(services, files.read_line(k_request_channel));
}

LineFate RequestLines::next(ReadStatus status, std::string_view line) {
  ++m_number;
  if (status == ReadStatus::too_long) {
    return LineFate::too_long;
  }
  if (m_service.line_fate == nullptr) {
    return LineFate::read_on;
  }
  return m_service.line_fate(m_number, line, m_memo);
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
    if (run.skipped.passed_over(run.host, *state.request, examined.reason)) {
      run.log(LogLevel::debug, safe_text(state.request->name) + " skipped: " + examined.reason);
    }
    state.skipped_file = std::move(state.request);
    state.request.reset();
    state.skipped_because = examined.reason;
    return {};
  }
  if (!batch.join(run, *state.request)) {
    files.close(k_request_channel);
    state.request.reset();
    return {IntakeAnswer::Is::not_taken};
  }
  run.ids.take(*state.request, run.directory);
  state.service = examined.service;
  state.sender = sender_of(examined.first_line);
  write_work_line(run, k_destination_file, "O " + state.sender, Mode::append);
  return {IntakeAnswer::Is::taken, examined.service->take(run)};
}

} // namespace zorvin
