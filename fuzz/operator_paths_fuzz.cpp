// The paths the operator names: the entry --hold, --release and --delete
// take (entry_named_by), and the file --collect hands over to, --check
// writes its metrics to and --submit reads (lies_under_spool), on the
// in-memory host with a spool (/spool, its hold/ and a folder sub/) and
// files outside it (/out, and /other on another file system).
//
// Input: a byte that chooses the command (--hold, --release, --delete,
// --collect, --check --metrics, --submit), then the path.
//
// A path with a slash names an entry of the spool or of hold/, never both,
// by its last part, and that entry lies under the spool. A command never
// touches a file outside but the one it names: --hold, --release and
// --delete none, and they refuse a path that names no entry of their
// directory, changing nothing. --collect and --check refuse a file under the
// spool and change nothing there. Each ends with a status zorvin(8) lists
// for it, and no handle left.
#include "documented.h"
#include "finding.h"
#include "memory_host.h"
#include "program/program.h"
#include "queue_checks.h"
#include "spool/names.h"
#include "spool/outside.h"

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace zorvin;
using testing::MemoryHost;
using zorvin::fuzz::finding;

constexpr const char* k_commands[] = {"--hold",    "--release", "--delete",
                                      "--collect", "--check",   "--submit"};
const std::string k_request =
    testing::crlf({"SP ZORVIN <ABC123", "Budget", "E", "A DEF456", "-----", "Room 4."});
const std::string k_held = "D_SERV02.IN.20231114T221320Z";

// MAIL.IN as a run leaves it, for --collect to hand over.
const std::string& queue_bytes() {
  static const std::string queue = [] {
    MemoryHost host;
    host.put("D_SERV03.IN", k_request, 1'700'000'000);
    program_main(host, {});
    return host.bytes("MAIL.IN");
  }();
  return queue;
}

void lay_out(MemoryHost& host) {
  host.put("D_SERV01.IN", k_request, 1'700'000'000);
  host.put("MAIL.IN", queue_bytes(), 1'700'000'000);
  host.put_held(k_held, k_request, 1'700'000'000);
  host.make_directory("sub");
  host.put_outside("/out/D_SERV01.IN", k_request);
  host.put_outside("/out/" + k_held, k_request);
  host.put_outside("/out/QUEUE", "");
}

// Every file the test knows of, spool and outside, and its bytes; but the
// run lock, which any command on the spool may leave.
using Files = std::map<std::string, std::string>;
Files files_of(const MemoryHost& host) {
  Files files;
  for (const std::string& name : host.names()) {
    if (name != k_lock_file) {
      files[name] = host.bytes(name);
    }
  }
  for (const std::vector<std::string>& held : {host.held(), host.held_notes()}) {
    for (const std::string& name : held) {
      files[name] = host.bytes(name);
    }
  }
  for (const char* directory : {"/spool/sub", "/out", "/other"}) {
    for (const std::string& name : host.outside_names(directory)) {
      const std::string path = std::string(directory) + "/" + name;
      files[path] = host.outside_bytes(path);
    }
  }
  return files;
}

bool outside(const std::string& path) {
  return path.starts_with("/out/");
}

// Files apart from those that lie outside the spool, or those within it.
Files only(const Files& files, bool outside_files) {
  Files some;
  for (const auto& [path, bytes] : files) {
    if (outside(path) == outside_files) {
      some[path] = bytes;
    }
  }
  return some;
}

std::string shown(const Files& files) {
  std::string text;
  for (const auto& [path, bytes] : files) {
    text += path + " (" + std::to_string(bytes.size()) + " bytes)\n";
  }
  return text;
}

void names_an_entry(MemoryHost& host, const std::string& path) {
  std::optional<std::string> in_spool = entry_named_by(host, k_here, path);
  if (path.find('/') == std::string::npos) {
    if (in_spool != path) {
      finding("a name without a slash is not the entry's own name", path);
    }
    return;
  }
  HostResult<HostDirectory> hold =
      host.open_directory(k_here, std::string(k_hold_directory), DirectoryOpen::existing);
  if (!hold.ok()) {
    finding("hold/ cannot be opened");
  }
  std::optional<std::string> in_hold = entry_named_by(host, hold.value, path);
  if (in_spool && in_hold) {
    finding("a path names an entry of the spool and of hold/", path);
  }
  for (const std::optional<std::string>& name : {in_spool, in_hold}) {
    if (!name) {
      continue;
    }
    if (name->empty() || *name == "." || *name == ".." || name->find('/') != std::string::npos ||
        !path.ends_with("/" + *name)) {
      finding("a path names an entry other than its last part", path + "\n" + *name);
    }
    if (!lies_under_spool(host, path)) {
      finding("a path names an entry of the spool that does not lie under it", path);
    }
  }
}

void run_command(std::size_t which, const std::string& path) {
  MemoryHost host;
  lay_out(host);
  const std::string command = k_commands[which];
  const bool under_spool = lies_under_spool(host, path);
  std::optional<std::string> entry;
  if (which == 0 || path.find('/') == std::string::npos) {
    entry = entry_named_by(host, k_here, path);
  } else if (which <= 2) {
    HostResult<HostDirectory> hold =
        host.open_directory(k_here, std::string(k_hold_directory), DirectoryOpen::existing);
    entry = entry_named_by(host, hold.value, path);
  }
  const Files before = files_of(host);
  std::vector<std::string> arguments = {command, path};
  if (which == 4) {
    arguments = {command, "--metrics=" + path};
  }
  const int status = program_main(host, arguments);
  const Files after = files_of(host);
  const std::string what = command + " " + path + ": status " + std::to_string(status) + "\n" +
                           host.console() + host.errors() + "before:\n" + shown(before) +
                           "after:\n" + shown(after);
  if (!zorvin::fuzz::documented(status, which == 4 ? "--check" : command)) {
    finding("an exit status zorvin(8) does not list for the command", what);
  }
  if (host.open_handles() != 0) {
    finding("a handle is left open", what);
  }
  if (which <= 2) {
    if (only(after, true) != only(before, true)) {
      finding("a command on the spool's entries changed a file outside", what);
    }
    if (!entry && (status == 0 || after != before)) {
      finding("a path that names no entry of the command's directory was taken", what);
    }
    return;
  }
  if (which == 3 || which == 4) {
    if (under_spool && only(after, false) != only(before, false)) {
      finding("a file under the spool was taken for one outside", what);
    }
    if (under_spool && status == 0 && which == 3) {
      finding("--collect to a file under the spool succeeded", what);
    }
  }
  // Outside, only the file the path names may change.
  for (const auto& [file, bytes] : only(after, true)) {
    auto was = before.find(file);
    if ((was == before.end() || was->second != bytes) && file != path) {
      HostResult<std::string> real = host.real_path(path);
      if (!real.ok() || real.value != file) {
        finding("a file outside that the path does not name changed", file + "\n" + what);
      }
    }
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) {
    return 0;
  }
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::string path(rest.substr(0, rest.find('\0')));
  {
    MemoryHost host;
    lay_out(host);
    names_an_entry(host, path);
  }
  run_command(data[0] % std::size(k_commands), path);
  return 0;
}
