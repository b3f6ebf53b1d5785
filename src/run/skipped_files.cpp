#include "run/skipped_files.h"

#include "commit/recovery.h"
#include "report/safe_text.h"
#include "run/run_context.h"
#include "spool/names.h"

#include <algorithm>
#include <new>
#include <set>

namespace zorvin {

namespace {

// Told one by one; the rest are counted, so that a directory that fills up
// with strays at once does not flood the log.
constexpr std::size_t k_told_one_by_one = 20;

// looks_like_a_request for a name upper-cased already: met for every entry
// of the directory, so the second byte is looked at first.
bool looks_like_a_request_upper(const std::string& upper) {
  return upper.size() >= 9 && upper[1] == '_' && upper.compare(2, 4, "SERV") == 0 &&
         upper.ends_with(".IN");
}

} // namespace

SkippedFiles::SkippedFiles() : m_requests(canonical_request_pattern()) {}

void SkippedFiles::saw(const std::string& host_name, const std::string& upper_name, EntryKind kind,
                       bool dos_name) {
  if (host_name.starts_with(k_sent_prefix)) {
    m_private.push_back(host_name); // told when no journal record accounts for it
    return;
  }
  if (!looks_like_a_request_upper(upper_name)) {
    return;
  }
  if (kind == EntryKind::file && dos_name && m_requests.matches(upper_name)) {
    // Listed: the intake tells it when it opens it and finds no request.
    if (!names_a_request(std::string_view(upper_name).substr(0, upper_name.find('.')))) {
      m_unlisted.push_back({host_name, "only names beginning with D or W are requests"});
    }
    return;
  }
  if (std::optional<NeverListed> never = never_listed(host_name, kind)) {
    m_unlisted.push_back({host_name, std::move(never->words)});
  }
}

void SkippedFiles::load(Host& host) {
  if (!m_loaded) {
    m_before = read_seen(host);
    m_loaded = true;
  }
}

void SkippedFiles::met(const FileInfo& file, std::string_view why) {
  std::uint64_t mark = seen_mark(file);
  if (!is_seen(m_before, mark)) {
    m_new.push_back({file.name, std::string(why)});
  }
  m_met.push_back(mark);
}

bool SkippedFiles::passed_over(Host& host, const FileInfo& file, std::string_view why) {
  load(host);
  met(file, why);
  m_passed_names.insert(file.name);
  return m_said.insert(seen_mark(file)).second;
}

void SkippedFiles::take_strays(Host& host, std::vector<Told>& unlisted) {
  std::vector<std::string> seen = std::move(m_private);
  m_private.clear();
  if (seen.empty()) {
    return;
  }
  std::optional<std::vector<std::string>> in_use = private_names_in_use(host);
  if (!in_use) {
    return; // the journal cannot be read: the run that meets it says so
  }
  for (const std::string& name : seen) {
    if (std::find(in_use->begin(), in_use->end(), name) == in_use->end()) {
      unlisted.push_back({name, "it has a name like those the commit gives requests, but no "
                                "journal record accounts for it: no run sends what it holds"});
    }
  }
}

void SkippedFiles::watch(DosDirectory& directory) {
  directory.watch([this](const std::string& name, const std::string& upper, EntryKind kind,
                         bool dos_name) { saw(name, upper, kind, dos_name); });
}

void SkippedFiles::tell(RunContext& run, bool met_all) {
  Host& host = run.host;
  try {
    // The files that no run ever opens, whatever they hold: names runs
    // never list or never open, and spellings another one hides that is no
    // request (one that is a request is served, and the hidden one then
    // read in its place).
    std::vector<Told> unlisted = std::move(m_unlisted);
    m_unlisted.clear();
    for (const auto& [name, shown] : run.directory.hidden_spellings()) {
      if (looks_like_a_request(name) && m_passed_names.count(shown) != 0) {
        unlisted.push_back(
            {name, "hidden by " + safe_text(shown) + ", which runs read in its place"});
      }
    }
    take_strays(host, unlisted);
    load(host);
    std::set<std::string> named;
    for (const Told& file : unlisted) {
      if (!named.insert(file.name).second) {
        continue; // met again by a second scan
      }
      if (HostResult<FileInfo> info = host.entry_info(k_here, file.name); info.ok()) {
        met(info.value, file.why);
      }
    }
    std::size_t told = 0;
    std::set<std::string> said;
    for (const Told& file : m_new) {
      // A file the listing names twice (under two spellings) is met twice.
      if (!said.insert(file.name).second) {
        continue;
      }
      if (++told <= k_told_one_by_one) {
        run.log(LogLevel::notice, safe_text(file.name) +
                                      " is passed over by every run until it is mended or "
                                      "removed: " +
                                      file.why);
      }
    }
    m_new.clear();
    if (told > k_told_one_by_one) {
      run.log(LogLevel::notice, "and " + std::to_string(told - k_told_one_by_one) +
                                    " more files that every run passes over (zorvin --queue "
                                    "lists them)");
    }
    SeenMarks after = m_met;
    if (!met_all) {
      after.insert(after.end(), m_before.begin(), m_before.end());
    }
    settle_marks(after);
    if (after != m_before) {
      if (HostStatus written = write_seen(host, after); !written.ok()) {
        run.log(LogLevel::warning,
                "cannot keep the memory of the files told (" + std::string(k_seen_file) + ": " +
                    host_reason(written.error) + "): the next run tells them again");
      }
    }
    // Read again at the next telling: a run between two of a watch's
    // drains may have changed it.
    m_loaded = false;
  } catch (const std::bad_alloc&) {
    // Telling is worth less than the run: a file untold is told next time.
  }
}

std::size_t SkippedFiles::files_met() const {
  SeenMarks met = m_met;
  settle_marks(met);
  return met.size();
}

void tell_skipped_files(RunContext& run) {
  SkippedFiles& skipped = run.skipped;
  if (skipped.m_told) {
    return;
  }
  skipped.m_told = true;
  // A run that met every candidate knows every file passed over; one that
  // stopped at a request did not get to those behind it.
  skipped.tell(run, run.state.service == nullptr && !run.failure && run.stop_signal == 0);
}

} // namespace zorvin
