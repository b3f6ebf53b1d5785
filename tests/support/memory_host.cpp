/*
 * Keeps a whole file system in memory so that tests can run the program's file work without a
 * disk. Directories map names to entries, and the names of one file share a File that holds both
 * its live bytes and the bytes a power cut would leave. Most operations resolve a name with
 * place(), pass through begin(), which counts and logs them and injects faults, cuts and actions,
 * and then work on the live state. The sync calls copy live state to durable state, and restart()
 * after a power cut copies it back. Directories are owned by m_directories, so the plain pointers
 * to them elsewhere stay valid.
 */
#include "memory_host.h"

#include "spool/names.h"

#include <algorithm>
#include <cerrno>
#include <csignal>

namespace zorvin::testing {

namespace {

// The working directory's inode; files get theirs from 100 on, other
// directories from a million.
constexpr std::uint64_t k_spool_inode = 1;
// The constructor makes this directory as k_spool_name below the root, so the two constants must
// agree. Relative paths, the names in the log and the check for the hold directory all build on
// this path.
const std::string k_spool_path = "/spool";
const std::string k_spool_name = "spool";
const std::string k_hold_directory(zorvin::k_hold_directory);

// The failure every operation gets while the machine is down.
const MemoryHost::Fault k_machine_down = {0, HostOp::open, {}, EIO, 0};

// A path as an absolute one without "." or ".." in it; a relative path is
// taken from the working directory.
std::string absolute(const std::string& path) {
  std::string whole = path.rfind('/', 0) == 0 ? path : k_spool_path + "/" + path;
  std::vector<std::string> parts;
  // Walks the path one part at a time. With "../other/./a" the whole is "/spool/../other/./a":
  // "spool" is pushed, ".." pops it, "." is dropped, and the result is "/other/a". Doubled slashes
  // give empty parts, which are dropped too.
  for (std::size_t at = 1; at <= whole.size();) {
    std::size_t end = std::min(whole.find('/', at), whole.size());
    std::string part = whole.substr(at, end - at);
    if (part == "..") {
      // A ".." at the top stays at the top, as on a real system: "/../a" is "/a".
      if (!parts.empty()) {
        parts.pop_back();
      }
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    at = end + 1;
  }
  std::string normal;
  for (const std::string& part : parts) {
    normal += "/" + part;
  }
  return normal.empty() ? "/" : normal;
}

// The directory part of an absolute path, and its last name.
std::pair<std::string, std::string> split(const std::string& absolute_path) {
  // "/spool/a" gives "/spool" and "a". For "/a" the slash is at 0, and the directory has to be "/"
  // because the text before the slash is empty.
  std::size_t slash = absolute_path.find_last_of('/');
  return {slash == 0 ? "/" : absolute_path.substr(0, slash), absolute_path.substr(slash + 1)};
}

// An entry name is a single part: one with a slash could otherwise reach outside the directory it
// is looked up in.
bool is_entry_name(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

// Entries as a listing hands them: plain files, then directories, then the
// rest, and in no set order (here: backwards), as on a real host.
std::vector<std::pair<std::string, EntryKind>> listed(const std::map<std::string, EntryKind>& all) {
  // The groups are built in name order and the whole list is then reversed. Files "a" and "b" with
  // a directory "d" come out as "d", "b", "a", so a caller that relies on sorted names fails here.
  std::vector<std::pair<std::string, EntryKind>> entries;
  for (EntryKind group : {EntryKind::file, EntryKind::directory}) {
    for (const auto& [name, kind] : all) {
      if (kind == group) {
        entries.emplace_back(name, kind);
      }
    }
  }
  for (const auto& [name, kind] : all) {
    if (kind != EntryKind::file && kind != EntryKind::directory) {
      entries.emplace_back(name, kind);
    }
  }
  std::reverse(entries.begin(), entries.end());
  return entries;
}

} // namespace

std::string_view op_name(HostOp op) {
  constexpr std::string_view k_names[] = {
      "open",   "read",   "write",          "fstat",          "truncate", "sync",
      "lock",   "close",  "open_directory", "list",           "info",     "access",
      "remove", "rename", "touch",          "sync_directory", "free",     "real_path",
      "watch",  "wait",   "program",        "input",          "user"};
  // The enumerator's value is the index, so the table must have one name for each HostOp, in the
  // enum's order. The names are also data: last_working_operation() looks for "close " at the
  // start of a log line.
  return k_names[static_cast<std::size_t>(op)];
}

MemoryHost::MemoryHost() {
  // The root has to be set up first, since make_subdirectory() derives a child's path from its
  // parent's and then its device from that path.
  m_root = m_directories.emplace_back(std::make_unique<Directory>()).get();
  m_root->path = "/";
  m_root->device = device_for("/");
  m_root->inode = m_next_directory_inode++;
  Directory& spool = make_subdirectory(*m_root, k_spool_name);
  spool.inode = k_spool_inode;
  m_spool = &spool;
}

// Enters the new directory in both the live and the durable names of its parent, so unlike a new
// file it survives a power cut without a flush of the parent. An entry already under that name is
// replaced, so callers check first where that matters.
MemoryHost::Directory& MemoryHost::make_subdirectory(Directory& parent, const std::string& name) {
  Directory* made = m_directories.emplace_back(std::make_unique<Directory>()).get();
  made->path = parent.path == "/" ? "/" + name : parent.path + "/" + name;
  made->device = device_for(made->path);
  made->inode = m_next_directory_inode++;
  // Applies a set_hold_writable(false) that was called before the hold directory existed.
  made->writable = !(made->path == k_spool_path + "/" + k_hold_directory && !m_hold_writable);
  Entry entry{EntryKind::directory, nullptr, made};
  parent.entries[name] = entry;
  parent.durable[name] = entry;
  return *made;
}

// Takes an absolute path as absolute() leaves it and goes down from the root, one name at a time.
// For "/" the loop does not run and the root is the answer. A name that is missing or is no
// directory makes the pointer null, which ends the walk.
const MemoryHost::Directory* MemoryHost::find_directory(const std::string& path) const {
  const Directory* at = m_root;
  for (std::size_t from = 1; at != nullptr && from < path.size();) {
    std::size_t end = std::min(path.find('/', from), path.size());
    auto entry = at->entries.find(path.substr(from, end - from));
    at = entry == at->entries.end() ? nullptr : entry->second.directory;
    from = end + 1;
  }
  return at;
}

MemoryHost::Directory* MemoryHost::find_directory(const std::string& path) {
  // Outside: every directory just below the root is there once a path names it.
  std::string top = path.substr(1, path.find('/', 1) - 1);
  // Only the first level is made: "/other/sub" brings "/other" into being, but "sub" is still
  // missing and the result is null. The const overload makes nothing, so mere queries such as
  // file_at() leave the tree as it was.
  if (!top.empty() && m_root->entries.count(top) == 0) {
    make_subdirectory(*m_root, top);
  }
  return const_cast<Directory*>(std::as_const(*this).find_directory(path));
}

std::vector<std::string> MemoryHost::outside_names(const std::string& directory) const {
  std::vector<std::string> names;
  if (const Directory* found = find_directory(directory)) {
    for (const auto& [name, entry] : found->entries) {
      names.push_back(name);
    }
  }
  return names;
}

// Null covers three cases: no such directory, no such name, and an entry that has no file behind
// it, such as a directory.
const MemoryHost::File* MemoryHost::file_at(const std::string& path) const {
  auto [directory, name] = split(absolute(path));
  const Directory* in = find_directory(directory);
  if (in == nullptr) {
    return nullptr;
  }
  auto it = in->entries.find(name);
  return it == in->entries.end() ? nullptr : it->second.file.get();
}

// Sets up a file as if it had long been on the disk: bytes and name are durable at once. The
// directory must exist already or lie just below the root. A file already under the name is not
// rewritten but replaced by a new one with its own inode; open handles keep the old one.
MemoryHost::File& MemoryHost::put_file(const std::string& path, std::string bytes,
                                       std::int64_t mtime_s) {
  auto [directory, name] = split(absolute(path));
  std::shared_ptr<File> file = new_file(std::move(bytes), mtime_s);
  file->durable = file->bytes;
  Entry entry{EntryKind::file, file, nullptr};
  Directory& in = *find_directory(directory);
  in.entries[name] = entry;
  in.durable[name] = entry;
  return *file;
}

MemoryHost::Directory* MemoryHost::hold_directory() const {
  auto entry = m_spool->entries.find(k_hold_directory);
  return entry == m_spool->entries.end() ? nullptr : entry->second.directory;
}

// The working directory has an id of its own and needs no open handle. Null means the id is
// unknown or belongs to a file, and most callers turn it into EBADF.
MemoryHost::Directory* MemoryHost::directory_of(const HostDirectory& directory) {
  if (directory.id() == HostDirectory::k_here_id) {
    return m_spool;
  }
  auto it = m_handles.find(directory.id());
  return it == m_handles.end() ? nullptr : it->second.directory;
}

const MemoryHost::Handle* MemoryHost::handle_of(int id) const {
  auto it = m_handles.find(id);
  return it == m_handles.end() ? nullptr : &it->second;
}

namespace {

// How the log shows a directory: the working directory as nothing, one in
// it by its name there, one outside by its path.
std::string shown_directory(const std::string& path) {
  if (path == k_spool_path) {
    return {};
  }
  // The slash in the prefix matters: "/spool/x" is shown as "x", while "/spoolers" is not inside
  // the working directory and keeps its full path.
  return path.rfind(k_spool_path + "/", 0) == 0 ? path.substr(k_spool_path.size() + 1) : path;
}

} // namespace

// Resolves a name without counting or logging anything. What is wrong with it goes into the Place
// instead of being returned, so that begin_at() can count the operation and let an injected fault
// come first. The shown text is what the log holds and what a Fault's name is compared with.
MemoryHost::Place MemoryHost::place(const HostDirectory& at, const std::string& name) {
  Place where;
  if (at.id() == HostDirectory::k_paths_id) {
    where.by_path = true;
    where.shown = name;
    std::string whole = absolute(name);
    if (whole == "/") {
      where.error = EINVAL;
      return where;
    }
    auto [directory, last] = split(whole);
    where.directory = find_directory(directory);
    where.name = last;
    if (where.directory == m_root) {
      // Called for its side effect alone. For "/other" the directory part is the root, so without
      // this call the entry "other" would be looked up before anything had made it.
      find_directory(whole); // a directory below the root is there once named
    }
    return where;
  }
  where.directory = directory_of(at);
  where.name = name;
  if (where.directory == nullptr) {
    where.error = EBADF;
    return where;
  }
  // A name in the hold directory is shown with the directory in front, one in the working
  // directory bare. It is set before the name is checked, so a refused name still shows in the
  // log.
  std::string directory = shown_directory(where.directory->path);
  where.shown = directory.empty() ? name : directory + "/" + name;
  if (!is_entry_name(name)) {
    where.error = EINVAL;
  }
  return where;
}

// The pointer leads into the directory's map and is good only until that entry is erased, which is
// why move_file() copies the entry before it erases the name.
MemoryHost::Entry* MemoryHost::entry_at(const Place& where) {
  if (where.directory == nullptr) {
    return nullptr;
  }
  auto it = where.directory->entries.find(where.name);
  return it == where.directory->entries.end() ? nullptr : &it->second;
}

std::shared_ptr<MemoryHost::File> MemoryHost::new_file(std::string bytes, std::int64_t mtime_s) {
  auto file = std::make_shared<File>();
  file->bytes = std::move(bytes);
  file->mtime_s = mtime_s;
  file->ctime_s = mtime_s;
  // A reused inode is given out once and then forgotten, so a test can make just the next new file
  // look like an earlier one. Otherwise the numbers go up and do not repeat.
  file->inode = m_reused_inode ? *m_reused_inode : m_next_inode++;
  m_reused_inode.reset();
  return file;
}

// ---- Test-facing helpers -----------------------------------------------------------

std::uint64_t MemoryHost::inode_of(const std::string& name) const {
  const File* file = file_at(name);
  return file == nullptr ? 0 : file->inode;
}

void MemoryHost::put(const std::string& name, std::string bytes, std::int64_t mtime_s) {
  put_file(name, std::move(bytes), mtime_s);
  // Names are gathered only once a watch is on; what was there before has to be found by listing.
  if (m_watching) {
    m_appeared.push_back(name);
  }
}

void MemoryHost::set_owner(const std::string& name, std::uint32_t owner) {
  m_spool->entries.at(name).file->owner = owner;
}

// The first half of a file seen while it is being written: the name goes on the writing list now,
// and end_writing() puts it on the appeared list when the rest has come.
void MemoryHost::begin_writing(const std::string& name, std::string bytes) {
  put_file(name, std::move(bytes), m_clock_s);
  if (m_watching) {
    m_writing.push_back(name);
  }
}

void MemoryHost::end_writing(const std::string& name, std::string_view rest) {
  append(name, rest);
  if (m_watching) {
    m_appeared.push_back(name);
  }
}

void MemoryHost::make_directory(const std::string& name) {
  // An existing directory is kept with all it holds, so this can be called again freely. An entry
  // of another kind is replaced.
  auto it = m_spool->entries.find(name);
  if (it == m_spool->entries.end() || it->second.kind != EntryKind::directory) {
    make_subdirectory(*m_spool, name);
  }
}

void MemoryHost::put_entry(const std::string& name, EntryKind kind) {
  if (kind == EntryKind::directory) {
    make_directory(name);
    return;
  }
  // Such an entry has a kind but nothing behind it, so exists() is false for it and entry_info()
  // can give only its name and kind.
  Entry entry{kind, nullptr, nullptr};
  m_spool->entries[name] = entry;
  m_spool->durable[name] = entry;
}

void MemoryHost::append(const std::string& name, std::string_view bytes) {
  // The name must be a file in the working directory, as at() throws for a missing one. Only the
  // live bytes grow: a power cut before a sync_file() can take the addition back, unlike that of
  // append_outside().
  File& file = *m_spool->entries.at(name).file;
  file.bytes.append(bytes);
  changed(file);
}

void MemoryHost::link(const std::string& existing, const std::string& name) {
  // Copying the entry shares the File, so both names have one inode and one content, and
  // links_of() counts two.
  Entry entry = m_spool->entries.at(existing);
  m_spool->entries[name] = entry;
  m_spool->durable[name] = entry;
}

bool MemoryHost::exists(const std::string& name) const {
  return file_at(name) != nullptr;
}

std::optional<EntryKind> MemoryHost::entry_kind(const std::string& name) const {
  auto it = m_spool->entries.find(name);
  if (it == m_spool->entries.end()) {
    return std::nullopt;
  }
  return it->second.kind;
}

std::string MemoryHost::bytes(const std::string& name) const {
  const File* file = file_at(name);
  return file == nullptr ? std::string() : file->bytes;
}

std::optional<std::int64_t> MemoryHost::mtime_s(const std::string& name) const {
  const File* file = file_at(name);
  return file == nullptr ? std::nullopt : std::optional(file->mtime_s);
}

std::vector<std::string> MemoryHost::names() const {
  std::vector<std::string> result;
  for (const auto& [name, entry] : m_spool->entries) {
    if (entry.kind == EntryKind::file) {
      result.push_back(name);
    }
  }
  return result;
}

std::vector<std::string> MemoryHost::held_entries(bool notes) const {
  std::vector<std::string> result;
  if (const Directory* hold = hold_directory()) {
    for (const auto& [name, entry] : hold->entries) {
      // A leading dot is what tells the two sorts apart: with notes true only the dotted names are
      // returned, with false only the others.
      if (entry.kind == EntryKind::file && (name.front() == '.') == notes) {
        result.push_back(k_hold_directory + "/" + name);
      }
    }
  }
  return result;
}

void MemoryHost::put_held(const std::string& held_name, std::string bytes, std::int64_t mtime_s) {
  // Needed first, because put_file() makes a missing directory only just below the root and the
  // hold directory is one level further down.
  make_directory(k_hold_directory);
  put_file(k_hold_directory + "/" + held_name, std::move(bytes), mtime_s);
}

std::string MemoryHost::held_bytes(const std::string& held_name) const {
  return bytes(k_hold_directory + "/" + held_name);
}

void MemoryHost::set_hold_writable(bool writable) {
  // Remembered as well as applied, since the hold directory may not be there yet: open_directory()
  // and make_subdirectory() look at this value when it is to be made.
  m_hold_writable = writable;
  if (Directory* hold = hold_directory()) {
    hold->writable = writable;
  }
}

void MemoryHost::set_lock_held_elsewhere(bool held) {
  m_locked_elsewhere.reset();
  if (!held) {
    return;
  }
  const std::string name(k_lock_file);
  if (!exists(name)) {
    put(name, "");
  }
  // The lock is tied to the file and not to its name, as with a real file lock. If the program
  // replaces the lock file, the new one is free.
  m_locked_elsewhere = m_spool->entries.at(name).file;
}

void MemoryHost::put_outside(const std::string& path, std::string bytes) {
  put_file(path, std::move(bytes), m_clock_s);
}

void MemoryHost::append_outside(const std::string& path, std::string_view bytes) {
  File& file = const_cast<File&>(*file_at(path));
  file.bytes.append(bytes);
  file.durable = file.bytes;
  changed(file);
}

std::vector<MemoryHost::Fault> MemoryHost::unfired_faults() const {
  std::vector<Fault> unfired;
  for (std::size_t i = 0; i < m_faults.size(); ++i) {
    // m_fired runs parallel to m_faults. A test should ask before restart(), which clears both. A
    // fault also counts as unfired if an earlier one in the list took every operation it would
    // have matched.
    if (m_fired[i] == 0) {
      unfired.push_back(m_faults[i]);
    }
  }
  return unfired;
}

// Gives the number of the last operation worth cutting at: for open, write, sync, close, close it
// is 3. begin() moves a cut that falls on a close to the next operation, so a cut among the
// closing ones would find nothing to stop.
std::uint64_t MemoryHost::last_working_operation() const {
  std::uint64_t last = m_log.size();
  while (last > 0 && m_log[last - 1].starts_with("close ")) {
    --last;
  }
  return last;
}

// ---- Counting, faults and the machine going down ---------------------------------

int MemoryHost::begin_at(HostOp op, const Place& where) {
  // An injected fault comes before the place's own error, and the operation is counted and logged
  // in both cases.
  if (const Fault* fault = begin(op, where.shown)) {
    return fault->error;
  }
  return where.error;
}

// The gate the counted operations pass before they change anything. In order it refuses all work
// after a cut, counts, cuts, logs, runs the test's action, raises the stop signal and looks for a
// fault. Null means go on. Adding or removing a call to it shifts the numbers that tests use for
// cuts, faults and actions.
const MemoryHost::Fault* MemoryHost::begin(HostOp op, const std::string& name) {
  // Handles closed while the exception unwinds still come through here. They get an error and are
  // neither counted nor logged.
  if (m_down) {
    return &k_machine_down;
  }
  ++m_count;
  // The cut falls before the operation after the given number: with after at 5, five operations
  // have taken effect and the sixth throws without doing anything. If the sixth is a close, after
  // becomes 6 and the seventh is the one to stop.
  if (m_cut && m_count == m_cut->after + 1) {
    if (op == HostOp::close) {
      ++m_cut->after; // never thrown from a close: it may run in a destructor
    } else {
      m_down = true;
      m_cut_was_power = !m_cut->kill;
      m_cut_kind = m_cut->cut;
      if (m_cut->kill) {
        throw Killed{};
      }
      throw PowerCut{};
    }
  }
  m_log.push_back(std::string(op_name(op)) + " " + name);
  if (auto action = m_actions.find(m_count); action != m_actions.end()) {
    // The action is taken out of the map before it runs, since it gets the host itself and may
    // start operations or change the map, which would otherwise run it twice or leave the iterator
    // dangling.
    auto act = std::move(action->second);
    m_actions.erase(action);
    act(*this);
  }
  if (m_stop_at && m_count == m_stop_at->first) {
    m_stop_signal = m_stop_at->second;
  }
  // A fault with a number hits that operation whatever its kind. One with number 0 hits its kind
  // of operation each time it comes, for one shown name or, if the name is empty, for all. The
  // first match in the list wins.
  for (std::size_t i = 0; i < m_faults.size(); ++i) {
    const Fault& fault = m_faults[i];
    bool by_count = fault.at != 0 && fault.at == m_count;
    bool by_name = fault.at == 0 && fault.op == op && (fault.name.empty() || fault.name == name);
    if (by_count || by_name) {
      ++m_fired[i];
      return &fault;
    }
  }
  return nullptr;
}

// Starts the next process on what the last one left. A restart without a cut, or after a kill,
// keeps the live files; only a power cut falls back to the durable state. The operation count runs
// on, so numbers for the next run have to follow from it.
void MemoryHost::restart() {
  m_handles.clear();
  m_faults.clear();
  m_fired.clear();
  m_actions.clear();
  m_stop_at.reset();
  m_stop_signal = 0;
  m_cut.reset();
  // Worked out before m_down is reset, as the two together tell a power cut from a kill.
  bool power = m_down && m_cut_was_power;
  m_down = false;
  if (m_device_numbers == DeviceNumbers::new_at_every_restart ||
      (power && m_device_numbers == DeviceNumbers::new_at_power_cut)) {
    // device_for() gives out the base and the base plus one, so the step must be two. With a base
    // of 10 the devices are 10 and 11, then 12 and 13; a step of one would give the working
    // directory the number "/other" had.
    m_device_base += 2;
    for (const std::unique_ptr<Directory>& directory : m_directories) {
      directory->device = device_for(directory->path);
    }
  }
  // After a kill the pending moves and durable copies stay as they are, so a later power cut can
  // still take back what the dead process never flushed.
  if (!power) {
    return; // the process is gone; the files are as it left them
  }
  // What the disks kept: the entries as of each directory's last flush, and
  // each file's bytes as of its last flush, or what came after as the cut
  // leaves it.
  m_moves.clear();
  std::set<File*> done;
  for (const std::unique_ptr<Directory>& directory : m_directories) {
    // New names that were not flushed vanish here, and names removed without a flush come back.
    directory->entries = directory->durable;
  }
  for (const std::unique_ptr<Directory>& directory : m_directories) {
    for (auto& [name, entry] : directory->entries) {
      // A file with several names is settled once. One with no durable name is not reached, and
      // nothing can open it any more.
      if (entry.file && done.insert(entry.file.get()).second) {
        keep_at_power_cut(*entry.file);
      }
    }
  }
}

void MemoryHost::keep_at_power_cut(File& file) const {
  // The new length reached the disk but the new data did not. Durable "abc" with live "abXYZ"
  // becomes "abc" and two zero bytes; durable "abcdef" with live "ab" becomes "ab".
  if (m_cut_kind == Cut::sizes_first) {
    std::string kept = file.durable.substr(0, std::min(file.durable.size(), file.bytes.size()));
    kept.resize(file.bytes.size(), '\0');
    file.durable = std::move(kept);
  } else if (m_cut_kind == Cut::torn && file.bytes != file.durable) {
    // The length of the part the live and durable bytes share from the start. The range stops at
    // the shorter of the two, so the comparison does not run past the end of either.
    std::size_t common = static_cast<std::size_t>(
        std::mismatch(file.bytes.begin(),
                      file.bytes.begin() + static_cast<std::ptrdiff_t>(
                                               std::min(file.bytes.size(), file.durable.size())),
                      file.durable.begin())
            .first -
        file.bytes.begin());
    // If the live bytes are only a shortened form of the durable ones, there is nothing extra, and
    // the old tail added below undoes the truncation: "abc" over "abcdef" is "abcdef" again.
    std::size_t extra = file.bytes.size() - common;
    // Keeps from none to all of the extra bytes, hence extra + 1. The amount depends only on the
    // operation count and the inode, so a failing test tears the same way each time, while other
    // cut points and files tear differently.
    std::size_t kept =
        common + (extra == 0 ? 0 : (m_count * 2654435761u + file.inode) % (extra + 1));
    std::string torn = file.bytes.substr(0, kept);
    // Old bytes remain past the point the new ones reached. Live "abcd" over durable "abXYZW"
    // shares 2 bytes; if 3 are kept, the file is "abcYZW".
    if (kept < file.durable.size()) {
      torn += file.durable.substr(kept);
    }
    file.durable = std::move(torn);
  }
  // In the remaining case only what was flushed is left. Afterwards both copies agree, so the next
  // run starts from a settled disk.
  file.bytes = file.durable;
}

std::uint64_t MemoryHost::device_for(const std::string& path) const {
  // Paths that begin with "/other" lie on a second device, which lets a test reach the EXDEV
  // branch in move_file().
  return path.rfind("/other", 0) == 0 ? m_device_base + 1 : m_device_base;
}

std::uint64_t MemoryHost::spool_device() const {
  return m_spool->device;
}

// Counts the files on the working directory's device, each once however many names it has. A file
// that is open but has no name left is not counted.
std::uint64_t MemoryHost::used_bytes() const {
  std::set<const File*> counted;
  std::uint64_t used = 0;
  for (const std::unique_ptr<Directory>& directory : m_directories) {
    if (directory->device != spool_device()) {
      continue;
    }
    for (const auto& [name, entry] : directory->entries) {
      if (entry.file && counted.insert(entry.file.get()).second) {
        used += entry.file->bytes.size();
      }
    }
  }
  return used;
}

// Searches all directories for names of this file. A file removed while open has 0 links, as has
// standard input, which never had a name.
std::uint64_t MemoryHost::links_of(const std::shared_ptr<File>& file) const {
  std::uint64_t links = 0;
  for (const std::unique_ptr<Directory>& directory : m_directories) {
    for (const auto& [name, entry] : directory->entries) {
      links += entry.file == file ? 1 : 0;
    }
  }
  return links;
}

FileInfo MemoryHost::info_of(const std::string& name, const File& file,
                             std::uint64_t device) const {
  FileInfo info;
  info.name = name;
  info.kind = EntryKind::file;
  info.mtime_ns = file.mtime_s * 1'000'000'000;
  info.ctime_ns = file.ctime_s * 1'000'000'000;
  info.size = file.bytes.size();
  info.device = device;
  info.inode = file.inode;
  // A file without an owner of its own belongs to whoever the test runs as, so changing m_user
  // changes the owner of all such files. The link count is left for the callers to fill in.
  info.owner = file.owner.value_or(m_user);
  return info;
}

FileInfo MemoryHost::info_of_directory(const std::string& name, const Directory& directory) const {
  FileInfo info;
  info.name = name;
  info.kind = EntryKind::directory;
  info.device = directory.device;
  info.inode = directory.inode;
  // Only the working directory has an owner a test can set; the others belong to root. Size and
  // times stay at their defaults.
  info.owner = &directory == m_spool ? m_directory_owner : 0;
  return info;
}

// ---- Files --------------------------------------------------------------------------

HostResult<HostFile> MemoryHost::open_file(const HostDirectory& at, const std::string& name,
                                           FileOpen mode) {
  Place where = place(at, name);
  if (int error = begin_at(HostOp::open, where)) {
    return {{}, error};
  }
  if (where.directory == nullptr) {
    return {{}, ENOENT};
  }
  const bool must_be_new = mode == FileOpen::create_new || mode == FileOpen::append_new;
  std::shared_ptr<File> file;
  if (Entry* entry = entry_at(where)) {
    // The kind is looked at before must_be_new, so a directory under the name gives its own
    // refusal even to create_new, and not EEXIST.
    if (int refusal = refusal_for(entry->kind)) {
      return {{}, refusal};
    }
    if (must_be_new) {
      return {{}, EEXIST};
    }
    // A file with a second name could be changed behind that name's back, so opening it for
    // writing through a directory is refused. Opening by path, and reading, are allowed.
    if (!where.by_path && mode != FileOpen::read && links_of(entry->file) > 1) {
      return {{}, k_refused_links};
    }
    file = entry->file;
    if (mode == FileOpen::replace) {
      // Empties only the live bytes. The durable ones stay until sync_file(), so a power cut in
      // between can bring the old content back.
      file->bytes.clear();
      changed(*file);
    }
  } else {
    if (mode == FileOpen::read || mode == FileOpen::append) {
      return {{}, ENOENT};
    }
    if (!where.directory->writable) {
      return {{}, EACCES};
    }
    // The clock moves on with each file made, so files created one after another have different
    // times. The name goes only into the live entries: it is lost in a power cut unless the
    // directory is flushed, or the file is with m_names_at_file_flush set.
    file = new_file("", m_clock_s++);
    where.directory->entries[where.name] = Entry{EntryKind::file, file, nullptr};
    m_created.push_back(where.shown);
  }
  int id = m_next_handle++;
  // The handle shares the file itself, so it goes on working after a rename or removal. It keeps
  // the name it was opened under, which is what later log lines and faults see.
  m_handles[id] = Handle{file, nullptr, where.shown, mode, where.directory->device};
  return {HostFile(*this, id), 0};
}

HostResult<const MemoryHost::Handle*> MemoryHost::begin_file(HostOp op, const HostFile& file) {
  const Handle* handle = handle_of(file.id());
  const Fault* fault = begin(op, handle == nullptr ? "" : handle->name);
  if (handle == nullptr || !handle->file) {
    return {nullptr, EBADF};
  }
  // On a fault the handle is returned along with the error, so a caller can still look at its
  // mode.
  return {handle, fault ? fault->error : 0};
}

HostResult<std::size_t> MemoryHost::read_file(const HostFile& file, std::uint64_t offset,
                                              char* buffer, std::size_t size) {
  HostResult<const Handle*> handle = begin_file(HostOp::read, file);
  if (!handle.ok()) {
    return {0, handle.error};
  }
  // A file opened with replace is for writing only.
  if (handle.value->mode == FileOpen::replace) {
    return {0, EBADF};
  }
  const std::string& bytes = handle.value->file->bytes;
  // Reading at or past the end is no error: 0 bytes is how the end shows. Short reads are normal
  // too: offset 4 and size 10 in a file of 6 bytes give 2.
  if (offset >= bytes.size()) {
    return {0, 0};
  }
  std::size_t n = std::min<std::size_t>(size, bytes.size() - offset);
  std::copy_n(bytes.data() + offset, n, buffer);
  return {n, 0};
}

HostResult<std::size_t> MemoryHost::write_file(const HostFile& file, std::uint64_t offset,
                                               std::string_view data) {
  const Handle* handle = handle_of(file.id());
  const Fault* fault = begin(HostOp::write, handle == nullptr ? "" : handle->name);
  // Recorded under the operation's number even if the write then fails, so a test can pick a cut
  // or a partial write by size.
  m_write_sizes[m_count] = data.size();
  if (handle == nullptr || !handle->file || handle->mode == FileOpen::read) {
    return {0, EBADF};
  }
  std::size_t allowed = data.size();
  int error = 0;
  // A fault can let part of the data through: with partial at 3, a write of 10 bytes stores 3 and
  // returns 3 together with the error.
  if (fault) {
    allowed = std::min(data.size(), fault->partial);
    error = fault->error;
  }
  // With a capacity of 100 and 95 bytes used, a write of 10 stores 5 and reports ENOSPC, which
  // then takes the place of a fault's error. The subtraction is guarded because the files may
  // already exceed the capacity.
  if (m_capacity) {
    std::uint64_t used = used_bytes();
    std::uint64_t room = used >= *m_capacity ? 0 : *m_capacity - used;
    if (allowed > room) {
      allowed = static_cast<std::size_t>(room);
      error = ENOSPC;
    }
  }
  std::string& bytes = handle->file->bytes;
  if (handle->mode == FileOpen::append || handle->mode == FileOpen::append_new) {
    offset = bytes.size(); // every write goes to the end
  }
  // A write past the end fills the gap with zero bytes, as on a real file system.
  if (bytes.size() < offset) {
    bytes.resize(offset, '\0');
  }
  // Overwrites what is there and grows the file by the rest: "XYZ" at offset 4 of "abcdef"
  // replaces 2 bytes and gives "abcdXYZ".
  bytes.replace(offset, std::min<std::uint64_t>(allowed, bytes.size() - offset), data.data(),
                allowed);
  changed(*handle->file);
  return {allowed, error};
}

HostResult<FileInfo> MemoryHost::file_info(const HostFile& file) {
  HostResult<const Handle*> handle = begin_file(HostOp::fstat, file);
  if (!handle.ok()) {
    return {{}, handle.error};
  }
  FileInfo info = info_of({}, *handle.value->file, handle.value->device);
  info.links = links_of(handle.value->file);
  return {info, 0};
}

HostStatus MemoryHost::truncate_file(const HostFile& file, std::uint64_t size) {
  HostResult<const Handle*> handle = begin_file(HostOp::truncate, file);
  // Checked before the fault, so truncating a file opened for reading gives EBADF even where a
  // fault was set.
  if (handle.value != nullptr && handle.value->mode == FileOpen::read) {
    return {EBADF};
  }
  if (!handle.ok()) {
    return {handle.error};
  }
  std::string& bytes = handle.value->file->bytes;
  // Can only shorten: size 10 leaves a file of 4 bytes at 4.
  bytes.resize(std::min<std::uint64_t>(size, bytes.size()));
  changed(*handle.value->file);
  return {};
}

HostStatus MemoryHost::sync_file(const HostFile& file) {
  HostResult<const Handle*> handle = begin_file(HostOp::sync, file);
  if (!handle.ok()) {
    return {handle.error};
  }
  handle.value->file->durable = handle.value->file->bytes;
  // Without this setting a flushed file can still lose its name in a power cut until its directory
  // is flushed. With it, the names the file has now become durable too, but an old name is not
  // dropped.
  if (m_names_at_file_flush) {
    for (const std::unique_ptr<Directory>& directory : m_directories) {
      for (const auto& [name, entry] : directory->entries) {
        if (entry.file == handle.value->file) {
          directory->durable[name] = entry;
        }
      }
    }
  }
  return {};
}

HostStatus MemoryHost::lock(const HostHandle& handle, LockMode mode) {
  const Handle* held = handle_of(handle.id());
  // The working directory can be locked without a handle. Locks are not tracked between handles of
  // this host; only the file set by set_lock_held_elsewhere() refuses one, and only to shared_now.
  const bool here = handle.id() == HostDirectory::k_here_id;
  const Fault* fault = begin(HostOp::lock, held == nullptr ? "" : held->name);
  if (held == nullptr && !here) {
    return {EBADF};
  }
  if (fault) {
    return {fault->error};
  }
  // The double never waits: an exclusive lock is had at once.
  if (mode == LockMode::shared_now && held != nullptr && held->file &&
      held->file == m_locked_elsewhere) {
    return {EWOULDBLOCK};
  }
  return {};
}

// begin() does not throw a cut for a close, so destructors can call this. After a cut the close
// reports EIO, yet the handle is still released.
HostStatus MemoryHost::close_handle(int id) {
  const Handle* handle = handle_of(id);
  const Fault* fault = begin(HostOp::close, handle == nullptr ? "" : handle->name);
  if (handle == nullptr) {
    return {EBADF};
  }
  m_handles.erase(id); // released even when the close reports an error
  return {fault ? fault->error : 0};
}

// ---- Directories -----------------------------------------------------------------------

HostResult<HostDirectory> MemoryHost::open_directory(const HostDirectory& at,
                                                     const std::string& name, DirectoryOpen mode) {
  Place where = place(at, name);
  if (int error = begin_at(HostOp::open_directory, where)) {
    return {{}, error};
  }
  if (where.directory == nullptr) {
    return {{}, ENOENT};
  }
  Directory* opened = nullptr;
  if (Entry* entry = entry_at(where)) {
    if (entry->kind != EntryKind::directory) {
      return {{}, entry->kind == EntryKind::file ? k_refused_file : refusal_for(entry->kind)};
    }
    opened = entry->directory;
  } else if (mode != DirectoryOpen::create) {
    return {{}, ENOENT};
  } else if (!where.directory->writable ||
             (where.directory == m_spool && where.name == k_hold_directory && !m_hold_writable)) {
    // An unwritable hold directory can also not be made, so set_hold_writable(false) has its
    // effect whether or not the directory is there.
    return {{}, EACCES};
  } else {
    opened = &make_subdirectory(*where.directory, where.name);
    m_created.push_back(where.shown);
  }
  int id = m_next_handle++;
  Handle handle;
  handle.name = where.by_path ? where.shown : shown_directory(opened->path);
  handle.directory = opened;
  m_handles[id] = handle;
  return {HostDirectory(*this, id), 0};
}

HostStatus MemoryHost::list_directory(const HostDirectory& directory, const EachEntry& each) {
  Directory* listed_one = directory_of(directory);
  if (const Fault* fault =
          begin(HostOp::list, listed_one == nullptr ? "" : shown_directory(listed_one->path))) {
    return {fault->error};
  }
  if (listed_one == nullptr) {
    // The id for plain paths stands for no directory, so there is nothing to list: a wrong
    // argument rather than a bad handle.
    return {directory.id() == HostDirectory::k_paths_id ? EINVAL : EBADF};
  }
  // A copy: each may be the caller's way to change the directory.
  std::map<std::string, EntryKind> all;
  for (const auto& [name, entry] : listed_one->entries) {
    all[name] = entry.kind;
  }
  for (const auto& [name, kind] : listed(all)) {
    each(name, kind);
  }
  return {};
}

HostResult<FileInfo> MemoryHost::entry_info(const HostDirectory& at, const std::string& name) {
  Place where = place(at, name);
  if (int error = begin_at(HostOp::info, where)) {
    return {{}, error};
  }
  Entry* entry = entry_at(where);
  if (entry == nullptr) {
    return {{}, ENOENT};
  }
  if (entry->file) {
    FileInfo info =
        info_of(where.by_path ? name : where.name, *entry->file, where.directory->device);
    info.links = links_of(entry->file);
    return {info, 0};
  }
  if (entry->directory) {
    return {info_of_directory(where.by_path ? name : where.name, *entry->directory), 0};
  }
  // Entries that are neither file nor directory have nothing more to tell than their name and
  // kind.
  FileInfo info;
  info.name = where.name;
  info.kind = entry->kind;
  return {info, 0};
}

HostStatus MemoryHost::check_access(const HostDirectory& at, const std::string& name,
                                    Access access) {
  // The directory itself is asked about here. place() would refuse "." because it is no entry
  // name.
  if (name == ".") {
    Directory* itself = directory_of(at);
    if (const Fault* fault = begin(HostOp::access, ".")) {
      return {fault->error};
    }
    if (itself == nullptr) {
      return {EBADF};
    }
    return {access == Access::write && !itself->writable ? EACCES : 0};
  }
  Place where = place(at, name);
  if (int error = begin_at(HostOp::access, where)) {
    return {error};
  }
  Entry* entry = entry_at(where);
  if (entry == nullptr) {
    return {ENOENT};
  }
  // Only directories can be unwritable; a file that exists passes each check.
  return {access == Access::write && entry->directory && !entry->directory->writable ? EACCES : 0};
}

HostResult<MemoryHost::Entry*> MemoryHost::plain_file_at(HostOp op, const Place& where) {
  if (int error = begin_at(op, where)) {
    return {nullptr, error};
  }
  Entry* entry = entry_at(where);
  if (entry == nullptr) {
    return {nullptr, ENOENT};
  }
  // The entry is returned even when its kind is refused. Callers that take any kind rely on this:
  // a null entry means there is nothing to act on, an entry with an error means something other
  // than a plain file.
  return {entry, refusal_for(entry->kind)};
}

HostStatus MemoryHost::remove_file(const HostDirectory& at, const std::string& name) {
  return remove_at(at, name, false);
}

HostStatus MemoryHost::remove_entry(const HostDirectory& at, const std::string& name) {
  return remove_at(at, name, true);
}

HostStatus MemoryHost::remove_at(const HostDirectory& at, const std::string& name, bool any_kind) {
  Place where = place(at, name);
  HostResult<Entry*> entry = plain_file_at(HostOp::remove, where);
  // As unlinkat without AT_REMOVEDIR, a removal of any kind takes any entry
  // but a directory, a link itself and never what it names.
  const bool taken =
      entry.ok() || (any_kind && entry.value != nullptr && entry.error != k_refused_directory);
  if (!taken) {
    return {entry.error};
  }
  // The directory's permission decides, as on Linux. Only the live name is erased: the file lives
  // on through open handles and other names, and the durable name brings it back after a power cut
  // if the directory was not flushed.
  if (!where.directory->writable) {
    return {EACCES};
  }
  where.directory->entries.erase(where.name);
  return {};
}

HostStatus MemoryHost::touch_file(const HostDirectory& at, const std::string& name) {
  HostResult<Entry*> entry = plain_file_at(HostOp::touch, place(at, name));
  if (!entry.ok()) {
    return {entry.error};
  }
  // A file's times are its owner's to set (and root's).
  if (m_user != 0 && entry.value->file->owner.value_or(m_user) != m_user) {
    return {EPERM};
  }
  changed(*entry.value->file);
  return {};
}

HostStatus MemoryHost::rename_file(const HostDirectory& from, const std::string& name,
                                   const HostDirectory& to, const std::string& new_name) {
  return move_file(from, name, to, new_name, false);
}

HostStatus MemoryHost::replace_file(const HostDirectory& from, const std::string& name,
                                    const HostDirectory& to, const std::string& new_name) {
  return move_file(from, name, to, new_name, true);
}

HostStatus MemoryHost::rename_entry(const HostDirectory& from, const std::string& name,
                                    const HostDirectory& to, const std::string& new_name) {
  return move_file(from, name, to, new_name, false, true);
}

HostStatus MemoryHost::move_file(const HostDirectory& from, const std::string& name,
                                 const HostDirectory& to, const std::string& new_name, bool replace,
                                 bool any_kind) {
  // Both ends are resolved, but the move counts as one operation under the source's name, so a
  // fault has to name the source. A bad target shows only after the source has been checked.
  Place source = place(from, name);
  Place target = place(to, new_name);
  HostResult<Entry*> found = plain_file_at(HostOp::rename, source);
  // A refusal names an entry there, which a move of any kind takes as it is.
  if (!found.ok() && !(any_kind && found.value != nullptr)) {
    return {found.error};
  }
  Entry* entry = found.value;
  if (target.error != 0) {
    return {target.error};
  }
  if (target.directory == nullptr) {
    return {ENOENT};
  }
  if (!source.directory->writable || !target.directory->writable) {
    return {EACCES};
  }
  // Without replace any entry at the target stops the move; with it, only a directory does.
  if (Entry* taken = entry_at(target);
      taken != nullptr && (!replace || taken->kind == EntryKind::directory)) {
    return {replace ? EISDIR : EEXIST};
  }
  if (source.directory->device != target.directory->device) {
    return {EXDEV};
  }
  // A copy, since the pointer leads into the map entry that is erased below.
  Entry moved = *entry;
  if (moved.file) {
    moved.file->ctime_s = m_clock_s++; // a rename changes the file's ctime, as on Linux
  }
  if (moved.directory != nullptr) {
    // A directory moved keeps what it holds (its own subdirectories keep
    // the paths they had: nothing here moves a directory that holds one).
    const std::string& parent = target.directory->path;
    moved.directory->path = (parent == "/" ? "" : parent) + "/" + target.name;
  }
  source.directory->entries.erase(source.name);
  target.directory->entries[target.name] = moved;
  m_created.push_back(target.shown);
  // A move between directories is noted so that sync_directory() can make both halves durable
  // together. Within one directory a single flush covers both names, so no note is needed.
  if (source.directory != target.directory && moved.file) {
    m_moves.push_back({source.directory, source.name, target.directory, target.name, moved.file});
  }
  if (m_watching && target.directory == m_spool) {
    m_appeared.push_back(target.name);
  }
  return {};
}

HostStatus MemoryHost::sync_directory(const HostDirectory& directory) {
  Directory* synced = directory_of(directory);
  if (const Fault* fault =
          begin(HostOp::sync_directory, synced == nullptr ? "" : shown_directory(synced->path))) {
    return {fault->error};
  }
  if (synced == nullptr) {
    return {directory.id() == HostDirectory::k_paths_id ? EINVAL : EBADF};
  }
  synced->durable = synced->entries;
  // With this set the halves are separate, so a power cut between the two flushes can leave the
  // file under both names, or under none if the source was flushed first.
  if (m_rename_halves) {
    // Each half of a move was made durable with its own directory, above.
    std::erase_if(m_moves,
                  [&](const Move& move) { return move.to == synced || move.from == synced; });
    return {};
  }
  // A move is one change of both its directories: durable in both at once.
  for (auto move = m_moves.begin(); move != m_moves.end();) {
    // The target was flushed, so the new name is durable and the old one must go. It goes only if
    // it still stands for the moved file, as another file may have been flushed under that name
    // since.
    if (move->to == synced) {
      auto old = move->from->durable.find(move->name);
      if (old != move->from->durable.end() && old->second.file == move->file) {
        move->from->durable.erase(old);
      }
    } else if (move->from == synced) {
      // The source was flushed, so its old name is gone from the disk. Without the new name in the
      // target's durable entries, a power cut now would lose the file.
      move->to->durable[move->new_name] = Entry{EntryKind::file, move->file, nullptr};
    } else {
      ++move;
      continue;
    }
    // erase() returns the next move, so this branch must not step on as well; the loop advances by
    // hand only for moves that stay.
    move = m_moves.erase(move);
  }
  return {};
}

// Not passed through begin(), so it takes no operation number and no fault can hit it.
HostResult<FileInfo> MemoryHost::directory_info(const HostDirectory& directory) {
  Directory* asked = directory_of(directory);
  if (asked == nullptr) {
    return {{}, EBADF};
  }
  if (asked == m_spool && m_gone) {
    return {{}, ENOENT};
  }
  return {info_of_directory(".", *asked), 0};
}

HostResult<std::uint64_t> MemoryHost::free_space(const HostDirectory&) {
  if (const Fault* fault = begin(HostOp::free, "")) {
    return {0, fault->error};
  }
  // Without a set capacity the disk claims 100'000'000 bytes, but write_file() then enforces no
  // limit. The result stops at 0, as the unsigned difference would wrap to a huge number.
  std::uint64_t capacity = m_capacity.value_or(100'000'000);
  std::uint64_t used = used_bytes();
  return {used >= capacity ? 0 : capacity - used, 0};
}

HostResult<std::string> MemoryHost::real_path(const std::string& path) {
  if (const Fault* fault = begin(HostOp::real_path, path)) {
    return {{}, fault->error};
  }
  std::string whole = absolute(path);
  Place where = place(k_paths, path);
  // The root is let through by itself, because place() gives it no directory to look in. Any other
  // path must name an entry; no links are followed.
  if (whole != "/" && entry_at(where) == nullptr) {
    return {{}, ENOENT};
  }
  return {whole, 0};
}

HostStatus MemoryHost::enter_directory(const std::string& path) {
  // Only noted for the test to look at: relative names are still taken from k_spool_path. The path
  // is noted even when the call fails.
  m_entered = path;
  return {path.rfind("/missing", 0) == 0 ? ENOENT : 0};
}

HostStatus MemoryHost::watch_directory(const HostDirectory& directory) {
  Directory* watched = directory_of(directory);
  if (const Fault* fault =
          begin(HostOp::watch, watched == nullptr ? "" : shown_directory(watched->path))) {
    return {fault->error};
  }
  m_watching = true;
  return {};
}

HostResult<Host::Appeared> MemoryHost::wait_for_entries(std::int64_t timeout_ns) {
  Appeared appeared;
  if (const Fault* fault = begin(HostOp::wait, "")) {
    return {appeared, fault->error};
  }
  // Reached only without a fault, so a failed wait leaves the gathered names for the next one.
  appeared.gone = m_gone;
  appeared.names = std::move(m_appeared);
  // A moved-from vector may hold anything, so it is emptied explicitly; otherwise names could be
  // reported twice.
  m_appeared.clear();
  appeared.writing = std::move(m_writing);
  m_writing.clear();
  // Nothing blocks here; an idle wait moves the clock instead. A timeout of 2.5 seconds adds 2,
  // and one of 0.3 seconds adds 1, so a loop that waits for a time to come does get there.
  if (appeared.names.empty() && appeared.writing.empty() && !m_gone && m_stop_signal == 0) {
    m_clock_s += std::max<std::int64_t>(1, timeout_ns / 1'000'000'000);
  }
  return {std::move(appeared), 0};
}

// ---- The process ---------------------------------------------------------------------

HostResult<HostFile> MemoryHost::open_standard_input() {
  if (const Fault* fault = begin(HostOp::input, "")) {
    return {{}, fault->error};
  }
  int id = m_next_handle++;
  // The file is in no directory, so it uses no space and has no links. Each opening gets a fresh
  // copy of the input.
  m_handles[id] = Handle{new_file(m_input, m_clock_s), nullptr, "(standard input)", FileOpen::read,
                         spool_device()};
  return {HostFile(*this, id), 0};
}

std::optional<std::string> MemoryHost::environment(const std::string& name) {
  auto it = m_environment.find(name);
  if (it == m_environment.end()) {
    return std::nullopt;
  }
  return it->second;
}

std::optional<std::string> MemoryHost::user_name(std::uint32_t id) {
  // A fault looks the same as an unknown user, since the result has no room for an error.
  if (begin(HostOp::user, std::to_string(id)) != nullptr) {
    return std::nullopt;
  }
  auto it = m_user_names.find(id);
  if (it == m_user_names.end()) {
    return std::nullopt;
  }
  return it->second;
}

HostStatus MemoryHost::run_program(const std::string& program,
                                   const std::vector<std::string>& arguments) {
  if (const Fault* fault = begin(HostOp::program, program)) {
    return {fault->error};
  }
  // Without a handler set by the test, the program is one that does not exist.
  return {on_program ? on_program(*this, program, arguments) : ENOENT};
}

bool MemoryHost::log(LogLevel level, std::string_view text) {
  // False tells the caller the line was not taken; nothing is kept of it in m_mail_log.
  if (!m_log_socket) {
    return false;
  }
  // Indexed by the level's value, so the order must be that of LogLevel.
  constexpr std::string_view k_levels[] = {"error", "warning", "notice", "info", "debug"};
  m_mail_log.push_back(std::string(k_levels[static_cast<int>(level)]) + ": " + std::string(text));
  return true;
}

bool MemoryHost::log_lines(const std::vector<LogLine>& lines) {
  // Batches are counted even when refused or empty. The first refused line ends the batch, and an
  // empty one succeeds even without a socket.
  ++m_log_batches;
  for (const LogLine& line : lines) {
    if (!log(line.level, line.text)) {
      return false;
    }
  }
  return true;
}

} // namespace zorvin::testing
