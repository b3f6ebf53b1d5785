#include "services/listservice/list_file.h"

#include "base/text_ops.h"
#include "channels/channel_roles.h"
#include "report/console.h"
#include "report/safe_text.h"
#include "texts/catalogue.h"

#include <string>

namespace zorvin {

StandingFileView inspect_list_file(RunContext& run) {
  TextFiles& files = run.files;
  StandingFileView view;
  view.name = std::string(k_list_file);
  view.json_key = "list";
  std::string language;
  std::uint64_t members = 0;
  try {
    files.open(k_list_file, k_work_channel, Mode::input);
    language = upper_case(files.read_field(k_work_channel));
    files.close(k_work_channel);
    files.open(k_list_file, k_source_channel, Mode::input);
    TextFiles::Measure list = files.measure_lines(k_source_channel);
    members = list.lines > 0 ? list.lines - 1 : 0;
    view.usable = true;
    view.summary = "language " + safe_text(language) + ", " + std::to_string(members) + " members";
    view.audience = "the " + std::to_string(members) + " members";
    if (!is_known_language(language)) {
      view.notes.push_back({"list_language_unknown",
                            "ZORVIN.TXT names the language \"" + safe_text(language) +
                                "\", none of E, F, G, I, P, S: list messages go out without the "
                                "sender line and the report without its labels"});
    }
  } catch (const RunFailure& failure) {
    struct Problem {
      const char* code;
      const char* problem;
      std::string why;
    };
    Problem problem =
        failure.number == k_file_not_found ? Problem{"list_file_missing", "missing", "is missing"}
        : failure.number == k_input_past_end
            ? Problem{"list_file_no_language_line", "no language line", "has no language line"}
        : failure.number == k_illegal_function_call
            ? Problem{"list_file_line_too_long", "a line of 32,767 bytes or more",
                      "has a line of 32,767 bytes or more"}
            : Problem{"list_file_unreadable", "cannot be read", failure_words(failure)};
    view.problem = problem.problem;
    view.notes.push_back(
        {problem.code, "ZORVIN.TXT " + problem.why + ": list requests wait until it is mended"});
    view.waits = "fails until ZORVIN.TXT is mended, then waits behind the others";
  }
  files.abandon();
  view.facts = {{"language", language, std::nullopt}, {"members", {}, members}};
  return view;
}

} // namespace zorvin
