// --hold and --release: the operator sets a waiting request aside in hold/,
// or puts a held one back, under the run lock, so that no run is at work on
// it meanwhile.
#include "program/commands.h"

#include "base/exit_status.h"
#include "base/text_ops.h"
#include "report/console.h"
#include "report/safe_text.h"
#include "run/start.h"
#include "spool/hold.h"
#include "spool/names.h"
#include "spool/outside.h"

#include <cerrno>
#include <new>
#include <optional>
#include <set>

namespace zorvin {

namespace {

// What the operator's command does under the lock, once the directory is
// put right: its exit status.
using Work = int (*)(RunContext& run, const std::string& name);

// doing: what the command does, for its failure line ("hold D_SERV01.IN").
int under_the_lock(Host& host, const std::string& name, const RunSettings& settings, Work work,
                   const std::string& doing) {
  if (refuse_unreadable_directory(host, doing)) {
    return k_exit_failure;
  }
  RunLock lock(host);
  if (std::string refusal = take_run_lock(host, lock, doing); !refusal.empty()) {
    report(host, refusal, LogLevel::error);
    return k_exit_failure;
  }
  RunContext run(host, spool_names());
  run.verbose = settings.verbose;
  try {
    put_directory_right(run);
    const int status = work(run, name);
    // Once the work is done: a record that cannot be written costs ids
    // alone. hold/ listed, so that the held requests gone leave it too.
    if (run.ids.changed()) {
      std::set<std::string> held;
      for (HeldFile& file : list_held(host).files) {
        held.insert(std::move(file.name));
      }
      run.ids.write(run.directory, &held);
    }
    return status;
  } catch (const RunFailure& failure) {
    report(host, operator_failure_line(host, doing, failure), LogLevel::error);
  } catch (const std::bad_alloc&) {
    report(host, operator_failure_line(host, doing, RunFailure{k_out_of_memory, Location{}, {}, 0}),
           LogLevel::error);
  }
  return k_exit_failure;
}

// The operator's mistake, or what stands in the way: said, and nothing done.
int refuse(Host& host, const std::string& why) {
  host.write_error(console_line(why + " (in " + safe_text(host.directory_path()) + ")"));
  return k_exit_failure;
}

// The plain file of the directory that name stands for: that very name, or
// the file a run finds for it in any letter case.
std::optional<FileInfo> waiting_file(RunContext& run, const std::string& name) {
  HostResult<FileInfo> exact = run.host.entry_info(k_here, name);
  if (exact.ok() && exact.value.kind == EntryKind::file) {
    return exact.value;
  }
  if (!exact.ok() && exact.error != ENOENT && exact.error != EINVAL) {
    raise_host_failure(exact.error, Location{}, name);
  }
  HostResult<DosFile> found = run.directory.find(upper_case(name));
  if (!found.ok() || !found.value.host_name) {
    return std::nullopt;
  }
  return value_or_raise(run.host.entry_info(k_here, *found.value.host_name), Location{},
                        *found.value.host_name);
}

int hold_waiting(RunContext& run, const std::string& given) {
  Host& host = run.host;
  std::optional<std::string> entry = entry_named_by(host, k_here, given);
  if (!entry) {
    return refuse(host, safe_text(given) + " is no entry of the spool");
  }
  const std::string& name = *entry;
  if (!looks_like_a_request(name)) {
    return refuse(host, safe_text(name) + " is no request's name (" +
                            std::string(k_request_pattern) + ")");
  }
  std::optional<FileInfo> request = waiting_file(run, name);
  if (!request) {
    return refuse(host, "no request " + safe_text(name) + " waits");
  }
  const std::string tail = " [id " + run.ids.take(*request, run.directory).id + "]";
  HostResult<std::string> held =
      hold_request(host, request->name, request->mtime_ns, operator_reason());
  if (!held.ok()) {
    return refuse(host, "cannot hold " + safe_text(request->name) + " (" +
                            hold_failure_words(held.error) + "): it waits as it did");
  }
  run.directory.removed(request->name);
  run.ids.held(*request, held.value);
  remove_stray_notes(host, list_held(host));
  std::string where = std::string(k_hold_directory) + "/" + held.value;
  run.log(LogLevel::info, safe_text(request->name) + " is held as " + safe_text(where) + ": " +
                              operator_reason().words + tail);
  host.write_console(safe_text(where) + "\n");
  return k_exit_success;
}

// Whether a request could be put under name: no entry takes it in any letter
// case.
bool name_is_free(RunContext& run, const std::string& name) {
  return value_or_raise(request_name_free(run.directory, upper_case(name)), Location{}, name);
}

// The held file given names, as --release and --delete take it: its name
// in hold/ or a path that leads to it there, or the request's name when
// only one held file holds it. Nothing, once the refusal is said (its exit
// status in status); verb names the command in the refusal.
std::optional<HeldFile> held_file_named(RunContext& run, const std::string& given,
                                        std::string_view verb, int& status) {
  Host& host = run.host;
  const std::string prefix = std::string(k_hold_directory) + "/";
  HeldFiles held = list_held(host);
  if (held.error == ENOENT) {
    status = refuse(host, "nothing is held");
    return std::nullopt;
  }
  value_or_raise(HostStatus{held.error}, Location{}, k_hold_directory);
  std::optional<std::string> entry = given;
  if (given.find('/') != std::string::npos) {
    HostDirectory hold = value_or_raise(
        host.open_directory(k_here, std::string(k_hold_directory), DirectoryOpen::existing),
        Location{}, k_hold_directory);
    entry = entry_named_by(host, hold, given);
  }
  if (!entry) {
    status = refuse(host, safe_text(given) + " is no entry of " + prefix);
    return std::nullopt;
  }
  const std::string& name = *entry;
  remove_stray_notes(host, held);
  std::vector<const HeldFile*> matches;
  for (const HeldFile& file : held.files) {
    if (file.name == name) {
      matches = {&file};
      break;
    }
    if (!file.request.empty() && upper_case(file.request) == upper_case(name)) {
      matches.push_back(&file);
    }
  }
  if (matches.empty()) {
    status = refuse(host, "nothing held is named " + safe_text(given));
    return std::nullopt;
  }
  if (matches.size() > 1) {
    std::string names;
    for (const HeldFile* file : matches) {
      names += (names.empty() ? "" : ", ") + prefix + safe_text(file->name);
    }
    status = refuse(host, "more than one held file holds " + safe_text(given) +
                              ": name the one to " + std::string(verb) + ": " + names);
    return std::nullopt;
  }
  return *matches.front();
}

int release_held(RunContext& run, const std::string& given) {
  Host& host = run.host;
  const std::string prefix = std::string(k_hold_directory) + "/";
  int status = k_exit_failure;
  std::optional<HeldFile> named = held_file_named(run, given, "release", status);
  if (!named) {
    return status;
  }
  const HeldFile& file = *named;
  if (file.request.empty() || !looks_like_a_request(file.request)) {
    return refuse(host, prefix + safe_text(file.name) +
                            " does not say which request it holds (NAME.YYYYMMDDTHHMMSSZ): "
                            "move it back yourself");
  }
  // Its own name when that is free, else the first free one that runs take
  // as they took it: the same first letter.
  std::vector<std::string> names = {file.request};
  for (const std::string& other : request_names_for(upper_case(file.request).front())) {
    names.push_back(other);
  }
  for (const std::string& candidate : names) {
    if (!name_is_free(run, candidate)) {
      continue;
    }
    HostStatus released = release_held(host, file.name, candidate);
    if (released.error == EEXIST) {
      continue;
    }
    value_or_raise(released, Location{}, prefix + file.name);
    run.directory.created(upper_case(candidate), candidate);
    remove_stray_notes(host, list_held(host));
    const FileInfo identity = identity_of(file);
    const std::string tail = run.ids.tail_of(identity);
    run.ids.released(identity, candidate);
    run.log(LogLevel::info, prefix + safe_text(file.name) + " is released as " +
                                safe_text(candidate) + " by the operator" + tail);
    host.write_console(safe_text(candidate) + "\n");
    return k_exit_success;
  }
  host.write_error(console_line("every name " + prefix + safe_text(file.name) +
                                " could be released under is taken: it stays held; try again "
                                "when fewer requests wait (in " +
                                safe_text(host.directory_path()) + ")"));
  return k_exit_temporary;
}

int delete_held(RunContext& run, const std::string& given) {
  int status = k_exit_failure;
  std::optional<HeldFile> file = held_file_named(run, given, "delete", status);
  if (!file) {
    return status;
  }
  const std::string where = std::string(k_hold_directory) + "/" + file->name;
  value_or_raise(remove_held(run.host, file->name), Location{}, where);
  const FileInfo identity = identity_of(*file);
  const std::string tail = run.ids.tail_of(identity);
  run.ids.deleted(identity);
  run.log(
      LogLevel::info,
      safe_text(where) + " (" +
          (file->request.empty() ? std::string("no request's name") : safe_text(file->request)) +
          ", held for: " + safe_text(file->reason.words) + ") is deleted by the operator" + tail);
  return k_exit_success;
}

} // namespace

int hold_main(Host& host, const std::string& name, const RunSettings& settings) {
  return under_the_lock(host, name, settings, hold_waiting, "hold " + safe_text(name));
}

int release_main(Host& host, const std::string& name, const RunSettings& settings) {
  return under_the_lock(host, name, settings, release_held, "release " + safe_text(name));
}

int delete_main(Host& host, const std::string& name, const RunSettings& settings) {
  return under_the_lock(host, name, settings, delete_held, "delete " + safe_text(name));
}

} // namespace zorvin
