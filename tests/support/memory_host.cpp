/*
 * Plays a whole machine in memory for tests: a spool directory, its hold directory and files
 * outside live in maps from names to shared File objects. Most operations call begin first, which
 * counts and logs them and is where a planned fault, action, stop signal, kill or power cut
 * strikes. Live entries and bytes are kept beside durable ones, which the flushing calls bring up
 * to date. After a power cut, restart puts the durable state back, so a test sees what a missing
 * flush would have lost. Time is a counter that moves as files change or a wait runs out, so runs
 * repeat exactly.
 */
#include "memory_host.h"

#include "spool/names.h"

#include <algorithm>
#include <cerrno>
#include <csignal>

namespace zorvin::testing {

namespace {

constexpr std::uint64_t k_device = 1;
// Reported for directories under /other, to which move_outside answers EXDEV, so that device
// numbers and failed moves agree.
constexpr std::uint64_t k_other_device = 2;
// The working directory's inode; files get theirs from 100 on.
constexpr std::uint64_t k_spool_inode = 1;
// Where the working directory lies for paths outside; outside_info compares with it to find paths
// that lead back into the spool.
const std::string k_spool_path = "/spool";

// The directory a path outside lies in, as an absolute path without "." or
// ".." in it; a relative path is taken from the working directory.
std::string directory_of_outside(const std::string& path) {
  // A relative "../spool/a" becomes "/spool/../spool/a"; its parts end as "spool" and "a", and
  // without the file the result is "/spool".
  std::string absolute = path.rfind('/', 0) == 0 ? path : k_spool_path + "/" + path;
  std::vector<std::string> parts;
  // Starts after the leading slash. Doubled or trailing slashes give empty parts, which are
  // skipped, so "/a/b/" yields "/a" just as "/a/b" does.
  for (std::size_t at = 1; at <= absolute.size();) {
    std::size_t end = std::min(absolute.find('/', at), absolute.size());
    std::string part = absolute.substr(at, end - at);
    if (part == "..") {
      // At the root ".." stays at the root, as the kernel has it.
      if (!parts.empty()) {
        parts.pop_back();
      }
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    at = end + 1;
  }
  if (!parts.empty()) {
    parts.pop_back(); // the file itself
  }
  std::string directory;
  for (const std::string& part : parts) {
    directory += "/" + part;
  }
  return directory.empty() ? "/" : directory;
}
// A std::string, so that it can be joined with "/" and used as a key; inside this namespace it
// hides the outer constant of the same name.
const std::string k_hold_directory(zorvin::k_hold_directory);

// The failure every operation gets while the machine is down.
const MemoryHost::Fault k_machine_down = {0, HostOp::open, {}, EIO, 0};

} // namespace

// The enumerator's value is the index, so the names must stand in the order of HostOp; a new
// operation needs its name at the same place, or the log shows wrong names.
std::string_view op_name(HostOp op) {
  constexpr std::string_view k_names[] = {
      "open",      "read",        "write",   "seek",    "fstat",  "truncate",       "sync",
      "close",     "info",        "remove",  "touch",   "hold",   "sync_directory", "list",
      "free",      "program",     "lock",    "outside", "rename", "list_held",      "write_held",
      "read_held", "remove_held", "release", "input",   "user"};
  return k_names[static_cast<std::size_t>(op)];
}

// Makes a file that no map holds yet. Its durable bytes are not set here: callers that want the
// content to outlive a power cut copy them over themselves.
std::shared_ptr<MemoryHost::File> MemoryHost::new_file(std::string bytes, std::int64_t mtime_s) {
  auto file = std::make_shared<File>();
  file->bytes = std::move(bytes);
  file->mtime_s = mtime_s;
  file->ctime_s = mtime_s;
  // A test can have one new file take a given inode number, as real file systems give a removed
  // file's number to the next one. It serves once and is then cleared.
  file->inode = m_reused_inode ? *m_reused_inode : m_next_inode++;
  m_reused_inode.reset();
  return file;
}

// Gives 0 when the spool has no such file.
std::uint64_t MemoryHost::inode_of(const std::string& name) const {
  auto it = m_files.find(name);
  return it == m_files.end() ? 0 : it->second->inode;
}

// Sets a file up as if it had long been on disk: entry and bytes are durable at once. It is a new
// File even under a taken name, so open handles and other links keep the old one.
void MemoryHost::put(const std::string& name, std::string bytes, std::int64_t mtime_s) {
  std::shared_ptr<File> file = new_file(std::move(bytes), mtime_s);
  file->durable = file->bytes;
  m_others.erase(name);
  m_files[name] = file;
  m_durable_files[name] = file;
  // Names put before watch_directory are not reported; later ones wait here until wait_for_entries
  // takes them.
  if (m_watching) {
    m_appeared.push_back(name);
  }
}

// Logged and matched as a list operation named "watch". A fault on list without a name therefore
// hits this, the wait and list_directory alike.
int MemoryHost::watch_directory() {
  if (const Fault* fault = begin(HostOp::list, "watch")) {
    return fault->error;
  }
  m_watching = true;
  return 0;
}

// Never sleeps. An action that begin runs may put files, and these come back from this same call,
// as if they had arrived during the wait.
HostResult<Host::Appeared> MemoryHost::wait_for_entries(std::int64_t timeout_ns) {
  Appeared appeared;
  if (const Fault* fault = begin(HostOp::list, "wait")) {
    return {appeared, fault->error};
  }
  appeared.gone = m_gone;
  appeared.names = std::move(m_appeared);
  // A moved-from vector has no promised content, so it is emptied before new names are added.
  m_appeared.clear();
  if (appeared.names.empty() && !m_gone && m_stop_signal == 0) {
    // Nothing came, so the time is taken as passed: 2'500'000'000 ns moves the clock by 2 s, and
    // 500'000'000 ns, which divides to 0, by 1 s. The minimum keeps a caller that waits for a
    // deadline from looping forever.
    m_clock_s += std::max<std::int64_t>(1, timeout_ns / 1'000'000'000);
  }
  return {std::move(appeared), 0};
}

void MemoryHost::make_directory(const std::string& name) {
  m_directories.insert(name);
}

void MemoryHost::put_entry(const std::string& name, EntryKind kind) {
  if (kind == EntryKind::directory) {
    make_directory(name);
  } else {
    m_others[name] = kind;
  }
}

// The file must exist, as at() throws otherwise. The durable bytes stay as they were, so a power
// cut can lose what is added here.
void MemoryHost::append(const std::string& name, std::string_view bytes) {
  File& file = *m_files.at(name);
  file.bytes.append(bytes);
  changed(file);
}

// Both names share one File, so links_of counts 2 and open_file refuses to open either for
// writing.
void MemoryHost::link(const std::string& existing, const std::string& name) {
  std::shared_ptr<File> file = m_files.at(existing);
  m_files[name] = file;
  m_durable_files[name] = file;
}

bool MemoryHost::exists(const std::string& name) const {
  return m_files.count(name) != 0;
}

std::optional<EntryKind> MemoryHost::entry_kind(const std::string& name) const {
  if (m_files.count(name) != 0) {
    return EntryKind::file;
  }
  // The hold directory counts as present once it holds something, even if nothing entered it in
  // m_directories; hold_file relies on this.
  if (m_directories.count(name) != 0 || (name == k_hold_directory && !m_held.empty())) {
    return EntryKind::directory;
  }
  auto other = m_others.find(name);
  if (other != m_others.end()) {
    return other->second;
  }
  return std::nullopt;
}

// A missing file and an empty one both give an empty string; exists tells them apart.
std::string MemoryHost::bytes(const std::string& name) const {
  auto it = m_files.find(name);
  return it == m_files.end() ? std::string() : it->second->bytes;
}

std::optional<std::int64_t> MemoryHost::mtime_s(const std::string& name) const {
  auto it = m_files.find(name);
  if (it == m_files.end()) {
    return std::nullopt;
  }
  return it->second->mtime_s;
}

std::vector<std::string> MemoryHost::names() const {
  std::vector<std::string> result;
  for (const auto& [name, file] : m_files) {
    result.push_back(name);
  }
  return result;
}

// Names that begin with a dot are left to held_notes, so the two lists share no entry. Held names
// must not be empty, because front() is read.
std::vector<std::string> MemoryHost::held() const {
  std::vector<std::string> result;
  for (const auto& [name, file] : m_held) {
    if (name.front() != '.') {
      result.push_back(k_hold_directory + "/" + name);
    }
  }
  return result;
}

std::vector<std::string> MemoryHost::held_notes() const {
  std::vector<std::string> result;
  for (const auto& [name, file] : m_held) {
    if (name.front() == '.') {
      result.push_back(k_hold_directory + "/" + name);
    }
  }
  return result;
}

void MemoryHost::put_held(const std::string& held_name, std::string bytes, std::int64_t mtime_s) {
  std::shared_ptr<File> file = new_file(std::move(bytes), mtime_s);
  file->durable = file->bytes;
  // With the directory entered by name, it stays after its last file has been removed or released.
  m_directories.insert(k_hold_directory);
  m_held[held_name] = file;
  m_durable_held[held_name] = file;
}

std::string MemoryHost::held_bytes(const std::string& held_name) const {
  auto it = m_held.find(held_name);
  return it == m_held.end() ? std::string() : it->second->bytes;
}

// Lets a test check that the faults it planned were really reached. m_fired runs parallel to
// m_faults, with the same index for the same fault.
std::vector<MemoryHost::Fault> MemoryHost::unfired_faults() const {
  std::vector<Fault> unfired;
  for (std::size_t i = 0; i < m_faults.size(); ++i) {
    if (m_fired[i] == 0) {
      unfired.push_back(m_faults[i]);
    }
  }
  return unfired;
}

// Returns null when the operation may go ahead, otherwise the fault to report. The pointer leads
// into m_faults or to k_machine_down and is not the caller's to keep, since restart clears the
// list. It must run before the operation changes anything, so that a cut leaves that operation
// wholly undone.
const MemoryHost::Fault* MemoryHost::begin(HostOp op, const std::string& name) {
  // Once the machine is down, operations fail without being counted or logged, until restart.
  if (m_down) {
    return &k_machine_down;
  }
  ++m_count;
  // With after = 3, operations 1 to 3 run and the 4th throws before it is logged or has any
  // effect.
  if (m_cut && m_count == m_cut->after + 1) {
    m_down = true;
    m_cut_was_power = !m_cut->kill;
    m_cut_kind = m_cut->cut;
    if (m_cut->kill) {
      throw Killed{};
    }
    throw PowerCut{};
  }
  m_log.push_back(std::string(op_name(op)) + " " + name);
  if (auto action = m_actions.find(m_count); action != m_actions.end()) {
    // Taken out of the map before it runs, because the action may call operations of this host,
    // which come back to begin and must not find it again.
    auto act = std::move(action->second);
    m_actions.erase(action);
    act(*this);
  }
  // Only raises the signal; the operation itself still goes on.
  if (m_stop_at && m_count == m_stop_at->first) {
    m_stop_signal = m_stop_at->second;
  }
  for (std::size_t i = 0; i < m_faults.size(); ++i) {
    const Fault& fault = m_faults[i];
    // Counts start at 1, so at = 0 is free to mean "by operation and name", where an empty name
    // fits any. Such a fault strikes at each match, not just the first. When several fit, the
    // earliest in the list wins and only its counter moves.
    bool by_count = fault.at != 0 && fault.at == m_count;
    bool by_name = fault.at == 0 && fault.op == op && (fault.name.empty() || fault.name == name);
    if (by_count || by_name) {
      ++m_fired[i];
      return &fault;
    }
  }
  return nullptr;
}

// Begins the next run of the program on the same machine. Handles, the lock and the test's plans
// go, but the operation count and the log carry on.
void MemoryHost::restart() {
  m_handles.clear();
  m_lock_held = false;
  m_faults.clear();
  m_fired.clear();
  m_actions.clear();
  m_stop_at.reset();
  m_stop_signal = 0;
  m_cut.reset();
  // Read before m_down is cleared, since a kill or an ordinary end must not roll the files back.
  bool power = m_down && m_cut_was_power;
  m_down = false;
  if (!power) {
    return; // the process is gone; the files are as it left them
  }
  // What the disks kept: the entries as of the last directory flush, and each
  // file's bytes as of its last flush, or a prefix of what came after.
  m_files = m_durable_files;
  m_held = m_durable_held;
  m_outside = m_durable_outside;
  std::set<File*> done;
  for (Files* files : {&m_files, &m_held, &m_outside}) {
    for (auto& [name, file] : *files) {
      // A File may stand under several names, but its bytes are settled once.
      if (!done.insert(file.get()).second) {
        continue;
      }
      // Old bytes "abcdef" overwritten as "abXYZW" share 2 bytes, so between 2 and 6 of the new
      // ones are kept. With 4 kept the disk holds "abXYef": new bytes first, then the old tail.
      if (m_cut_kind == Cut::torn && file->bytes != file->durable) {
        std::size_t common = static_cast<std::size_t>(
            std::mismatch(file->bytes.begin(),
                          file->bytes.begin() + static_cast<std::ptrdiff_t>(std::min(
                                                    file->bytes.size(), file->durable.size())),
                          file->durable.begin())
                .first -
            file->bytes.begin());
        std::size_t extra = file->bytes.size() - common;
        // The point of the tear comes from the operation count and the inode, so it varies between
        // cuts but repeats from run to run. The + 1 lets all the new bytes survive as well as
        // none. A file that was only shortened has extra = 0 and gets its old tail back.
        std::size_t kept =
            common + (extra == 0 ? 0 : (m_count * 2654435761u + file->inode) % (extra + 1));
        std::string torn = file->bytes.substr(0, kept);
        if (kept < file->durable.size()) {
          torn += file->durable.substr(kept);
        }
        file->durable = std::move(torn);
      }
      file->bytes = file->durable;
    }
  }
}

// Only the spool's own files take up room; held and outside files do not count against the
// capacity.
std::uint64_t MemoryHost::used_bytes() const {
  std::uint64_t used = 0;
  for (const auto& [name, file] : m_files) {
    used += file->bytes.size();
  }
  return used;
}

// Counts names in the spool alone, so a file removed while open has 0 links, as fstat reports it
// on Linux.
std::uint64_t MemoryHost::links_of(const std::shared_ptr<File>& file) const {
  return static_cast<std::uint64_t>(std::count_if(
      m_files.begin(), m_files.end(), [&file](const auto& entry) { return entry.second == file; }));
}

// Turns the clock's seconds into nanoseconds. The number of links is not filled in; callers that
// need it add it from links_of.
FileInfo MemoryHost::info_of(const std::string& name, const File& file) const {
  FileInfo info;
  info.name = name;
  info.kind = EntryKind::file;
  info.mtime_ns = file.mtime_s * 1'000'000'000;
  info.ctime_ns = file.ctime_s * 1'000'000'000;
  info.size = file.bytes.size();
  info.device = k_device;
  info.inode = file.inode;
  return info;
}

// Gives 0 for a regular file, ENOENT for a free name and otherwise the refusal for what stands
// there. Callers can return any value but 0 as their own error.
int MemoryHost::kind_check(const std::string& name) const {
  if (m_files.count(name) != 0) {
    return 0;
  }
  if (m_directories.count(name) != 0 || (name == k_hold_directory && !m_held.empty())) {
    return k_refused_directory;
  }
  auto other = m_others.find(name);
  return other != m_others.end() ? refusal_for(other->second) : ENOENT;
}

HostResult<int> MemoryHost::open_file(const std::string& name, HostOpen mode) {
  if (const Fault* fault = begin(HostOp::open, name)) {
    return {-1, fault->error};
  }
  int kind = kind_check(name);
  // ENOENT passes, because the modes other than read may create the file.
  if (kind != 0 && kind != ENOENT) {
    return {-1, kind};
  }
  auto it = m_files.find(name);
  if (it == m_files.end()) {
    if (mode == HostOpen::read) {
      return {-1, ENOENT};
    }
    // The clock moves on with each creation, so files made one after the other have different
    // times. The entry is not durable until a directory flush.
    it = m_files.emplace(name, new_file("", m_clock_s++)).first;
  } else if (mode == HostOpen::create_new) {
    return {-1, EEXIST};
  } else if (mode != HostOpen::read && links_of(it->second) > 1) {
    return {-1, k_refused_links};
  } else if (mode == HostOpen::replace) {
    // The durable bytes are kept: a power cut before the next sync_file can bring the old content
    // back.
    it->second->bytes.clear();
    changed(*it->second);
  }
  int handle = m_next_handle++;
  // The handle shares the File, so it goes on working after the name has been removed, renamed or
  // held.
  m_handles[handle] = Handle{it->second, name, mode, 0};
  return {handle, 0};
}

HostResult<std::size_t> MemoryHost::read_file(int file, char* buffer, std::size_t size) {
  auto it = m_handles.find(file);
  // begin runs even for an unknown handle, so that the call is counted and logged; EBADF then goes
  // before any fault.
  const Fault* fault = begin(HostOp::read, it == m_handles.end() ? "" : it->second.name);
  if (it == m_handles.end()) {
    return {0, EBADF};
  }
  if (fault) {
    return {0, fault->error};
  }
  Handle& handle = it->second;
  // Replace opens for writing only, so reading through it fails like a read on a write-only
  // descriptor.
  if (handle.mode == HostOpen::replace) {
    return {0, EBADF};
  }
  const std::string& bytes = handle.file->bytes;
  // No bytes and no error means the end of the file. A seek may lie beyond it, and the subtraction
  // below would then wrap around.
  if (handle.position >= bytes.size()) {
    return {0, 0};
  }
  std::size_t n = std::min<std::size_t>(size, bytes.size() - handle.position);
  std::copy_n(bytes.data() + handle.position, n, buffer);
  handle.position += n;
  return {n, 0};
}

HostResult<std::size_t> MemoryHost::write_file(int file, const char* data, std::size_t size) {
  auto it = m_handles.find(file);
  const Fault* fault = begin(HostOp::write, it == m_handles.end() ? "" : it->second.name);
  // Keeps the size asked for under the operation's number, whatever part of it gets written.
  m_write_sizes[m_count] = size;
  if (it == m_handles.end() || it->second.mode == HostOpen::read) {
    return {0, EBADF};
  }
  Handle& handle = it->second;
  std::size_t allowed = size;
  int error = 0;
  if (fault) {
    // A fault may let the first bytes through. The result then carries both the count and the
    // error, so a caller has to look at both.
    allowed = std::min(size, fault->partial);
    error = fault->error;
  }
  if (m_capacity) {
    std::uint64_t used = used_bytes();
    // put does not check the capacity, so the used bytes can exceed it; the test keeps the room
    // from wrapping. With a capacity of 10 and 8 used, a write of 5 stores 2 bytes and reports
    // ENOSPC.
    std::uint64_t room = used >= *m_capacity ? 0 : *m_capacity - used;
    if (allowed > room) {
      allowed = static_cast<std::size_t>(room);
      error = ENOSPC;
    }
  }
  std::string& bytes = handle.file->bytes;
  // Like O_APPEND: each write goes to the present end, even if a seek or another writer came in
  // between.
  if (handle.writes_at_end) {
    handle.position = bytes.size();
  }
  // A seek past the end leaves a gap, which reads as zero bytes, as on a real file system.
  if (bytes.size() < handle.position) {
    bytes.resize(handle.position, '\0');
  }
  // Overwrites what is there and extends the rest: "abcd" at position 2 with "XYZ" replaces 2
  // bytes by 3 and gives "abXYZ".
  bytes.replace(handle.position, std::min<std::uint64_t>(allowed, bytes.size() - handle.position),
                data, allowed);
  handle.position += allowed;
  changed(*handle.file);
  return {allowed, error};
}

// The offset is not held against the size: a later read finds the end, and a later write fills the
// gap.
int MemoryHost::seek_file(int file, std::uint64_t offset) {
  auto it = m_handles.find(file);
  const Fault* fault = begin(HostOp::seek, it == m_handles.end() ? "" : it->second.name);
  if (it == m_handles.end()) {
    return EBADF;
  }
  if (fault) {
    return fault->error;
  }
  it->second.position = offset;
  return 0;
}

HostResult<FileInfo> MemoryHost::file_info(int file) {
  auto it = m_handles.find(file);
  const Fault* fault = begin(HostOp::fstat, it == m_handles.end() ? "" : it->second.name);
  if (it == m_handles.end()) {
    return {{}, EBADF};
  }
  if (fault) {
    return {{}, fault->error};
  }
  // The name is left empty, since the file may have been renamed or removed since it was opened.
  FileInfo info = info_of({}, *it->second.file);
  info.links = links_of(it->second.file);
  return {info, 0};
}

int MemoryHost::truncate_file(int file, std::uint64_t size) {
  auto it = m_handles.find(file);
  const Fault* fault = begin(HostOp::truncate, it == m_handles.end() ? "" : it->second.name);
  if (it == m_handles.end() || it->second.mode == HostOpen::read) {
    return EBADF;
  }
  if (fault) {
    return fault->error;
  }
  std::string& bytes = it->second.file->bytes;
  // Only ever shortens: a size beyond the end leaves the bytes as they are. The handle's position
  // does not move.
  bytes.resize(std::min<std::uint64_t>(size, bytes.size()));
  changed(*it->second.file);
  return 0;
}

// Makes the bytes durable but not the name. A new file needs sync_directory as well, or a power
// cut removes its entry.
int MemoryHost::sync_file(int file) {
  auto it = m_handles.find(file);
  const Fault* fault = begin(HostOp::sync, it == m_handles.end() ? "" : it->second.name);
  if (it == m_handles.end()) {
    return EBADF;
  }
  if (fault) {
    return fault->error;
  }
  it->second.file->durable = it->second.file->bytes;
  return 0;
}

int MemoryHost::close_file(int file) {
  auto it = m_handles.find(file);
  const Fault* fault = begin(HostOp::close, it == m_handles.end() ? "" : it->second.name);
  if (it == m_handles.end()) {
    return EBADF;
  }
  m_handles.erase(it); // released even when the close reports an error
  return fault ? fault->error : 0;
}

HostResult<FileInfo> MemoryHost::entry_info(const std::string& name) {
  if (const Fault* fault = begin(HostOp::info, name)) {
    return {{}, fault->error};
  }
  auto it = m_files.find(name);
  if (it != m_files.end()) {
    FileInfo info = info_of(name, *it->second);
    info.links = links_of(it->second);
    return {info, 0};
  }
  int kind = kind_check(name);
  if (kind == ENOENT) {
    return {{}, ENOENT};
  }
  FileInfo info;
  info.name = name;
  // The name was neither a file nor free, so if it is no directory it must be in m_others and at()
  // finds it.
  info.kind = kind == k_refused_directory ? EntryKind::directory : m_others.at(name);
  return {info, 0};
}

int MemoryHost::remove_file(const std::string& name) {
  if (const Fault* fault = begin(HostOp::remove, name)) {
    return fault->error;
  }
  if (int kind = kind_check(name)) {
    return kind;
  }
  // Only the live entry goes: until a directory flush, a power cut brings the file back.
  m_files.erase(name);
  return 0;
}

int MemoryHost::touch_file(const std::string& name) {
  if (const Fault* fault = begin(HostOp::touch, name)) {
    return fault->error;
  }
  if (int kind = kind_check(name)) {
    return kind;
  }
  changed(*m_files.at(name));
  return 0;
}

int MemoryHost::rename_file(const std::string& name, const std::string& new_name) {
  if (const Fault* fault = begin(HostOp::rename, name)) {
    return fault->error;
  }
  if (int kind = kind_check(name)) {
    return kind;
  }
  // Unlike rename(2), a taken name is never replaced, whatever kind of entry has it.
  if (m_files.count(new_name) != 0 || m_others.count(new_name) != 0 ||
      m_directories.count(new_name) != 0) {
    return EEXIST;
  }
  std::shared_ptr<File> file = m_files.at(name);
  file->ctime_s = m_clock_s++; // a rename changes the file's ctime, as on Linux
  m_files.erase(name);
  m_files[new_name] = file;
  if (m_watching) {
    m_appeared.push_back(new_name);
  }
  return 0;
}

// Moves a spool file into the hold directory. The same File moves over, so its inode and open
// handles stay.
int MemoryHost::hold_file(const std::string& name, const std::string& directory,
                          const std::string& held_name) {
  if (const Fault* fault = begin(HostOp::hold, name)) {
    return fault->error;
  }
  if (int kind = kind_check(name)) {
    return kind;
  }
  // The double keeps one hold directory, under the spool's name for it.
  if (directory != k_hold_directory) {
    return EINVAL;
  }
  if (!m_hold_writable) {
    return EACCES;
  }
  // The name of the hold directory taken: the refusal says by what.
  if (m_files.count(k_hold_directory) != 0) {
    return k_refused_file;
  }
  if (auto other = m_others.find(k_hold_directory); other != m_others.end()) {
    return refusal_for(other->second);
  }
  if (m_held.count(held_name) != 0) {
    return EEXIST;
  }
  // The hold directory is not entered in m_directories here; a held file is enough for the other
  // methods to see it.
  m_held[held_name] = m_files.at(name);
  m_held[held_name]->ctime_s = m_clock_s++; // a move sets the change time
  m_files.erase(name);
  // Both directories are flushed.
  m_durable_files = m_files;
  // Makes all pending entry changes in both directories durable, not just this move. The file's
  // bytes still depend on its own sync_file.
  m_durable_held = m_held;
  return 0;
}

// Does not go through begin, so it is neither counted nor open to faults.
int MemoryHost::check_subdirectory(const std::string& name) {
  if (m_files.count(name) != 0) {
    return k_refused_file;
  }
  if (auto other = m_others.find(name); other != m_others.end()) {
    return refusal_for(other->second);
  }
  if (m_directories.count(name) == 0 && !(name == k_hold_directory && !m_held.empty())) {
    return ENOENT;
  }
  return name == k_hold_directory && !m_hold_writable ? EACCES : 0;
}

// Shared by the methods that work in the hold directory. The write permission matters here only
// for creating it, so methods that change its content test m_hold_writable again.
int MemoryHost::hold_directory_check(const std::string& directory, bool create) {
  if (directory != k_hold_directory) {
    return EINVAL;
  }
  if (m_files.count(k_hold_directory) != 0) {
    return k_refused_file;
  }
  if (auto other = m_others.find(k_hold_directory); other != m_others.end()) {
    return refusal_for(other->second);
  }
  if (m_directories.count(k_hold_directory) == 0 && m_held.empty()) {
    if (!create) {
      return ENOENT;
    }
    if (!m_hold_writable) {
      return EACCES;
    }
    m_directories.insert(k_hold_directory);
  }
  return 0;
}

int MemoryHost::list_subdirectory(const std::string& directory, const EachInfo& each) {
  if (const Fault* fault = begin(HostOp::list_held, directory)) {
    return fault->error;
  }
  if (int error = hold_directory_check(directory, false)) {
    return error;
  }
  // A copy: each may be the caller's way to change the directory.
  std::vector<FileInfo> entries;
  for (const auto& [name, file] : m_held) {
    entries.push_back(info_of(name, *file));
  }
  // Turned round so that no caller comes to rely on the order, as in list_directory.
  std::reverse(entries.begin(), entries.end());
  for (const FileInfo& entry : entries) {
    each(entry);
  }
  return 0;
}

// Replaces the whole content and makes it durable at once. The entry of a new file still needs
// sync_directory to outlive a power cut.
int MemoryHost::write_subdirectory_file(const std::string& directory, const std::string& name,
                                        std::string_view bytes) {
  if (const Fault* fault = begin(HostOp::write_held, name)) {
    return fault->error;
  }
  if (int error = hold_directory_check(directory, true)) {
    return error;
  }
  if (!m_hold_writable) {
    return EACCES;
  }
  auto it = m_held.find(name);
  if (it == m_held.end()) {
    it = m_held.emplace(name, new_file("", m_clock_s++)).first;
  }
  it->second->bytes = std::string(bytes);
  it->second->durable = it->second->bytes;
  changed(*it->second);
  return 0;
}

HostResult<std::string> MemoryHost::read_subdirectory_file(const std::string& directory,
                                                           const std::string& name,
                                                           std::size_t limit) {
  if (const Fault* fault = begin(HostOp::read_held, name)) {
    return {{}, fault->error};
  }
  if (int error = hold_directory_check(directory, false)) {
    return {{}, error};
  }
  auto it = m_held.find(name);
  if (it == m_held.end()) {
    return {{}, ENOENT};
  }
  // A file of exactly the limit is returned; one byte more gives E2BIG and no content.
  if (it->second->bytes.size() > limit) {
    return {{}, E2BIG};
  }
  return {it->second->bytes, 0};
}

int MemoryHost::remove_subdirectory_file(const std::string& directory, const std::string& name) {
  if (const Fault* fault = begin(HostOp::remove_held, name)) {
    return fault->error;
  }
  if (int error = hold_directory_check(directory, false)) {
    return error;
  }
  if (!m_hold_writable) {
    return EACCES;
  }
  // As with remove_file, the durable entry stays until a directory flush.
  return m_held.erase(name) != 0 ? 0 : ENOENT;
}

// The way back from hold_file: the file returns to the spool under a name that must be free, and
// both directories become durable together.
int MemoryHost::release_file(const std::string& directory, const std::string& name,
                             const std::string& new_name) {
  if (const Fault* fault = begin(HostOp::release, name)) {
    return fault->error;
  }
  if (int error = hold_directory_check(directory, false)) {
    return error;
  }
  if (!m_hold_writable) {
    return EACCES;
  }
  auto it = m_held.find(name);
  if (it == m_held.end()) {
    return ENOENT;
  }
  if (m_files.count(new_name) != 0 || m_others.count(new_name) != 0 ||
      m_directories.count(new_name) != 0) {
    return EEXIST;
  }
  // A copy of the pointer, because erasing the entry ends the one that "it" leads to.
  std::shared_ptr<File> file = it->second;
  file->ctime_s = m_clock_s++;
  m_held.erase(it);
  m_files[new_name] = file;
  m_durable_files = m_files;
  m_durable_held = m_held;
  return 0;
}

// Flushes the entries of the spool and the hold directory, but no file's bytes. A file whose entry
// is flushed before its bytes can come back empty or in part.
int MemoryHost::sync_directory() {
  if (const Fault* fault = begin(HostOp::sync_directory, "")) {
    return fault->error;
  }
  m_durable_files = m_files;
  m_durable_held = m_held;
  return 0;
}

int MemoryHost::list_directory(const EachEntry& each) {
  if (const Fault* fault = begin(HostOp::list, "")) {
    return fault->error;
  }
  // Gathered before the first call, so that each may remove or rename files while the listing
  // runs.
  std::vector<std::pair<std::string, EntryKind>> entries;
  for (const auto& [name, file] : m_files) {
    entries.emplace_back(name, EntryKind::file);
  }
  for (const std::string& name : m_directories) {
    entries.emplace_back(name, EntryKind::directory);
  }
  // The hold directory is listed once, whether it was made by name or exists only through its held
  // files.
  if (!m_held.empty() && m_directories.count(k_hold_directory) == 0) {
    entries.emplace_back(k_hold_directory, EntryKind::directory);
  }
  for (const auto& [name, kind] : m_others) {
    entries.emplace_back(name, kind);
  }
  // No set order on a real host either: never sorted here.
  std::reverse(entries.begin(), entries.end());
  for (const auto& [name, kind] : entries) {
    each(name, kind);
  }
  return 0;
}

HostResult<std::uint64_t> MemoryHost::free_space() {
  if (const Fault* fault = begin(HostOp::free, "")) {
    return {0, fault->error};
  }
  // The default is only reported: without a capacity set, write_file has no limit.
  std::uint64_t capacity = m_capacity.value_or(100'000'000);
  std::uint64_t used = used_bytes();
  return {used >= capacity ? 0 : capacity - used, 0};
}

// Bypasses begin, so faults do not reach it; m_gone is what makes it fail.
HostResult<FileInfo> MemoryHost::directory_info() {
  if (m_gone) {
    return {{}, ENOENT};
  }
  FileInfo info;
  info.name = ".";
  info.kind = EntryKind::directory;
  info.owner = m_directory_owner;
  info.device = k_device;
  info.inode = k_spool_inode;
  return {info, 0};
}

int MemoryHost::enter_directory(const std::string& directory) {
  // Recorded even when the call fails, so a test can see what was asked for. Paths that begin with
  // "/missing" play the directory that is not there.
  m_entered = directory;
  return directory.rfind("/missing", 0) == 0 ? ENOENT : 0;
}

// The path is the key just as written: two spellings of one place are two files here.
void MemoryHost::put_outside(const std::string& path, std::string bytes) {
  std::shared_ptr<File> file = new_file(std::move(bytes), m_clock_s);
  file->durable = file->bytes;
  m_outside[path] = file;
  m_durable_outside[path] = file;
}

void MemoryHost::append_outside(const std::string& path, std::string_view bytes) {
  File& file = *m_outside.at(path);
  file.bytes.append(bytes);
  // Durable at once, unlike append, so a power cut does not take it back.
  file.durable = file.bytes;
  changed(file);
}

std::string MemoryHost::outside_bytes(const std::string& path) const {
  auto it = m_outside.find(path);
  return it == m_outside.end() ? std::string() : it->second->bytes;
}

HostResult<FileInfo> MemoryHost::outside_info(const std::string& path) {
  if (const Fault* fault = begin(HostOp::outside, path)) {
    return {{}, fault->error};
  }
  // Such a path names a spool file, so its inode and links come from there and a caller can tell
  // that both are the same file.
  if (directory_of_outside(path) == k_spool_path) {
    // Without a slash find_last_of gives npos, and npos + 1 wraps to 0, so the whole path is the
    // name.
    auto own = m_files.find(path.substr(path.find_last_of('/') + 1));
    if (own == m_files.end()) {
      return {{}, ENOENT};
    }
    FileInfo info = info_of(path, *own->second);
    info.links = links_of(own->second);
    return {info, 0};
  }
  auto it = m_outside.find(path);
  if (it == m_outside.end()) {
    return {{}, ENOENT};
  }
  return {info_of(path, *it->second), 0};
}

HostResult<int> MemoryHost::open_outside(const std::string& path, OutsideOpen mode) {
  if (const Fault* fault = begin(HostOp::outside, path)) {
    return {-1, fault->error};
  }
  auto it = m_outside.find(path);
  if (mode == OutsideOpen::read) {
    if (it == m_outside.end()) {
      return {-1, ENOENT};
    }
    int handle = m_next_handle++;
    m_handles[handle] = Handle{it->second, path, HostOpen::read, 0};
    return {handle, 0};
  }
  if (mode == OutsideOpen::create_new) {
    if (it != m_outside.end()) {
      return {-1, EEXIST};
    }
    // As with open_file, the new entry lasts through a power cut only after sync_outside_directory
    // or another flush of the outside entries.
    it = m_outside.emplace(path, new_file("", m_clock_s++)).first;
  } else if (it == m_outside.end()) {
    return {-1, ENOENT};
  }
  int handle = m_next_handle++;
  // Starts at the end and writes there. A read through this handle finds nothing until it seeks
  // back.
  m_handles[handle] = Handle{it->second, path, HostOpen::update, it->second->bytes.size(), true};
  return {handle, 0};
}

int MemoryHost::move_outside(const std::string& name, const std::string& path) {
  if (const Fault* fault = begin(HostOp::outside, name)) {
    return fault->error;
  }
  if (int kind = kind_check(name)) {
    return kind;
  }
  if (m_outside.count(path) != 0) {
    return EEXIST;
  }
  // Plays a move to another file system, which rename(2) cannot do, so the caller has to copy
  // instead. The spool file stays untouched.
  if (path.rfind("/other/", 0) == 0) {
    return EXDEV;
  }
  m_outside[path] = m_files.at(name);
  m_files.erase(name);
  // Both directories are flushed.
  m_durable_files = m_files;
  m_durable_outside = m_outside;
  return 0;
}

int MemoryHost::sync_outside_directory(const std::string& path) {
  if (const Fault* fault = begin(HostOp::outside, path)) {
    return fault->error;
  }
  // Flushes the entries of all outside directories, not just the one the path lies in.
  m_durable_outside = m_outside;
  return 0;
}

HostResult<FileInfo> MemoryHost::outside_directory_info(const std::string& path) {
  if (const Fault* fault = begin(HostOp::outside, path)) {
    return {{}, fault->error};
  }
  std::string directory = directory_of_outside(path);
  FileInfo info;
  info.name = directory;
  info.kind = EntryKind::directory;
  if (directory == k_spool_path) {
    info.device = k_device;
    info.inode = k_spool_inode;
    return {info, 0};
  }
  info.device = directory.rfind("/other", 0) == 0 ? k_other_device : k_device;
  // A directory keeps the inode of its first query, so two paths can be compared by device and
  // inode. The number is used up only if emplace took it: a known directory has a smaller one, and
  // the counter stays.
  auto known = m_outside_directories.emplace(directory, m_next_inode).first;
  if (known->second == m_next_inode) {
    ++m_next_inode;
  }
  info.inode = known->second;
  return {info, 0};
}

std::optional<std::string> MemoryHost::environment(const std::string& name) {
  auto it = m_environment.find(name);
  if (it == m_environment.end()) {
    return std::nullopt;
  }
  return it->second;
}

HostResult<int> MemoryHost::open_standard_input() {
  if (const Fault* fault = begin(HostOp::input, "")) {
    return {-1, fault->error};
  }
  int handle = m_next_handle++;
  // Each open gets a fresh File with the whole input, read from its start. It is in no map, so it
  // takes no room in the spool.
  m_handles[handle] = Handle{new_file(m_input, m_clock_s), "(standard input)", HostOpen::read, 0};
  return {handle, 0};
}

std::optional<std::string> MemoryHost::user_name(std::uint32_t id) {
  // A fault looks the same as an unknown id, as the result has no place for an error number.
  if (begin(HostOp::user, std::to_string(id)) != nullptr) {
    return std::nullopt;
  }
  auto it = m_user_names.find(id);
  if (it == m_user_names.end()) {
    return std::nullopt;
  }
  return it->second;
}

int MemoryHost::run_program(const std::string& program, const std::vector<std::string>& arguments) {
  if (const Fault* fault = begin(HostOp::program, program)) {
    return fault->error;
  }
  // The callback gets the host, so it can change files as the program would. Without one, the
  // answer is that of a program that is not installed.
  return on_program ? on_program(*this, program, arguments) : ENOENT;
}

bool MemoryHost::log(LogLevel level, std::string_view text) {
  // Tells the caller that the line was not taken, and keeps nothing of it.
  if (!m_log_socket) {
    return false;
  }
  // Indexed by the level's value, so the order has to follow LogLevel.
  constexpr std::string_view k_levels[] = {"error", "warning", "notice", "info", "debug"};
  m_mail_log.push_back(std::string(k_levels[static_cast<int>(level)]) + ": " + std::string(text));
  return true;
}

// Does not look at m_lock_elsewhere: another holder shows only in try_run_lock.
int MemoryHost::hold_run_lock(const std::string& name) {
  if (const Fault* fault = begin(HostOp::lock, name)) {
    return fault->error;
  }
  auto other = m_others.find(name);
  if (other != m_others.end()) {
    return refusal_for(other->second);
  }
  m_lock_held = true;
  return 0;
}

int MemoryHost::try_run_lock(const std::string& name) {
  auto other = m_others.find(name);
  if (other != m_others.end()) {
    return refusal_for(other->second);
  }
  if (m_lock_elsewhere) {
    // What flock gives for a lock that another process holds, when asked not to wait.
    return EWOULDBLOCK;
  }
  m_lock_held = true;
  return 0;
}

} // namespace zorvin::testing
