// Writes the seeds of the stored formats' targets and of the spool target
// into DIR/<target>/: files the program itself writes on the in-memory host
// (the memory of the files passed over, held names and notes, MAIL.IN), the
// command lines the manual shows, and spools with commands cut short.
//
// Usage: fuzz_seeds DIR   (scripts/fuzz --seeds writes fuzz/corpus/)
#include "behind_spool.h"
#include "memory_host.h"
#include "program/program.h"
#include "queue_checks.h"
#include "spool/behind.h"
#include "spool/hold.h"
#include "spool/seen_files.h"
#include "spool_steps.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace {

using namespace zorvin;
using namespace zorvin::fuzz;
using testing::crlf;
using testing::MemoryHost;

// The ordinary request, with subject, option, address lines and text. It is reused below wherever
// a seed needs some well-formed request and the contents make no difference, so a change here
// changes seeds of several targets at once.
const std::string k_multisend = crlf({"SP ZORVIN <ABC123", "Budget meeting", "E", "A DEF456",
                                      "C JKL012", "-----", "The meeting moves to room 4."});
const std::string k_list_request = crlf({"SP PAXTEL <ABC123", "Meeting notes", "First line"});
// Has no "SP" line, unlike the two requests above. served() lays it out under a request's name so
// that the drain has a file to pass over and remember.
const std::string k_no_request = crlf({"Hello, is this where requests go?"});
const std::string k_list = crlf({"E,Staff list", "DEF456", "GHI789 Smith"});

// Holds only the root directory. A seed's place follows from its target and name, so a name must
// be used once per target: a second write under it replaces the first.
class Seeds {
public:
  explicit Seeds(std::filesystem::path root) : m_root(std::move(root)) {}
  void write(const std::string& target, const std::string& name, std::string_view bytes) {
    // Does nothing when the directory is already there, so the first seed of a target makes it and
    // the later ones share it.
    std::filesystem::create_directories(m_root / target);
    // Binary mode and an explicit length keep CR, LF, NUL and 0x1A bytes exactly as given, and the
    // seeds depend on all of these.
    std::ofstream(m_root / target / name, std::ios::binary).write(bytes.data(), bytes.size());
  }

private:
  std::filesystem::path m_root;
};

// Goes through program_main with a whole command line, so that the files left on the host are the
// ones the program writes itself and not imitations made here.
int run(MemoryHost& host, std::vector<std::string> arguments) {
  return program_main(host, arguments);
}

// A spool the runs have served: MAIL.IN and the memory of the file passed
// over.
MemoryHost& served(MemoryHost& host) {
  // The files must all be on the host before the drain below. The requests' times lie 60 seconds
  // apart, which gives them a definite order of arrival.
  host.put("D_SERV01.IN", k_multisend, 1'700'000'000);
  host.put("W_SERV02.IN", k_list_request, 1'700'000'060);
  host.put("D_SERV03.IN", k_no_request, 1'700'000'120);
  host.put("ZORVIN.TXT", k_list);
  run(host, {"--drain"});
  return host;
}

void seen_seeds(Seeds& seeds) {
  MemoryHost host;
  served(host);
  // Can only be read after served(), whose drain writes this file.
  seeds.write("seen_files", "one_file_passed_over", host.bytes(".zorvin.seen"));
  seeds.write("seen_files", "none", seen_text({}));
  // A small value, one with a different digit in each place, and the largest 64 bits hold (~0ull),
  // given in ascending order.
  seeds.write("seen_files", "three", seen_text({1, 0x0123456789abcdefu, ~0ull}));
}

// The choice is the byte's value, not a digit: with_choice(0, "x") gives a NUL byte and then "x".
// The hold target takes this first byte modulo 4 to pick what the rest is read as.
std::string with_choice(char choice, std::string_view rest) {
  return std::string(1, choice) + std::string(rest);
}

void hold_seeds(Seeds& seeds) {
  MemoryHost host;
  host.put("D_SERV01.IN", k_multisend, 1'700'000'000);
  host.put("W_SERV02.IN", k_multisend, 1'700'000'000);
  // Held by the operator's command, so both the held names and the notes beside them come from the
  // program. The names and notes are listed only after both runs.
  run(host, {"--hold", "D_SERV01.IN"});
  run(host, {"--hold", "W_SERV02.IN"});
  std::vector<std::string> held = host.held();
  std::vector<std::string> notes = host.held_notes();
  for (std::size_t i = 0; i < held.size(); ++i) {
    // Drops five characters, the length of "hold/", because the target hands the rest to
    // parts_of_held_name as a bare name without its directory.
    seeds.write("hold", "name_" + std::to_string(i), with_choice(0, held[i].substr(5)));
  }
  // The stamp is 1'700'000'000 seconds in UTC, the time used for the requests above. The target
  // takes the try from what follows the 16 characters of the stamp: "-2" gives 2.
  seeds.write("hold", "name_of_a_second_try", with_choice(0, "D_SERV01.IN.20231114T221320Z-2"));
  std::string made(8, '\0');
  // Has a part below the second on purpose: the stamp keeps whole seconds, so the target expects
  // 1'700'000'000'000'000'000 back.
  std::int64_t arrived = 1'700'000'000'123'456'789;
  std::memcpy(made.data(), &arrived, sizeof arrived);
  // Eight bytes of time in the machine's own byte order, as the target copies them out again, then
  // the try, then the name. The target adds 1 to the try byte modulo 100, so 2 here means the
  // third try.
  seeds.write("hold", "made_name", with_choice(1, made + '\2' + "d_serv07.in"));
  seeds.write("hold", "note_of_the_operator", with_choice(2, host.bytes(notes.front())));
  // A separate host, so that the note at index 0 below is certain to be this one and not one of
  // the operator's.
  MemoryHost recovered;
  recovered.put("D_SERV01.IN", k_multisend, 1'700'000'000);
  // Called directly, since the --hold runs above take no reason and this seed needs its own code
  // and words.
  hold_request(recovered, "D_SERV01.IN", 1'700'000'000'000'000'000,
               {"in_doubt", "whether its blocks were queued cannot be told"});
  seeds.write("hold", "note_in_doubt", with_choice(2, recovered.bytes(recovered.held_notes()[0])));
  // The length is given because the text has a NUL inside, at which a plain literal would end: 8
  // bytes of code, the NUL and 9 bytes of words make 18. The target splits them at that NUL.
  seeds.write("hold", "made_reason", with_choice(3, std::string("operator\0set aside", 18)));
}

// Records the program writes beside the behind target's three requests,
// and the steps that write them.
void behind_seeds(Seeds& seeds) {
  MemoryHost host;
  lay_out_behind(host);
  std::string steps;
  // Each pair is an index into k_behind_requests and the moment of recording. Both moments come
  // after the request's own time: 100 seconds for the first, and 80 for the third, which was laid
  // out at 1'700'000'120.
  for (auto [at, now_ns] : {std::pair{0, std::int64_t{1'700'000'100'000'000'000}},
                            std::pair{2, std::int64_t{1'700'000'200'000'000'000}}}) {
    HostResult<FileInfo> request = host.entry_info(k_here, k_behind_requests[at]);
    // Both passes record on the same host, so the file read after the loop is the outcome of the
    // two calls in this order.
    record_behind(host, request.value, now_ns);
    // Nine bytes: the request's index, then the moment in eight. The index fills the whole string
    // at first, and the copy below overwrites all but byte 0.
    std::string step(9, static_cast<char>(at));
    std::memcpy(step.data() + 1, &now_ns, sizeof now_ns);
    steps += step;
  }
  // The same record is written twice under different first bytes. In these seeds 0, 2 and 4 stand
  // before a record's bytes, and 1 before steps.
  seeds.write("behind", "two_behind_then_the_first", with_choice(0, host.bytes(".zorvin.behind")));
  seeds.write("behind", "two_behind_then_another", with_choice(2, host.bytes(".zorvin.behind")));
  // A record that names a request the target's spool does not hold.
  MemoryHost more;
  lay_out_behind(more);
  more.put("D_SERV04.IN", k_multisend, 1'700'000'400);
  for (const std::string& name : {std::string("D_SERV04.IN"), k_behind_requests[1]}) {
    record_behind(more, more.entry_info(k_here, name).value, 1'700'000'500'000'000'000);
  }
  seeds.write("behind", "one_gone", with_choice(4, more.bytes(".zorvin.behind")));
  // Must be written before the next line changes steps in place.
  seeds.write("behind", "made", with_choice(1, steps));
  // Byte 9 starts the second nine-byte step, whose index 2 becomes 0x82 with the top bit set. The
  // seed then repeats both steps, which makes four steps in 36 bytes.
  steps[9] = static_cast<char>(0x80 | steps[9]); // written to before its second
  seeds.write("behind", "made_then_written_to", with_choice(1, steps + steps));
}

// Paths as the manual and tab completion write them, for each command of
// the operator paths target (its first byte), and some that lead elsewhere.
void operator_path_seeds(Seeds& seeds) {
  const std::pair<char, const char*> paths[] = {
      {0, "./D_SERV01.IN"},
      {0, "/spool/D_SERV01.IN"},
      {0, "../spool/./D_SERV01.IN"},
      {0, "/out/D_SERV01.IN"},
      {1, "hold/D_SERV02.IN.20231114T221320Z"},
      {1, "/spool/hold/D_SERV02.IN"},
      {1, "/out/D_SERV02.IN.20231114T221320Z"},
      {2, "./hold/D_SERV02.IN.20231114T221320Z"},
      {3, "/out/QUEUE"},
      {3, "/out/NEW.IN"},
      {3, "/other/NEW.IN"},
      {3, "sub/QUEUE"},
      {3, "/spool/hold/../MAIL.IN"},
      {4, "/out/zorvin.prom"},
      {4, "hold/zorvin.prom"},
      {5, "/out/D_SERV01.IN"},
      {5, "../out/D_SERV01.IN"},
  };
  // Names count up through the table, path_0 to path_16. A row put in the middle renames the seeds
  // after it, while one added at the end leaves them alone.
  int i = 0;
  for (auto [command, path] : paths) {
    seeds.write("operator_paths", "path_" + std::to_string(i++), with_choice(command, path));
  }
}

void queue_seeds(Seeds& seeds) {
  MemoryHost host;
  served(host);
  const std::string queue = host.bytes("MAIL.IN");
  // Cuts the queue at the end of its first block, so the drain in served() must have queued at
  // least one.
  const std::string one_block = queue.substr(0, testing::block_ends(queue).front());
  auto seed = [&](const char* name, std::string_view pieces, const std::string& bytes) {
    seeds.write("queue_format", name, std::string(pieces) + bytes);
  };
  // The explicit length keeps the two NUL bytes; made from the literal alone, the view would be
  // empty.
  seed("drained", std::string_view("\0\0", 2), queue);
  seed("drained_in_pieces", "\x07\x01", queue);
  // Leaves bytes after the 0x1A that ends a DOS text file, so there is a stale tail behind the
  // last block.
  seed("one_block_ctrl_z_tail", std::string_view("\x01\0", 2), one_block + "\x1A" + "stale");
  // The block whole, then its first 20 bytes again, so that the queue breaks off inside a second
  // block.
  seed("one_block_cut_short", "\x02\x03", one_block + one_block.substr(0, 20));
  seed("ctrl_z_far_from_the_end", "\x05\x00", one_block + "\x1A" + std::string(140, ' '));
  seed("empty", std::string_view("\0\0", 2), "");
}

// Ends every argument with a NUL, as no argument can contain one. Blanks and empty arguments
// survive this way: {"--drain", "-v"} becomes 7 + 1 + 2 + 1 = 11 bytes.
std::string command_line(std::initializer_list<std::string_view> arguments) {
  std::string line;
  for (std::string_view argument : arguments) {
    line.append(argument).push_back('\0');
  }
  return line;
}

void option_seeds(Seeds& seeds) {
  seeds.write("options", "run", command_line({"-v", "-C", "/var/spool/zorvin"}));
  // The same options as in "run", written as one argument with the directory joined to its letter.
  seeds.write("options", "grouped", command_line({"-vC/var/spool/zorvin"}));
  seeds.write("options", "queue_json",
              command_line({"--directory=/srv/mail", "--queue", "--json"}));
  // Mixes both ways to give a long option its value, after "=" and as the next argument.
  seeds.write("options", "check",
              command_line({"--check", "--warning=10m", "--critical", "2h", "-C", "d"}));
  seeds.write("options", "check_metrics",
              command_line({"--check", "--free-names=3", "--metrics", "/run/zorvin.prom"}));
  seeds.write("options", "collect", command_line({"-v", "--collect", "/var/mail/OUT.IN"}));
  seeds.write("options", "hold", command_line({"--hold=D_SERV01.IN"}));
  seeds.write("options", "release",
              command_line({"--release", "hold/D_SERV01.IN.20231114T221320Z"}));
  seeds.write("options", "delete", command_line({"--delete", "D_SERV01.IN.20231114T221320Z"}));
  // The file's name starts with a dash, so by the usual convention "--" has to come first to keep
  // it from being read as options.
  seeds.write("options", "submit_file", command_line({"--submit", "--", "-request.txt"}));
  seeds.write("options", "submit_input", command_line({"--submit"}));
  seeds.write("options", "drain", command_line({"--drain", "-v"}));
  seeds.write("options", "watch", command_line({"--watch"}));
  seeds.write("options", "help_and_version", command_line({"-V", "-h"}));
  seeds.write("options", "two_commands", command_line({"--queue", "--drain"}));
  seeds.write("options", "no_operand", command_line({"MAIL.IN"}));
}

// D_SERV01.IN, W_SERV02.IN, d_serv03.in, ... as request_name spells them.
constexpr std::uint8_t d_serv(int number) {
  // The number sits above the two lowest bits, which are 0 here: d_serv(1) is 0 and d_serv(3) is
  // 8. Numbers 1 to 64 fit the byte; 65 would wrap round to 0.
  return static_cast<std::uint8_t>((number - 1) * 4);
}
// Differs from d_serv only in the lowest bit, so the two never give the same byte for numbers in
// range: w_serv(2) is 5 where d_serv(2) is 4.
constexpr std::uint8_t w_serv(int number) {
  return static_cast<std::uint8_t>((number - 1) * 4 + 1);
}

// Each seed is a small script: the files come before the command meant to meet them, and most cut
// commands are followed by another, which has to work from what the cut one left behind.
void spool_seeds(Seeds& seeds) {
  // Takes the writer by reference to a temporary, which lives until the call returns; its bytes
  // are copied out within the call.
  auto seed = [&](const char* name, const StepWriter& steps) {
    seeds.write("spool", name, steps.bytes());
  };
  seed("run_collect_list", StepWriter()
                               .file(Where::list_file, 2)
                               .request(Kind::multisend, d_serv(1), 2, 0)
                               .request(Kind::list, w_serv(2), 0, 1)
                               .file(Where::queue, 1)
                               .command(Command::run)
                               .command(Command::collect)
                               .command(Command::queue_json));
  seed("run_killed", StepWriter()
                         .request(Kind::multisend, d_serv(1), 3, 0)
                         .request(Kind::bad_language, d_serv(2), 0, 1)
                         .cut(Command::run, 0, Event::kill, 60)
                         .command(Command::queue_json));
  seed("run_cut_early", StepWriter()
                            .request(Kind::list, w_serv(1), 0, 0)
                            .file(Where::list_file, 1, "E,Staff\r\nDEF456\r\n")
                            .file(Where::queue, 0)
                            .cut(Command::run, 0, Event::power_clean, 30)
                            .command(Command::release, 0)
                            .command(Command::run));
  seed("drain_cut_torn", StepWriter()
                             .file(Where::list_file, 4)
                             .request(Kind::multisend, d_serv(1), 1, 0)
                             .request(Kind::list, w_serv(2), 0, 1)
                             .request(Kind::no_text, d_serv(3), 0, 2)
                             .request(Kind::multisend, d_serv(4), 0, 3)
                             .file(Where::queue, 4)
                             .cut(Command::drain, 0, Event::power_torn, 60)
                             .command(Command::check));
  // Cuts a drain as the seed before does, but with power_clean in place of power_torn, and goes on
  // with a hold.
  seed("drain_cut_clean_then_hold", StepWriter()
                                        .request(Kind::multisend, d_serv(1), 1, 0)
                                        .request(Kind::multisend, d_serv(2), 2, 1)
                                        .request(Kind::multisend, d_serv(3), 3, 2)
                                        .cut(Command::drain, 0, Event::power_clean, 150)
                                        .command(Command::hold, 0));
  // Puts requests held with a note next to one that has only the stamp, adds a stray note, and
  // releases before the run, so the run meets what the releases brought back.
  seed("held_and_released", StepWriter()
                                .held(Kind::multisend, d_serv(1), 1, 0, HeldHow::with_note, 0)
                                .held(Kind::too_long, d_serv(2), 0, 1, HeldHow::with_note, 1)
                                .held(Kind::multisend, d_serv(3), 0, 2, HeldHow::stamped)
                                .file(Where::stray_note, 5, "zorvin hold 1\n")
                                .command(Command::queue_json)
                                .command(Command::release, 0)
                                .command(Command::release, 3)
                                .command(Command::run));
  seed("submit_then_hold", StepWriter()
                               .request(Kind::list, w_serv(1), 0, 0)
                               .command(Command::submit, 0, 0, 0)
                               .command(Command::hold, 0)
                               .command(Command::submit, 0, 0, 1, k_no_request)
                               .command(Command::queue));
  seed("submit_cut",
       StepWriter().cut(Command::submit, 0, Event::power_clean, 6, 0).command(Command::run));
  // The submit file gets only the first 20 bytes of the request, which end early in its second
  // line. The second run starts from whatever the first made of these files.
  seed("private_names", StepWriter()
                            .request(Kind::multisend, d_serv(1), 0, 0)
                            .request(Kind::lf_only, d_serv(2), 0, 1)
                            .file(Where::sent_0, 0, k_multisend)
                            .file(Where::submit_file, 7, k_multisend.substr(0, 20))
                            .file(Where::seen, 0)
                            .file(Where::work_file, 2, "DEF456\r\n")
                            .command(Command::run)
                            .command(Command::run)
                            .command(Command::queue_json));
  // The queue has to be filled by a complete run first. The collect after the cut names the same
  // target, 0, so it meets what the cut one left there.
  seed("collect_cut", StepWriter()
                          .request(Kind::multisend, d_serv(1), 3, 0)
                          .command(Command::run)
                          .file(Where::target, 0)
                          .cut(Command::collect, 0, Event::power_torn, 15)
                          .command(Command::queue_json)
                          .command(Command::collect, 0));
  seed("collect_to_another_disk", StepWriter()
                                      .request(Kind::multisend, d_serv(1), 0, 0)
                                      .file(Where::queue, 2, "stale")
                                      .command(Command::run)
                                      .cut(Command::collect, 1, Event::kill, 25));
  seed("hold_cut", StepWriter()
                       .request(Kind::multisend, d_serv(1), 0, 0)
                       .request(Kind::multisend, d_serv(2), 0, 0)
                       .cut(Command::hold, 1, Event::power_clean, 10)
                       .command(Command::release, 0));
  seed("not_plain_files", StepWriter()
                              .request(Kind::multisend, d_serv(1), 0, 0)
                              .file(Where::special, 0)
                              .file(Where::special, 3)
                              .file(Where::special, 10)
                              .command(Command::drain)
                              .command(Command::queue_json));
  // Stops a run and then runs again on the same spool, so the second run has to take over from the
  // first.
  seed("run_stopped", StepWriter()
                          .request(Kind::multisend, d_serv(1), 3, 0)
                          .cut(Command::run, 0, Event::stop, 70)
                          .command(Command::run));
}

} // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: fuzz_seeds DIR\n";
    // The status sysexits.h gives to wrong usage.
    return 64;
  }
  Seeds seeds(argv[1]);
  // The order of these calls is free: each function builds the hosts it needs and writes under its
  // own target's directory.
  seen_seeds(seeds);
  hold_seeds(seeds);
  behind_seeds(seeds);
  operator_path_seeds(seeds);
  queue_seeds(seeds);
  option_seeds(seeds);
  spool_seeds(seeds);
  return 0;
}
