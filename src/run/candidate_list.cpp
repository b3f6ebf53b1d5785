#include "run/candidate_list.h"

#include "base/text_ops.h"
#include "channels/channel_roles.h"
#include "channels/file_loop.h"
#include "dos/shell.h"
#include "run/work_files.h"
#include "spool/names.h"

#include <algorithm>

namespace zorvin {

namespace {

// The listing's first lines carry no file entries.
constexpr std::uint64_t k_first_entry_line = 6;
// One eight-character line and its line end: a candidate list no longer than
// this names no request.
constexpr std::uint64_t k_no_candidates_length = 10;
constexpr std::size_t k_candidate_width = 8;

// Copies the name column of the listing into the candidate list.
void build_candidate_list(RunContext& run) {
  TextFiles& files = run.files;
  files.open(k_listing_file, k_candidate_channel, Mode::input);
  files.open(k_candidate_file, k_candidate_list_channel, Mode::output);
  file_loop(files, k_candidate_channel, 1, [&](std::uint64_t n) {
    std::string line = files.read_line(k_candidate_channel);
    if (n >= k_first_entry_line) {
      files.write_line(k_candidate_list_channel, first_chars(line, k_candidate_width));
    }
    return true;
  });
  files.close_all();
  files.delete_files(k_listing_file);
}

// Where the built-in listing would name no file a run opens (as the run's
// one scan tells, without a look at any file): the run takes nothing, and
// its listing and candidate list would be made only to be removed. Where
// another interpreter makes the listing, or the directory cannot be read,
// the run lists as always.
bool lists_nothing_to_open(RunContext& run) {
  if (run.host.environment("COMSPEC")) {
    return false;
  }
  std::vector<DosEntry> listed;
  if (!run.directory.matching_files(canonical_request_pattern(), listed).ok()) {
    return false;
  }
  return std::none_of(listed.begin(), listed.end(), [](const DosEntry& file) {
    return names_a_request(std::string_view(file.dos_name).substr(0, file.dos_name.find('.')));
  });
}

} // namespace

bool ListedCandidates::make(RunContext& run) {
  TextFiles& files = run.files;
  if (lists_nothing_to_open(run)) {
    // They are cleared as the work files are at the start: one known not to
    // be there is left so.
    for (std::string_view scratch : {k_listing_file, k_candidate_file}) {
      if (!known_absent(run, scratch)) {
        clear_work_file(run, scratch);
      }
    }
    return false;
  }
  run_shell(run.host, run.directory, listing_command());
  files.close_all();
  build_candidate_list(run);
  files.open(k_candidate_file, k_candidate_channel, Mode::input);
  if (files.length(k_candidate_channel) > k_no_candidates_length) {
    return true;
  }
  files.close_all();
  files.delete_files(k_candidate_file);
  return false;
}

void ListedCandidates::each(RunContext& run, const std::function<bool(const std::string&)>& take) {
  TextFiles& files = run.files;
  file_loop(files, k_candidate_channel, 1,
            [&](std::uint64_t) { return take(files.read_field(k_candidate_channel)); });
}

void ListedCandidates::finish_unused(RunContext& run) {
  run.files.close(k_candidate_channel);
  run.files.delete_files(k_candidate_file);
}

void ListedCandidates::remove_lists(RunContext& run) {
  run.files.delete_files(k_candidate_pattern);
}

void leave_candidate_list(RunContext& run, const std::vector<ListedFile>& listed) {
  // The built-in listing's lines are plain CR LF lines: its name column is
  // taken from them as build_candidate_list takes it through the line reader.
  const std::string listing = listing_text(run.host, listed);
  TextFiles& files = run.files;
  files.open(k_candidate_file, k_candidate_list_channel, Mode::output);
  std::uint64_t n = 0;
  for (std::size_t at = 0; at < listing.size();) {
    std::size_t end = listing.find("\r\n", at);
    if (++n >= k_first_entry_line) {
      files.write_line(
          k_candidate_list_channel,
          first_chars(std::string_view(listing).substr(at, end - at), k_candidate_width));
    }
    at = end == std::string::npos ? listing.size() : end + 2;
  }
  files.close_all();
}

} // namespace zorvin
