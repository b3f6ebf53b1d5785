#include "texts/name_column.h"

namespace zorvin {

namespace {
constexpr int k_names_per_line = 8;
}

std::string cut_name(RunContext& run, std::string_view text) {
  for (std::size_t k = 0; k < text.size(); ++k) {
    if (text[k] == ' ' || text[k] == '@') {
      run.console_line(" ");
      return std::string(text.substr(0, k));
    }
  }
  return std::string(text);
}

void write_name_column(RunContext& run, int channel, std::string_view address_text,
                       std::string_view continuation_label) {
  if (run.state.names_on_line == k_names_per_line) {
    run.state.names_on_line = 0;
    run.files.write_line(channel, "");
    run.files.write_text(channel, continuation_label);
  }
  run.files.write_text(channel, cut_name(run, address_text) + " ");
  ++run.state.names_on_line;
}

} // namespace zorvin
