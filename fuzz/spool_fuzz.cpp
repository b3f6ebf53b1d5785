// A fuzzed spool on the in-memory host, and the program's commands on it.
// The spool holds requests, ZORVIN.TXT, MAIL.IN, hold/ with its notes, the
// memory of the files passed over, the program's private names and entries
// that are no plain files; genuine commands leave their journal and their
// hand-over record in it, and any command may be killed, cut off or stopped
// part way (spool_steps.h says how the input spells all that). A drain ends
// every input.
//
// After every command: no sanitizer report, an exit status zorvin(8) lists
// for that command, no handle left open, the one status line of --check,
// JSON of the listing's schema, and a plain run's output as its status says.
// After every command that put the spool right first and succeeded, and
// after the last drain, the ledger: MAIL.IN and the hand-over's targets keep
// what they held and gain whole blocks only, and every request planted (each
// from a sender of its own, whose name each of its blocks shows) is in one
// place at most: gone with its blocks queued exactly once (as many as the
// same request makes in a spool of its own), waiting with none, or held
// with none or all of them (a request held because recovery could not tell
// whether its blocks were queued).
#include "base/exit_status.h"
#include "documented.h"
#include "finding.h"
#include "listing_schema.h"
#include "memory_host.h"
#include "program/program.h"
#include "program/services.h"
#include "queue_checks.h"
#include "run/run_driver.h"
#include "spool/hold.h"
#include "spool/names.h"
#include "spool/queue_format.h"
#include "spool/seen_files.h"
#include "spool_steps.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace zorvin;
using namespace zorvin::fuzz;
using testing::MemoryHost;

constexpr std::size_t k_most_tracked = 10;
constexpr std::int64_t k_mtime_base = 1'700'000'000;
constexpr std::int64_t k_ns_per_second = 1'000'000'000;
const std::string k_queue = "MAIL.IN";
const std::string k_list = "ZORVIN.TXT";
const std::string k_target = "/out/QUEUE";
const std::string k_other_target = "/other/QUEUE";
const std::string k_old_block = "SP OLD001\r\nAn earlier message\r\n/EX\r\n";

// The fuzzer's bytes, unable to spell a sender of the target's own: no K in
// any letter case.
std::string untagged(std::string_view bytes) {
  std::string text(bytes);
  for (char& c : text) {
    if (c == 'K' || c == 'k') {
      c = static_cast<char>(c - 1);
    }
  }
  return text;
}

std::string tag_of(std::size_t index) {
  return "KQX" + std::to_string(index) + "ZZ";
}

std::string request_text(Kind kind, const std::string& tag, std::uint8_t param,
                         std::string_view tail) {
  const std::string extra = untagged(tail);
  switch (kind) {
  case Kind::multisend: {
    constexpr const char* k_recipients[] = {"A DEF456", "C GHI789", "H JKL012",
                                            "A MNO345@EXAMPLE.ORG"};
    std::vector<std::string> lines = {"SP ZORVIN <" + tag, "Figures", "E"};
    for (int i = 0; i <= param % 4; ++i) {
      lines.emplace_back(k_recipients[i]);
    }
    lines.insert(lines.end(), {"-----", "The figures are in."});
    return testing::crlf(lines) + extra;
  }
  case Kind::list:
    return testing::crlf({"SP PAXTEL <" + tag, "Notes", "First line"}) + extra;
  case Kind::no_text:
    return testing::crlf({"SP ZORVIN <" + tag});
  case Kind::bad_language:
    return testing::crlf({"SP ZORVIN <" + tag, "Lunch", "English", "A DEF456", "-----", "?"}) +
           extra;
  case Kind::too_long:
    return testing::crlf(
        {"SP ZORVIN <" + tag, "Long", "E", "A DEF456", "-----", std::string(33'000, 'x')});
  default:
    return "SP ZORVIN <" + tag + "\nText\n" + extra;
  }
}

// D_SERV01.IN to D_SERV12.IN, W_..., d_serv01.in, ..., X_SERV01.IN (no
// request a run takes), and names of one digit (outside the pattern).
std::string request_name(std::uint8_t choice) {
  constexpr const char* k_starts[] = {"D_SERV", "W_SERV", "d_serv", "X_SERV"};
  const std::string start = k_starts[choice % 4];
  const std::string end = choice % 4 == 2 ? ".in" : ".IN";
  const int number = 1 + (choice >> 2) % 12;
  if ((choice >> 6) == 3) {
    return start + std::to_string(number % 10) + end;
  }
  return start + (number < 10 ? "0" : "") + std::to_string(number) + end;
}

HoldReason reason_of(std::uint8_t choice) {
  switch (choice % 4) {
  case 0:
    return operator_reason();
  case 1:
    return line_too_long_reason();
  case 2:
    return {"in_doubt", "whether its blocks were queued cannot be told"};
  default:
    return {"cannot_move_behind", "it failed, and could not be moved behind the others"};
  }
}

struct Special {
  const char* name;
  EntryKind kind;
};
constexpr Special k_specials[] = {
    {"mail.in", EntryKind::symlink},
    {"ZORVIN.TXT", EntryKind::fifo},
    {"D_SERV09.IN", EntryKind::symlink},
    {"hold", EntryKind::symlink},
    {"hold", EntryKind::file},
    {".zorvin.journal", EntryKind::fifo},
    {".zorvin.seen", EntryKind::directory},
    {"CX2SA.DIR", EntryKind::directory},
    {"DESTINO.2SA", EntryKind::fifo},
    {".zorvin.collect", EntryKind::symlink},
    {"d_serv08.in", EntryKind::directory},
};
constexpr const char* k_work_files[] = {"CX2SA.DIR", "CX2SA.DDR", "DESTINO.2SA", "MENSAJE.2SA",
                                        "ANEXO.2SA"};
constexpr const char* k_collect_targets[] = {"/out/QUEUE", "/other/QUEUE", "MAIL.IN", "QUEUE.OUT"};

// A request the target planted, followed by the sender in its text.
struct Tracked {
  enum class Known {
    definite, // planted, or dropped off by a --submit that said so
    maybe,    // dropped off by a --submit cut short
    absent,   // refused by --submit
  };
  std::string tag;
  std::string bytes;
  Known known = Known::definite;
  // Released by the operator after its blocks were queued: sent once more.
  bool sent_again = false;
  // In a spool of its own: whether a run takes it out, and its blocks.
  std::optional<std::pair<bool, std::size_t>> alone;
};

// Where a request is found, and how many of its blocks are queued.
struct Found {
  std::vector<std::string> waiting;
  std::vector<std::string> held;
  std::size_t blocks = 0;
};

struct Outcome {
  int status = 0;
  std::string console;
  std::string errors;
};

const char* command_word(Command command) {
  constexpr const char* k_words[] = {"run",       "--drain", "--queue",   "--queue", "--check",
                                     "--collect", "--hold",  "--release", "--submit"};
  return k_words[static_cast<int>(command)];
}

// The commands that put the spool right before anything else.
bool puts_right(Command command) {
  switch (command) {
  case Command::run:
  case Command::drain:
  case Command::collect:
  case Command::hold:
  case Command::release:
    return true;
  default:
    return false;
  }
}

class Session {
public:
  void step(StepReader& in) {
    switch (in.choice<Step>()) {
    case Step::request:
      plant_request(in);
      break;
    case Step::held:
      plant_held(in);
      break;
    case Step::file:
      plant_file(in);
      break;
    case Step::command:
      command(in, false);
      break;
    default:
      command(in, true);
      break;
    }
  }

  // The drain every input ends with, and the ledger after it.
  void finish() {
    Outcome outcome = run({"--drain"});
    tell("zorvin --drain: " + std::to_string(outcome.status) + said(outcome));
    std::string left = "left:";
    for (const std::string& name : m_host.names()) {
      left += " " + name;
    }
    for (const std::string& name : m_host.held()) {
      left += " " + name;
    }
    tell(left);
    check_outcome(Command::drain, outcome, false);
    ledger("after the last drain");
  }

  // What the input did, a line a step: with ZORVIN_FUZZ_STORY set, each
  // input's story goes to standard error, and a finding's always does.
  const std::string& story() const { return m_story; }

private:
  void tell(const std::string& line) { m_story += line + "\n"; }
  // What a command wrote to standard error, indented.
  static std::string said(const Outcome& outcome) {
    std::string text;
    for (std::size_t at = 0; at < outcome.errors.size();) {
      std::size_t end = std::min(outcome.errors.find('\n', at), outcome.errors.size());
      text += "\n    " + outcome.errors.substr(at, end - at);
      at = end + 1;
    }
    return text;
  }

  [[noreturn]] void fail(const char* what, const std::string& detail) const {
    finding(what, detail + "\n-- the story:\n" + m_story);
  }

  // ---- Planting -----------------------------------------------------------------

  bool free(const std::string& name) const { return !m_host.entry_kind(name); }
  bool hold_usable() const {
    std::optional<EntryKind> hold = m_host.entry_kind("hold");
    return !hold || *hold == EntryKind::directory;
  }
  std::vector<std::string> held_names() const {
    std::vector<std::string> names;
    for (const std::string& held : m_host.held()) {
      names.push_back(held.substr(5)); // past "hold/"
    }
    return names;
  }

  // A new tracked request's bytes; nothing when the target follows enough.
  std::optional<std::string> new_tracked(Kind kind, std::uint8_t param, std::string_view tail) {
    if (m_tracked.size() == k_most_tracked) {
      return std::nullopt;
    }
    Tracked tracked;
    tracked.tag = tag_of(m_tracked.size());
    tracked.bytes = request_text(kind, tracked.tag, param, tail);
    m_tracked.push_back(tracked);
    return tracked.bytes;
  }

  void plant_request(StepReader& in) {
    Kind kind = in.choice<Kind>();
    std::string name = request_name(in.byte());
    std::uint8_t param = in.byte();
    std::int64_t mtime = k_mtime_base + in.byte() * 60;
    std::string_view tail = in.chunk();
    if (!free(name)) {
      return;
    }
    if (std::optional<std::string> bytes = new_tracked(kind, param, tail)) {
      m_host.put(name, *bytes, mtime);
      tell("request " + name + " from " + m_tracked.back().tag + " (kind " +
           std::to_string(static_cast<int>(kind)) + ", " + std::to_string(bytes->size()) +
           " bytes)");
    }
  }

  void plant_held(StepReader& in) {
    Kind kind = in.choice<Kind>();
    std::string name = request_name(in.byte());
    std::uint8_t param = in.byte();
    std::int64_t mtime = k_mtime_base + in.byte() * 60;
    std::uint8_t how_byte = in.byte();
    std::string_view tail = in.chunk();
    HeldHow how = static_cast<HeldHow>(how_byte % static_cast<int>(HeldHow::count));
    std::uint8_t more = how_byte / static_cast<int>(HeldHow::count);
    if (!free(name) || !hold_usable()) {
      return;
    }
    // The program holds it under the first free name; the target puts it
    // under a later try's.
    std::string held = how == HeldHow::plain_name ? name
                       : how == HeldHow::stamped
                           ? held_name(name, mtime * k_ns_per_second, 1 + more % 3)
                           : held_name(name, mtime * k_ns_per_second, 1);
    if (m_host.exists("hold/" + held)) {
      return;
    }
    std::optional<std::string> bytes = new_tracked(kind, param, tail);
    if (!bytes) {
      return;
    }
    tell("held request hold/" + held + " from " + m_tracked.back().tag + " (how " +
         std::to_string(static_cast<int>(how)) + ")");
    if (how == HeldHow::stamped || how == HeldHow::plain_name) {
      m_host.put_held(held, *bytes, mtime);
      return;
    }
    m_host.put(name, *bytes, mtime);
    HostResult<std::string> made =
        hold_request(m_host, name, mtime * k_ns_per_second, reason_of(more));
    if (made.ok() && how == HeldHow::without_note) {
      HostResult<HostDirectory> hold =
          m_host.open_directory(k_here, "hold", DirectoryOpen::existing);
      if (hold.ok()) {
        m_host.remove_file(hold.value, "." + made.value + ".why");
      }
    }
  }

  void put_if_free(const std::string& name, std::string bytes) {
    if (free(name)) {
      m_host.put(name, std::move(bytes));
    }
  }

  void put_outside_if_free(const std::string& path, std::uint8_t form, std::string_view chunk) {
    if (m_host.exists_outside(path)) {
      return;
    }
    std::string bytes = untagged(chunk);
    if (form % 2 == 0) {
      bytes.clear();
      for (int i = 0; i <= form / 2 % 3; ++i) {
        bytes += k_old_block;
      }
    }
    m_host.put_outside(path, bytes);
    m_bases[path] = bytes;
  }

  void put_held_if_free(const std::string& name, std::string bytes) {
    if (hold_usable() && !name.empty() && name != "." && name != ".." &&
        name.find_first_of(std::string_view("/\0", 2)) == std::string::npos &&
        !m_host.exists("hold/" + name)) {
      m_host.put_held(name, std::move(bytes));
    }
  }

  // The memory of the files passed over, marking every plain file of the
  // spool as told.
  std::string seen_of_spool() {
    SeenMarks marks;
    for (const std::string& name : m_host.names()) {
      HostResult<FileInfo> info = m_host.entry_info(k_here, name);
      if (info.ok()) {
        marks.push_back(seen_mark(info.value));
      }
    }
    settle_marks(marks);
    return seen_text(marks);
  }

  void plant_file(StepReader& in) {
    Where where = in.choice<Where>();
    std::uint8_t form = in.byte();
    std::string_view chunk = in.chunk();
    std::string bytes = untagged(chunk);
    tell("file " + std::to_string(static_cast<int>(where)) + " form " + std::to_string(form) +
         ", " + std::to_string(chunk.size()) + " bytes");
    switch (where) {
    case Where::list_file:
      if (!m_commands_began && free(k_list)) {
        m_list = form % 2 == 0 ? testing::sample_list(1 + form / 2 % 6) : bytes;
        m_host.put(k_list, *m_list);
      }
      break;
    case Where::queue:
      if (free(k_queue)) {
        if (form % 4 != 3) {
          bytes = form % 4 == 2 ? "\x1A" + bytes : form % 4 == 1 ? "\x1A" : "";
          for (int i = 0; i <= form / 4 % 3; ++i) {
            bytes = k_old_block + bytes;
          }
        }
        m_host.put(k_queue, bytes);
        m_bases[k_queue] = bytes;
      }
      break;
    case Where::seen:
      put_if_free(".zorvin.seen", form % 2 == 0 ? seen_of_spool() : bytes);
      break;
    case Where::sent_0:
      put_if_free(".zorvin.sent.0", bytes);
      break;
    case Where::sent_1:
      put_if_free(".zorvin.sent.1", bytes);
      break;
    case Where::submit_file:
      put_if_free(std::string(k_submit_prefix) + std::to_string(form), bytes);
      break;
    case Where::target:
      put_outside_if_free(k_target, form, chunk);
      break;
    case Where::other_target:
      put_outside_if_free(k_other_target, form, chunk);
      break;
    case Where::note:
      if (std::vector<std::string> held = held_names(); !held.empty()) {
        put_held_if_free("." + held[form % held.size()] + ".why", bytes);
      }
      break;
    case Where::stray_note:
      put_held_if_free("." + held_name("D_SERV09.IN", (k_mtime_base + form) * k_ns_per_second, 1) +
                           ".why",
                       bytes);
      break;
    case Where::request_like:
      put_if_free(request_name(form), bytes);
      break;
    case Where::work_file:
      put_if_free(k_work_files[form % std::size(k_work_files)], bytes);
      break;
    case Where::held_raw:
      put_held_if_free(bytes, "held by hand\r\n");
      break;
    default:
      plant_special(k_specials[form % std::size(k_specials)], bytes);
      break;
    }
  }

  void plant_special(const Special& special, const std::string& bytes) {
    const std::string name = special.name;
    if (!free(name) || (name == k_list && m_commands_began) ||
        (name == "hold" && m_host.entry_kind("hold"))) {
      return;
    }
    if (special.kind == EntryKind::file) {
      m_host.put(name, bytes);
      return;
    }
    m_host.put_entry(name, special.kind);
    if (name == k_list) {
      m_list_kind = special.kind;
    }
  }

  // ---- Commands ---------------------------------------------------------------------

  Outcome run(const std::vector<std::string>& arguments) {
    const std::size_t console = m_host.console().size();
    const std::size_t errors = m_host.errors().size();
    Outcome outcome;
    outcome.status = program_main(m_host, arguments);
    outcome.console = m_host.console().substr(console);
    outcome.errors = m_host.errors().substr(errors);
    return outcome;
  }

  // The names --hold and --release are given: the waiting requests', the
  // held files', as they are and as the operator might write them, and
  // names nothing answers to.
  std::vector<std::string> names_to_give() const {
    std::vector<std::string> names;
    for (const std::string& name : m_host.names()) {
      if (looks_like_a_request(name)) {
        names.push_back(name);
      }
    }
    for (const std::string& held : held_names()) {
      names.push_back(held);
      names.push_back("hold/" + held);
      if (std::optional<HeldNameParts> parts = parts_of_held_name(held)) {
        names.push_back(parts->request);
      }
    }
    names.insert(names.end(), {"d_serv01.in", "D_SERV77.IN", "MAIL.IN", "../D_SERV01.IN", ""});
    return names;
  }

  std::vector<std::string> arguments_for(Command command, std::uint8_t argument, bool verbose) {
    std::vector<std::string> arguments;
    if (verbose) {
      arguments.push_back("-v");
    }
    switch (command) {
    case Command::run:
      break;
    case Command::drain:
      arguments.push_back("--drain");
      break;
    case Command::queue:
      arguments.push_back("--queue");
      break;
    case Command::queue_json:
      arguments.insert(arguments.end(), {"--queue", "--json"});
      break;
    case Command::check:
      arguments.push_back("--check");
      break;
    case Command::collect:
      arguments.insert(arguments.end(),
                       {"--collect", k_collect_targets[argument % std::size(k_collect_targets)]});
      break;
    case Command::hold:
    case Command::release: {
      std::vector<std::string> names = names_to_give();
      arguments.insert(arguments.end(), {command == Command::hold ? "--hold" : "--release",
                                         names[argument % names.size()]});
      break;
    }
    default:
      arguments.push_back("--submit");
      break;
    }
    return arguments;
  }

  void command(StepReader& in, bool cut) {
    Command command = in.choice<Command>();
    std::uint8_t argument = in.byte();
    std::uint8_t flags = in.byte();
    std::uint8_t input = in.byte();
    std::string_view chunk = in.chunk();
    Event event = cut ? in.choice<Event>() : Event::count;
    std::uint64_t after = cut ? 1 + in.number() : 0;
    m_commands_began = true;

    const bool verbose = (flags & 1) != 0 && command != Command::queue &&
                         command != Command::queue_json && command != Command::check &&
                         command != Command::submit;
    std::vector<std::string> arguments = arguments_for(command, argument, verbose);
    std::optional<std::size_t> submitted;
    if (command == Command::submit) {
      std::optional<std::string> bytes;
      if (input % 2 == 0) {
        bytes =
            new_tracked(static_cast<Kind>(input / 2 % static_cast<int>(Kind::count)), input, chunk);
      }
      if (bytes) {
        submitted = m_tracked.size() - 1;
      }
      m_host.set_standard_input(bytes ? *bytes : untagged(chunk));
    }

    const std::uint64_t base = m_host.operation_count();
    if (event == Event::kill || event == Event::power_clean || event == Event::power_torn) {
      interrupted(arguments, event, base + after);
      tell(shown(arguments) + ": event " + std::to_string(static_cast<int>(event)) +
           " after operation " + std::to_string(after) + " of it (" +
           std::to_string(m_host.operation_count() - base) + " made)");
      if (submitted) {
        m_tracked[*submitted].known = Tracked::Known::maybe;
      }
      forget_queues_gone();
      return;
    }
    if (event == Event::stop) {
      m_host.stop_at(base + after, SIGTERM);
    }
    Outcome outcome = run(arguments);
    m_host.restart(); // the stop, if it did not come, goes with the process
    tell(shown(arguments) +
         (event == Event::stop ? " (stop at " + std::to_string(after) + ")" : "") + ": " +
         std::to_string(outcome.status) + said(outcome));
    check_outcome(command, outcome, verbose);
    if (submitted) {
      m_tracked[*submitted].known =
          outcome.status == k_exit_success ? Tracked::Known::definite : Tracked::Known::absent;
    }
    if (command == Command::release && outcome.status == k_exit_success) {
      released(outcome.console);
    }
    forget_queues_gone();
    if (puts_right(command) && outcome.status == k_exit_success) {
      ledger(("after " + shown(arguments)).c_str());
    }
  }

  void interrupted(const std::vector<std::string>& arguments, Event event, std::uint64_t after) {
    const MemoryHost::Cut cut =
        event == Event::power_torn ? MemoryHost::Cut::torn : MemoryHost::Cut::clean;
    if (event == Event::kill) {
      m_host.kill_after(after);
    } else {
      m_host.cut_power_after(after, cut);
    }
    try {
      run(arguments);
    } catch (const testing::PowerCut&) {
    } catch (const testing::Killed&) {
    }
    if (!m_host.is_down() && event != Event::kill) {
      m_host.cut_power_now(cut); // the command ended first: the power goes right after it
    }
    m_host.restart();
  }

  // The request a --release put back under the name it printed: if its
  // blocks are queued already, the operator sends it once more.
  void released(const std::string& console) {
    const std::string name = console.substr(0, console.find('\n'));
    for (Tracked& tracked : m_tracked) {
      if (holds(name, tracked)) {
        Found found = find(tracked);
        tracked.sent_again =
            tracked.sent_again || (found.blocks > 0 && found.blocks == alone(tracked).second);
      }
    }
  }

  // A queue that is gone starts again from nothing.
  void forget_queues_gone() {
    for (const std::string& name : {k_queue, k_target, k_other_target}) {
      if (!m_host.exists(name)) {
        m_bases[name].clear();
      }
    }
  }

  static std::string shown(const std::vector<std::string>& arguments) {
    std::string text = "zorvin";
    for (const std::string& argument : arguments) {
      text += " '" + argument + "'";
    }
    return text;
  }

  void check_outcome(Command command, const Outcome& outcome, bool verbose) {
    const std::string what = std::string(command_word(command)) + ", status " +
                             std::to_string(outcome.status) + "\n" + outcome.console +
                             outcome.errors;
    if (!zorvin::fuzz::documented(outcome.status, command_word(command))) {
      fail("an exit status zorvin(8) does not list for the command", what);
    }
    if (m_host.open_handles() != 0) {
      fail("a handle is left open", what);
    }
    if (command == Command::queue_json && outcome.status == k_exit_success) {
      if (std::vector<std::string> problems = testing::listing_schema_problems(outcome.console);
          !problems.empty()) {
        fail("the listing breaks its schema", problems.front() + "\n" + outcome.console);
      }
    }
    if (command == Command::check &&
        (outcome.console.empty() || outcome.console.find('\n') != outcome.console.size() - 1)) {
      fail("--check does not print one line", what);
    }
    if (command == Command::run && !verbose) {
      if (std::string problem =
              testing::status_problem(outcome.status, outcome.console, outcome.errors);
          !problem.empty()) {
        fail("a run's output disagrees with its status", problem + "\n" + what);
      }
    }
  }

  // ---- The ledger ---------------------------------------------------------------

  std::pair<bool, std::size_t> alone(Tracked& tracked) {
    if (!tracked.alone) {
      MemoryHost host;
      if (m_list_kind) {
        host.put_entry(k_list, *m_list_kind);
      } else if (m_list) {
        host.put(k_list, *m_list);
      }
      host.put("D_SERV01.IN", tracked.bytes);
      run_main(host, offered_services());
      std::size_t blocks = 0;
      count_blocks(host.bytes(k_queue), tracked.tag, blocks);
      tracked.alone = {!host.exists("D_SERV01.IN") && host.held().empty(), blocks};
    }
    return *tracked.alone;
  }

  // Adds the whole blocks of queue that show tag; a finding for a part of a
  // block that does.
  void count_blocks(std::string_view queue, const std::string& tag, std::size_t& blocks) const {
    std::size_t start = 0;
    for (std::size_t end : testing::block_ends(queue)) {
      if (queue.substr(start, end - start).find(tag) != std::string_view::npos) {
        ++blocks;
      }
      start = end;
    }
    if (queue.substr(start).find(tag) != std::string_view::npos) {
      fail("part of a request's block is queued", std::string(queue));
    }
  }

  // Whether the file under name is the tracked request: its sender is in
  // its first line.
  bool holds(const std::string& name, const Tracked& tracked) const {
    return std::string_view(m_host.bytes(name)).substr(0, 32).find(tracked.tag) !=
           std::string_view::npos;
  }

  Found find(const Tracked& tracked) const {
    Found found;
    for (const std::string& name : m_host.names()) {
      if (looks_like_a_request(name) && holds(name, tracked)) {
        found.waiting.push_back(name);
      }
    }
    for (const std::string& held : m_host.held()) {
      if (holds(held, tracked)) {
        found.held.push_back(held);
      }
    }
    for (const std::string& queue : {k_queue, k_target, k_other_target}) {
      count_blocks(m_host.bytes(queue), tracked.tag, found.blocks);
    }
    return found;
  }

  // Each queue keeps what it held, up to where runs append, and what follows
  // is whole blocks.
  void check_queues(const char* when) {
    for (const std::string& queue : {k_queue, k_target, k_other_target}) {
      if (!m_host.exists(queue)) {
        continue;
      }
      const std::string bytes = m_host.bytes(queue);
      const std::string& base = m_bases[queue];
      const std::size_t kept = testing::append_start(base);
      if (bytes.compare(0, kept, base, 0, kept) != 0) {
        fail("a queue lost what it held", queue + " " + when + "\n" + bytes);
      }
      if (!shape_of(std::string_view(bytes).substr(std::min(kept, bytes.size()))).whole()) {
        fail("a queue gained other than whole blocks", queue + " " + when + "\n" + bytes);
      }
    }
  }

  void ledger(const char* when) {
    check_queues(when);
    for (Tracked& tracked : m_tracked) {
      Found found = find(tracked);
      auto [served, blocks] = alone(tracked);
      const std::string what =
          "the request from " + tracked.tag + " " + when + ": " +
          std::to_string(found.waiting.size()) + " waiting, " + std::to_string(found.held.size()) +
          " held, " + std::to_string(found.blocks) + " blocks queued, " + std::to_string(blocks) +
          (served ? " when served alone" : " unserved alone");
      const std::size_t places = found.waiting.size() + found.held.size();
      if (places > 1) {
        fail("a request is in two places", what);
      }
      bool right = true;
      if (!found.waiting.empty()) {
        right = found.blocks == 0 || (tracked.sent_again && found.blocks == blocks);
        right = right && tracked.known != Tracked::Known::absent;
      } else if (!found.held.empty()) {
        right = found.blocks == 0 || found.blocks == blocks;
        right = right && tracked.known != Tracked::Known::absent;
      } else if (tracked.known == Tracked::Known::definite) {
        right = served &&
                (found.blocks == blocks || (tracked.sent_again && found.blocks == 2 * blocks));
      } else if (tracked.known == Tracked::Known::maybe) {
        right = found.blocks == 0 || (served && found.blocks == blocks);
      } else {
        right = found.blocks == 0;
      }
      if (!right) {
        fail("a request's blocks are not queued once", what);
      }
    }
  }

  MemoryHost m_host;
  std::vector<Tracked> m_tracked;
  bool m_commands_began = false;
  std::optional<std::string> m_list;
  std::optional<EntryKind> m_list_kind;
  // What each queue held as the target put it there.
  std::map<std::string, std::string> m_bases;
  std::string m_story;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  StepReader in(std::string_view(reinterpret_cast<const char*>(data), size));
  Session session;
  for (int steps = 0; steps < 24 && !in.done(); ++steps) {
    session.step(in);
  }
  session.finish();
  if (std::getenv("ZORVIN_FUZZ_STORY") != nullptr) {
    std::fprintf(stderr, "%s--\n", session.story().c_str());
  }
  return 0;
}
