// Entries that are not the program's own plain files, under every name a run
// uses, met by the real program: a symbolic link to a file outside the working
// directory, a dangling link, a FIFO, a directory, a socket, a device and a
// second hard link (to a file outside, or to MAIL.IN). A run never opens
// through such an entry, never waits on it, never writes through it and never
// takes a request from it; where the run must open the name, it ends with
// failure 75 naming the file and saying what it is, and the entry, the file it
// names and the queue stay as they were.
//
// Every case starts from the same spool: a list request W_SERV01.IN (the
// oldest), a multi-send request D_SERV02.IN, ZORVIN.TXT and MAIL.IN; the
// entry takes one name, in one spelling, in place of any plain file of it.
#include "base/text_ops.h"
#include "queue_checks.h"
#include "real_runs.h"

#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <cstring>
#include <filesystem>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

namespace zorvin::reliability {

using namespace zorvin::testing;
namespace {

namespace fs = std::filesystem;

// No run may wait on an entry: a run that takes longer than this is stuck.
constexpr int k_timeout_seconds = 20;

constexpr std::int64_t k_list_request_mtime = 1'700'000'000;
constexpr std::int64_t k_multisend_mtime = 1'700'000'100;
const std::string k_list_request_name = "W_SERV01.IN";
const std::string k_multisend_name = "D_SERV02.IN";
const std::string k_list_request =
    crlf({"SP PAXTEL <ABC123", "Meeting notes", "First line", "Second line"});
const std::string k_multisend =
    crlf({"SP ZORVIN <DEF456", "Budget", "E", "A GHI789", "C JKL012", "-----", "Room 4."});
const std::string k_list = crlf({"E,Staff list", "M10001", "M10002 Smith", "M10003@example.org"});
const std::string k_old_queue = crlf({"SP OLD001", "An earlier message", "/EX"});
const std::string k_foreign = crlf({"Not a file of the program's"});
const std::array<std::string, 3> k_work_files = {"DESTINO.2SA", "MENSAJE.2SA", "ANEXO.2SA"};

enum class Kind {
  link_outside,    // a symbolic link to a file outside the directory
  dangling_link,   // a symbolic link to a name outside that nothing has
  fifo,            // a FIFO (the test holds it open for reading)
  directory,       // an empty directory
  socket,          // a bound Unix socket
  device,          // a character device (as /dev/null)
  hard_link,       // a second name of the file outside the directory
  hard_link_queue, // a second name of MAIL.IN
};

constexpr Kind k_kinds[] = {Kind::link_outside, Kind::dangling_link,  Kind::fifo,
                            Kind::directory,    Kind::socket,         Kind::device,
                            Kind::hard_link,    Kind::hard_link_queue};

std::string kind_name(Kind kind) {
  switch (kind) {
  case Kind::link_outside:
    return "link";
  case Kind::dangling_link:
    return "dangling_link";
  case Kind::fifo:
    return "fifo";
  case Kind::directory:
    return "directory";
  case Kind::socket:
    return "socket";
  case Kind::device:
    return "device";
  case Kind::hard_link:
    return "hard_link";
  case Kind::hard_link_queue:
    return "hard_link_to_queue";
  }
  return "?";
}

// What the failure line says of the entry.
std::string said_of(Kind kind) {
  switch (kind) {
  case Kind::link_outside:
  case Kind::dangling_link:
    return "is a symbolic link";
  case Kind::fifo:
    return "is a FIFO";
  case Kind::directory:
    return "is a directory";
  case Kind::socket:
    return "is a socket";
  case Kind::device:
    return "is a device";
  case Kind::hard_link:
  case Kind::hard_link_queue:
    return "has more than one link";
  }
  return "?";
}

enum class Outcome {
  start_up_fails, // 255: start-up cannot clear the work file, and neither can the clean-up
  listing_fails,  // 1: the listing or the candidate list cannot be made
  request_fails,  // 1: the list request fails and goes behind the other
  list_served,    // 0: the list request is served, and the entry stays
  not_a_request,  // 0: the list request is served, and the entry is never a request
  lock_refused,   // 1: the run never starts, and nothing at all is touched
};

struct EntryCase {
  std::string dos_name; // the name the run uses
  std::string spelling; // the entry's host name
  Kind kind;
  Outcome outcome;
  std::string failing; // the file the failure line names
  std::string note;    // the line that follows it, if any
};

[[maybe_unused]] void PrintTo(const EntryCase& c, std::ostream* out) {
  *out << c.spelling << " " << kind_name(c.kind);
}

std::string lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return text;
}

// Every name a run uses, in its upper-case and its lower-case spelling where
// it has a DOS name, against every kind of entry.
std::vector<EntryCase> entry_cases() {
  std::vector<EntryCase> cases;
  auto add = [&](const std::string& name, Kind kind, Outcome outcome, std::string failing = {},
                 std::string note = {}) {
    std::vector<std::string> spellings = {name};
    if (name[0] != '.') {
      spellings.push_back(lower(name));
    }
    for (const std::string& spelling : spellings) {
      cases.push_back({name, spelling, kind, outcome, failing.empty() ? name : failing, note});
    }
  };
  const std::string waits = "zorvin: " + k_list_request_name + " waits until ZORVIN.TXT is mended";
  for (Kind kind : k_kinds) {
    for (const std::string& work_file : k_work_files) {
      add(work_file, kind, Outcome::start_up_fails);
    }
    add("CX2SA.DIR", kind, Outcome::listing_fails);
    add("CX2SA.DDR", kind, Outcome::listing_fails);
    add(".zorvin.lock", kind, Outcome::lock_refused);
    switch (kind) {
    case Kind::hard_link:
      add("MAIL.IN", kind, Outcome::request_fails);
      // The list is only read: a second name does not matter.
      add("ZORVIN.TXT", kind, Outcome::list_served);
      // A plain file under a request's name is a request: not a case here.
      break;
    case Kind::hard_link_queue:
      // MAIL.IN itself has two names now.
      add("ZORVIN.TXT", kind, Outcome::request_fails, "MAIL.IN");
      add(k_multisend_name, kind, Outcome::request_fails, "MAIL.IN");
      break;
    default:
      add("MAIL.IN", kind, Outcome::request_fails);
      add("ZORVIN.TXT", kind, Outcome::request_fails, {}, waits);
      add(k_multisend_name, kind, Outcome::not_a_request);
      // Every *.DDR file goes when the list request is served: not this entry.
      add("NOTES.DDR", kind, Outcome::list_served);
      break;
    }
  }
  return cases;
}

std::string case_name(const ::testing::TestParamInfo<EntryCase>& info) {
  std::string name = info.param.spelling;
  for (char& c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c))) {
      c = '_';
    }
  }
  return name + "_" + kind_name(info.param.kind);
}

// The bytes of the file outside that the entry names: what a run would find
// under the name if it followed the entry.
std::string outside_bytes(const std::string& dos_name) {
  if (dos_name == "MAIL.IN") {
    return k_old_queue;
  }
  if (dos_name == "ZORVIN.TXT") {
    return k_list;
  }
  return dos_name == k_multisend_name ? k_multisend : k_foreign;
}

void fill_spool(const ScratchDir& dir) {
  write_file(dir.file(k_list_request_name), k_list_request);
  write_file(dir.file(k_multisend_name), k_multisend);
  write_file(dir.file("ZORVIN.TXT"), k_list);
  write_file(dir.file("MAIL.IN"), k_old_queue);
  set_mtime(dir.file(k_list_request_name), k_list_request_mtime);
  set_mtime(dir.file(k_multisend_name), k_multisend_mtime);
}

// MAIL.IN after the list request of the spool is served.
const std::string& served_queue() {
  static const std::string queue = [] {
    ScratchDir dir;
    fill_spool(dir);
    ProgramRun run = run_program(dir.path(), RunOptions{.timeout_seconds = k_timeout_seconds});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_FALSE(read_file(dir.file(k_list_request_name))) << "the list request is not served";
    return read_file(dir.file("MAIL.IN")).value_or("");
  }();
  return queue;
}

// Makes the entry: 0, or the errno value that stopped it.
int make_entry(Kind kind, const std::string& path, const ScratchDir& dir,
               const ScratchDir& outside) {
  int result = 0;
  switch (kind) {
  case Kind::link_outside:
    result = ::symlink(outside.file("TARGET.TXT").c_str(), path.c_str());
    break;
  case Kind::dangling_link:
    result = ::symlink(outside.file("MISSING.TXT").c_str(), path.c_str());
    break;
  case Kind::fifo:
    result = ::mkfifo(path.c_str(), 0666);
    break;
  case Kind::directory:
    result = ::mkdir(path.c_str(), 0755);
    break;
  case Kind::socket: {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) {
      return ENAMETOOLONG;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    result = fd < 0 ? -1 : ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    int error = errno;
    if (fd >= 0) {
      ::close(fd);
    }
    return result == 0 ? 0 : error;
  }
  case Kind::device:
    result = ::mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 3));
    break;
  case Kind::hard_link:
    result = ::link(outside.file("TARGET.TXT").c_str(), path.c_str());
    break;
  case Kind::hard_link_queue:
    result = ::link(dir.file("MAIL.IN").c_str(), path.c_str());
    break;
  }
  return result == 0 ? 0 : errno;
}

// Whether a machine may lack this kind of entry: devices need the right to
// make them, a link to the file outside needs one file system, a socket a
// short enough path.
bool may_be_missing(Kind kind) {
  return kind == Kind::device || kind == Kind::hard_link || kind == Kind::socket;
}

// The host names in the directory that stand for this DOS name.
std::set<std::string> spellings_of(const std::string& directory, const std::string& dos_name) {
  std::set<std::string> names;
  for (const auto& [name, state] : snapshot(directory)) {
    if (upper_case(name) == upper_case(dos_name)) {
      names.insert(name);
    }
  }
  return names;
}

class EntryKinds : public ::testing::TestWithParam<EntryCase> {
protected:
  void TearDown() override {
    if (m_reader >= 0) {
      ::close(m_reader);
    }
  }

  // What is left of a request: its bytes and modification time, or nothing.
  std::optional<std::pair<std::string, std::int64_t>> request(const std::string& name) const {
    std::optional<EntryState> state = entry_state(m_dir.file(name));
    if (!state || !S_ISREG(state->mode)) {
      return std::nullopt;
    }
    return std::make_pair(state->content, state->mtime_ns);
  }

  ScratchDir m_dir;
  ScratchDir m_outside;
  int m_reader = -1; // the test's end of a FIFO entry
};

TEST_P(EntryKinds, TheRunLeavesTheEntryAloneAndEndsAsItsNameSays) {
  const EntryCase& c = GetParam();
  const std::string& expected_queue = served_queue();
  fill_spool(m_dir);
  write_file(m_outside.file("TARGET.TXT"), outside_bytes(c.dos_name));
  if (c.dos_name == "MAIL.IN" || c.dos_name == "ZORVIN.TXT" || c.dos_name == k_multisend_name) {
    ASSERT_EQ(::unlink(m_dir.file(c.dos_name).c_str()), 0);
  }
  const std::string entry = m_dir.file(c.spelling);
  if (int error = make_entry(c.kind, entry, m_dir, m_outside); error != 0) {
    if (may_be_missing(c.kind)) {
      GTEST_SKIP() << "cannot make a " << kind_name(c.kind) << " here: " << std::strerror(error);
    }
    FAIL() << "cannot make the entry: " << std::strerror(error);
  }
  if (c.kind == Kind::fifo) {
    // With a reader there, an open for writing would not fail: only the
    // program's own refusal keeps bytes out of the FIFO.
    m_reader = ::open(entry.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(m_reader, 0) << std::strerror(errno);
  }
  const std::optional<EntryState> entry_before = entry_state(entry);
  const auto outside_before = snapshot(m_outside.path());
  const auto directory_before = snapshot(m_dir.path());
  const auto multisend_before = request(k_multisend_name);
  const auto list_request_before = request(k_list_request_name);

  ProgramRun run = run_program(m_dir.path(), RunOptions{.timeout_seconds = k_timeout_seconds});

  ASSERT_FALSE(run.timed_out) << "the run did not end within " << k_timeout_seconds << " s";
  EXPECT_EQ(status_problem(run.status, run.out, run.err), "") << run.out << run.err;
  const std::string failure = "Path/File access error (75): " + c.failing + ": " + said_of(c.kind) +
                              in_directory(m_dir.path());
  switch (c.outcome) {
  case Outcome::start_up_fails:
    EXPECT_EQ(run.status, 255);
    EXPECT_EQ(run.err, "zorvin: " + failure + "\nzorvin: cannot clean up: " + failure + "\n");
    break;
  case Outcome::listing_fails:
  case Outcome::request_fails:
  case Outcome::lock_refused:
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "zorvin: " + failure + "\n" + (c.note.empty() ? "" : c.note + "\n"));
    break;
  case Outcome::list_served:
  case Outcome::not_a_request:
    EXPECT_EQ(run.status, 0) << run.err;
    break;
  }

  // The entry, and whatever it names, as they were; nothing else took the name.
  EXPECT_EQ(entry_state(entry), entry_before) << "the entry was changed";
  if (c.kind == Kind::directory) {
    EXPECT_TRUE(fs::is_empty(entry)) << "something was made in the directory entry";
  }
  if (m_reader >= 0) {
    char byte = 0;
    EXPECT_LE(::read(m_reader, &byte, 1), 0) << "bytes were written into the FIFO";
  }
  EXPECT_EQ(snapshot(m_outside.path()), outside_before) << "a file outside the directory changed";
  EXPECT_EQ(spellings_of(m_dir.path(), c.dos_name), std::set<std::string>{c.spelling});
  EXPECT_FALSE(record_left_open(read_file(m_dir.file(".zorvin.journal"))))
      << "the journal is left open";

  // The queue and the requests as the outcome says.
  if (c.outcome == Outcome::lock_refused) {
    EXPECT_TRUE(snapshot(m_dir.path()) == directory_before) << "the directory was touched";
    return;
  }
  if (c.dos_name != "MAIL.IN") {
    const bool served = c.outcome == Outcome::list_served || c.outcome == Outcome::not_a_request;
    EXPECT_EQ(read_file(m_dir.file("MAIL.IN")), served ? expected_queue : k_old_queue);
  }
  EXPECT_EQ(request(k_multisend_name), multisend_before) << "the multi-send request was touched";
  switch (c.outcome) {
  case Outcome::start_up_fails:
  case Outcome::listing_fails:
    EXPECT_EQ(request(k_list_request_name), list_request_before) << "the list request was touched";
    break;
  case Outcome::request_fails: {
    // The same bytes, behind the other request now.
    auto after = request(k_list_request_name);
    ASSERT_TRUE(after) << "the failed list request is gone";
    EXPECT_EQ(after->first, k_list_request);
    EXPECT_GT(after->second, k_multisend_mtime * 1'000'000'000) << "it did not go behind";
    break;
  }
  case Outcome::list_served:
  case Outcome::not_a_request:
    EXPECT_FALSE(request(k_list_request_name)) << "the list request is not served";
    break;
  case Outcome::lock_refused:
    break;
  }
  if (c.outcome == Outcome::not_a_request) {
    // Only the entry is left under a request's name: the next run has nothing to do.
    ProgramRun next = run_program(m_dir.path(), RunOptions{.timeout_seconds = k_timeout_seconds});
    ASSERT_FALSE(next.timed_out);
    EXPECT_EQ(next.status, 0) << next.err;
    EXPECT_EQ(next.err, "");
    EXPECT_EQ(read_file(m_dir.file("MAIL.IN")), expected_queue)
        << "the entry was taken as a request";
    EXPECT_EQ(entry_state(entry), entry_before) << "the entry was changed";
    EXPECT_EQ(snapshot(m_outside.path()), outside_before);
  }
}

INSTANTIATE_TEST_SUITE_P(Names, EntryKinds, ::testing::ValuesIn(entry_cases()), case_name);

// A request that can never be sent (a line of 32,767 bytes or more) is moved
// into the directory "hold". When an entry of another kind takes that name, or
// a link to a directory elsewhere, nothing is moved: the request stays where
// it is, and the run says why.
struct HoldEntry {
  std::string name;
  std::string said; // what the note is to say of it
  std::optional<Kind> kind;
};

[[maybe_unused]] void PrintTo(const HoldEntry& entry, std::ostream* out) {
  *out << entry.name;
}

std::vector<HoldEntry> hold_entries() {
  return {{"link_to_directory", "is a symbolic link", std::nullopt},
          {"dangling_link", "is a symbolic link", Kind::dangling_link},
          {"fifo", "is a FIFO", Kind::fifo},
          {"socket", "is a socket", Kind::socket},
          {"device", "is a device", Kind::device},
          {"plain_file", "is a plain file", std::nullopt}};
}

const std::string k_unsendable_name = "D_SERV01.IN";
const std::string k_unsendable =
    crlf({"SP ZORVIN <DEF456", "Budget", "E", "A GHI789", "-----", std::string(40'000, 'x')});

class HoldTaken : public ::testing::TestWithParam<HoldEntry> {
protected:
  // Runs the program on the request with the entry under the name "hold"; the
  // run, once the request, the entry and what lies outside are checked.
  ProgramRun run_and_check() {
    const HoldEntry& taken = GetParam();
    write_file(m_dir.file(k_unsendable_name), k_unsendable);
    write_file(m_dir.file("MAIL.IN"), k_old_queue);
    const std::string entry = m_dir.file("hold");
    int error = 0;
    if (taken.kind) {
      error = make_entry(*taken.kind, entry, m_dir, m_outside);
    } else if (taken.name == "plain_file") {
      write_file(entry, k_foreign);
    } else {
      error = ::mkdir(m_outside.file("HELD").c_str(), 0755) == 0 &&
                      ::symlink(m_outside.file("HELD").c_str(), entry.c_str()) == 0
                  ? 0
                  : errno;
    }
    if (error != 0) {
      m_skip = "cannot make a " + taken.name + " here: " + std::strerror(error);
      return {};
    }
    const std::optional<EntryState> entry_before = entry_state(entry);
    const auto outside_before = snapshot(m_outside.path());

    ProgramRun run = run_program(m_dir.path(), RunOptions{.timeout_seconds = k_timeout_seconds});

    EXPECT_FALSE(run.timed_out);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(status_problem(run.status, run.out, run.err), "") << run.out << run.err;
    EXPECT_EQ(run.err.substr(0, run.err.find('\n')),
              "zorvin: Illegal function call (5): " + k_unsendable_name +
                  in_directory(m_dir.path()));
    EXPECT_EQ(read_file(m_dir.file(k_unsendable_name)), k_unsendable) << "the request moved";
    EXPECT_EQ(read_file(m_dir.file("MAIL.IN")), k_old_queue);
    EXPECT_EQ(entry_state(entry), entry_before) << "the entry was changed";
    EXPECT_TRUE(snapshot(m_outside.path()) == outside_before) << "something moved outside";
    return run;
  }

  ScratchDir m_dir;
  ScratchDir m_outside;
  std::string m_skip;
};

TEST_P(HoldTaken, TheRequestGoesBehindAndNothingMovesThroughTheEntry) {
  run_and_check();
  if (!m_skip.empty()) {
    GTEST_SKIP() << m_skip;
  }
}

TEST_P(HoldTaken, TheNoteSaysWhatTakesTheName) {
  ProgramRun run = run_and_check();
  if (!m_skip.empty()) {
    GTEST_SKIP() << m_skip;
  }
  EXPECT_EQ(run.err.substr(run.err.find('\n') + 1), "zorvin: cannot hold " + k_unsendable_name +
                                                        " (the hold directory " + GetParam().said +
                                                        "): it goes behind the others\n");
}

INSTANTIATE_TEST_SUITE_P(Kinds, HoldTaken, ::testing::ValuesIn(hold_entries()),
                         [](const ::testing::TestParamInfo<HoldEntry>& param) {
                           return param.param.name;
                         });

// The working directory itself, when the program's user may enter it but not
// read it: the run can do nothing, and must say why.
TEST(WorkingDirectory, OneThatCannotBeReadIsReportedAsSuch) {
  ScratchDir dir;
  fill_spool(dir);
  hand_to_program_user(dir.path());
  ASSERT_EQ(::chmod(dir.path().c_str(), 0311), 0);
  if (program_user_can(dir.path(), false, Credentials::unprivileged)) {
    ::chmod(dir.path().c_str(), 0755);
    GTEST_SKIP() << "the program's user can still read a directory of mode 0311";
  }
  const auto before = snapshot(dir.path());
  RunOptions options{.credentials = Credentials::unprivileged,
                     .timeout_seconds = k_timeout_seconds};
  ProgramRun run = run_program(dir.path(), options);
  ::chmod(dir.path().c_str(), 0755);

  ASSERT_FALSE(run.timed_out);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(status_problem(run.status, run.out, run.err), "") << run.out << run.err;
  EXPECT_EQ(run.err, "zorvin: Path/File access error (75): .: Permission denied" +
                         in_directory(dir.path()) + "\n");
  EXPECT_TRUE(snapshot(dir.path()) == before) << "the directory was touched";
}

} // namespace
} // namespace zorvin::reliability
