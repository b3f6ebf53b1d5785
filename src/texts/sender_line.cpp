#include "texts/sender_line.h"

#include <string>

namespace zorvin {

void write_sender_line(RunContext& run, int channel, Text suffix) {
  const std::string& language = run.state.language;
  if (!is_known_language(language)) {
    return;
  }
  run.files.write_text(channel, *find_text(Text::sender_prefix, language));
  run.files.write_line(channel, run.state.sender + std::string(*find_text(suffix, language)));
}

} // namespace zorvin
