#include "run/skipped_files.h"

#include "base/safe_text.h"
#include "dos/dos_name.h"
#include "run/run_context.h"
#include "spool/names.h"
#include "spool/seen_files.h"

#include <new>
#include <set>

namespace zorvin {

namespace {

// Told one by one; the rest are counted, so that a directory that fills up
// with strays at once does not flood the log.
constexpr std::uint64_t k_told_one_by_one = 20;

bool looks_like_a_request_upper(const std::string& upper) {
  return upper.size() >= 9 && upper.compare(1, 5, "_SERV") == 0 && upper.ends_with(".IN");
}

} // namespace

void SkippedFiles::saw(const std::string& host_name, const std::string& upper_name,
                       EntryKind kind) {
  if (looks_like_a_request_upper(upper_name)) {
    m_entries.push_back({host_name, upper_name, kind});
  }
}

void SkippedFiles::passed_over(const FileInfo& file, const std::string& why) {
  m_passed.push_back({file, why});
}

void tell_skipped_files(RunContext& run) {
  SkippedFiles& skipped = run.skipped;
  if (skipped.m_told) {
    return;
  }
  skipped.m_told = true;
  Host& host = run.host;
  try {
    std::vector<SkippedFiles::Passed> passed = skipped.m_passed;
    // The files that no run ever opens, whatever they hold.
    const DosPattern requests(canonical_request_pattern());
    std::set<std::string> named;
    for (const SkippedFiles::Entry& entry : skipped.m_entries) {
      if (!named.insert(entry.host_name).second) {
        continue; // met again by a second scan
      }
      bool listed = entry.kind == EntryKind::file && is_dos_name(entry.upper_name) &&
                    requests.matches(entry.upper_name);
      std::string why;
      if (std::optional<NeverListed> never =
              listed ? std::nullopt : never_listed(entry.host_name, entry.kind)) {
        why = never->words;
      } else if (!names_a_request(entry.upper_name.substr(0, entry.upper_name.find('.')))) {
        why = "only names beginning with D or W are requests";
      } else {
        HostResult<DosFile> shown = run.directory.find(entry.upper_name);
        if (!shown.ok() || !shown.value.host_name || *shown.value.host_name == entry.host_name) {
          continue; // a candidate: the intake tells it, when it is passed over
        }
        why = "hidden by " + safe_text(*shown.value.host_name) + ", which runs read in its place";
      }
      HostResult<FileInfo> info = host.entry_info(entry.host_name);
      if (info.ok()) {
        passed.push_back({info.value, why});
      }
    }
    SeenMarks before = read_seen(host);
    // A run that met every candidate knows every file passed over; one
    // that stopped at a request did not get to those behind it.
    const bool met_all = run.state.service == nullptr && !run.failure && run.stop_signal == 0;
    SeenMarks after = met_all ? SeenMarks{} : before;
    std::uint64_t told = 0;
    SeenMarks met;
    for (const SkippedFiles::Passed& file : passed) {
      std::uint64_t mark = seen_mark(file.file);
      after.insert(mark);
      // A file the listing names twice (under two spellings) is met twice.
      if (before.count(mark) != 0 || !met.insert(mark).second) {
        continue;
      }
      if (++told <= k_told_one_by_one) {
        run.log(LogLevel::notice, safe_text(file.file.name) +
                                      " is passed over by every run until it is mended or "
                                      "removed: " +
                                      file.why);
      }
    }
    if (told > k_told_one_by_one) {
      run.log(LogLevel::notice, "and " + std::to_string(told - k_told_one_by_one) +
                                    " more files that every run passes over (zorvin --queue "
                                    "lists them)");
    }
    if (after != before) {
      if (int error = write_seen(host, after)) {
        run.log(LogLevel::warning, "cannot keep the memory of the files told (" +
                                       std::string(k_seen_file) + ": " + host_reason(error) +
                                       "): the next run tells them again");
      }
    }
  } catch (const std::bad_alloc&) {
    // Telling is worth less than the run: a file untold is told next time.
  }
}

} // namespace zorvin
