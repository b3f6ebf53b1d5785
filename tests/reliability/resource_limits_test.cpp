// The real program under a small address space (RLIMIT_AS) and under few file
// descriptors (RLIMIT_NOFILE). Whatever the limit, a run ends in a state it
// names: exit 0 with the request served, exit 1 with a failure line, exit 255
// with the fatal error report, or exit 127 from the dynamic loader when the
// limit leaves no room to load the program at all; never a crash, never a
// hang. MAIL.IN then holds all of the request's blocks or none of them, as the
// request is gone or waits, and once the limit is lifted every request is
// served.
#include "queue_checks.h"
#include "real_runs.h"

#include <gtest/gtest.h>

#include <iostream>
#include <map>
#include <sstream>

namespace zorvin::reliability {

using namespace zorvin::testing;
namespace {

constexpr int k_timeout_seconds = 20;
constexpr std::uint64_t k_kib = 1024;
constexpr std::int64_t k_first_mtime = 1'700'000'000;

const std::string k_list_name = "W_SERV01.IN";
const std::string k_multisend_name = "D_SERV02.IN";
const std::string k_old_queue = crlf({"SP OLD001", "An earlier message", "/EX"});

std::string text_lines(int count) {
  std::vector<std::string> lines;
  for (int i = 0; i < count; ++i) {
    lines.push_back("Line " + std::to_string(i) + " of the message text.");
  }
  return crlf(lines);
}

const std::string k_list_request = crlf({"SP PAXTEL <ABC123", "Meeting notes"}) + text_lines(30);

const std::string k_multisend = [] {
  std::vector<std::string> lines = {"SP ZORVIN <DEF456", "Quarterly figures", "E"};
  for (int i = 0; i < 20; ++i) {
    lines.push_back((i % 2 == 0 ? "A R" : "C R") + std::to_string(10000 + i));
  }
  lines.push_back("-----");
  return crlf(lines) + text_lines(30);
}();

const std::string k_list = [] {
  std::vector<std::string> lines = {"E,Staff list"};
  for (int i = 0; i < 50; ++i) {
    lines.push_back("M" + std::to_string(10000 + i));
  }
  return crlf(lines);
}();

enum class Order { list_first, multisend_first };

const std::string& first_name(Order order) {
  return order == Order::list_first ? k_list_name : k_multisend_name;
}
const std::string& other_name(Order order) {
  return order == Order::list_first ? k_multisend_name : k_list_name;
}
const std::string& request_bytes(const std::string& name) {
  return name == k_list_name ? k_list_request : k_multisend;
}
std::string order_name(Order order) {
  return order == Order::list_first ? "list request first" : "multi-send request first";
}

void fill(const ScratchDir& dir, Order order) {
  write_file(dir.file(k_list_name), k_list_request);
  write_file(dir.file(k_multisend_name), k_multisend);
  write_file(dir.file("ZORVIN.TXT"), k_list);
  write_file(dir.file("MAIL.IN"), k_old_queue);
  set_mtime(dir.file(first_name(order)), k_first_mtime);
  set_mtime(dir.file(other_name(order)), k_first_mtime + 100);
}

// Runs the program until a run handles no request, at most ten times; each
// run goes to check. The runs that handled one.
template <typename Check> int drain(const ScratchDir& dir, const RunOptions& options, Check check) {
  int handled = 0;
  for (int run_number = 1; run_number <= 10; ++run_number) {
    std::set<std::string> before = request_files_in(dir.path());
    ProgramRun run = run_program(dir.path(), options);
    check(run);
    if (request_files_in(dir.path()) == before) {
      break;
    }
    ++handled;
  }
  return handled;
}

RunOptions with_timeout() {
  RunOptions options;
  options.timeout_seconds = k_timeout_seconds;
  return options;
}

struct Reference {
  std::string first_served; // MAIL.IN once the first request is served
  std::string drained;      // MAIL.IN once both are
};

// What runs without limits make of the spool.
const Reference& reference(Order order) {
  static std::map<Order, Reference> references;
  auto found = references.find(order);
  if (found != references.end()) {
    return found->second;
  }
  ScratchDir dir;
  fill(dir, order);
  Reference made;
  int runs = drain(dir, with_timeout(), [&](const ProgramRun& run) {
    EXPECT_EQ(run.status, 0) << run.err;
    if (made.first_served.empty()) {
      made.first_served = read_file(dir.file("MAIL.IN")).value_or("");
    }
  });
  EXPECT_EQ(runs, 2) << "the spool does not hold two requests";
  made.drained = read_file(dir.file("MAIL.IN")).value_or("");
  return references.emplace(order, made).first->second;
}

// The program never ran: the kernel could not execute it, or the dynamic
// loader could not map its libraries or set up its first thread.
bool never_started(const ProgramRun& run) {
  return run.status == 127 && run.err.rfind("zorvin: ", 0) != 0 &&
         (run.err.find("error while loading shared libraries") != std::string::npos ||
          run.err.find("cannot allocate TLS data structures") != std::string::npos ||
          run.err.find("real_runs: cannot execute the program") != std::string::npos);
}

// Checks that the run ended in a state the program names and left the spool
// whole. may_not_start: exit 127 is allowed when the program never started,
// and the directory must then be untouched.
void check_named_end(const ProgramRun& run, const ScratchDir& dir, Order order,
                     const std::map<std::string, EntryState>& before, bool may_not_start) {
  ASSERT_FALSE(run.timed_out) << "the run did not end within " << k_timeout_seconds << " s";
  if (may_not_start && run.status == 127) {
    EXPECT_TRUE(never_started(run)) << run.err;
    EXPECT_TRUE(snapshot(dir.path()) == before) << "a run that never started touched the directory";
    return;
  }
  EXPECT_EQ(status_problem(run.status, run.out, run.err), "") << "exit " << run.status << "\n"
                                                              << run.out << run.err;
  const std::string& reference_queue = reference(order).first_served;
  const std::string queue = read_file(dir.file("MAIL.IN")).value_or("");
  std::optional<std::size_t> blocks = whole_blocks_of(queue, k_old_queue, reference_queue);
  const std::size_t all = block_ends(reference_queue).size() - block_ends(k_old_queue).size();
  ASSERT_TRUE(blocks) << "MAIL.IN holds a cut block, or blocks of no request";
  EXPECT_TRUE(*blocks == 0 || *blocks == all)
      << *blocks << " of the request's " << all << " blocks are queued";
  std::optional<std::string> first = read_file(dir.file(first_name(order)));
  EXPECT_EQ(first.has_value(), *blocks == 0) << first_name(order) << (first ? " waits" : " is gone")
                                             << " with " << *blocks << " blocks queued";
  if (first) {
    EXPECT_EQ(*first, request_bytes(first_name(order)));
  }
  if (run.status == 0) {
    EXPECT_EQ(*blocks, all) << "exit 0, and the request is not served";
  }
  EXPECT_EQ(read_file(dir.file(other_name(order))), request_bytes(other_name(order)));
  EXPECT_FALSE(record_left_open(read_file(dir.file(".zorvin.journal"))))
      << "the journal is left open";
}

// Once the limit is lifted, runs serve what is left, in either order.
void check_drains_without_limits(const ScratchDir& dir) {
  drain(dir, with_timeout(), [](const ProgramRun& run) {
    EXPECT_FALSE(run.timed_out);
    EXPECT_EQ(run.status, 0) << run.err;
  });
  EXPECT_EQ(request_files_in(dir.path()), std::set<std::string>{});
  std::optional<std::string> queue = read_file(dir.file("MAIL.IN"));
  EXPECT_TRUE(queue == reference(Order::list_first).drained ||
              queue == reference(Order::multisend_first).drained)
      << "MAIL.IN does not hold each request's blocks once";
}

// "exit 1: zorvin: Out of memory (7): ..." for the summary.
std::string ending(const ProgramRun& run) {
  if (run.timed_out) {
    return "hung";
  }
  std::string first_line = run.err.substr(0, run.err.find('\n'));
  if (never_started(run)) {
    std::size_t said = first_line.find("error while");
    return "exit 127 (" + first_line.substr(said == std::string::npos ? 0 : said) + ")";
  }
  return "exit " + std::to_string(run.status) + (first_line.empty() ? "" : ": " + first_line);
}

// Consecutive limits that ended alike, one line each.
void print_endings(const std::string& title, const std::string& unit,
                   const std::vector<std::pair<std::uint64_t, std::string>>& endings) {
  std::ostringstream out;
  out << title << ":\n";
  for (std::size_t i = 0; i < endings.size();) {
    std::size_t j = i;
    while (j + 1 < endings.size() && endings[j + 1].second == endings[i].second) {
      ++j;
    }
    out << "  " << endings[i].first;
    if (j > i) {
      out << "-" << endings[j].first;
    }
    out << " " << unit << ": " << endings[i].second << "\n";
    i = j + 1;
  }
  std::cout << out.str();
}

// The sanitizer build (ZORVIN_SANITIZE) has AddressSanitizer and
// UndefinedBehaviorSanitizer together: the one stands for both.
bool built_with_sanitizers() {
#if defined(__SANITIZE_ADDRESS__)
  return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  return true;
#endif
#endif
  return false;
}

TEST(AddressSpace, EveryLimitEndsInANamedState) {
  if (built_with_sanitizers()) {
    GTEST_SKIP() << "built with AddressSanitizer, whose shadow memory needs far more address "
                    "space than any limit here";
  }
  {
    ScratchDir dir;
    fill(dir, Order::list_first);
    RunOptions roomy = with_timeout();
    roomy.address_space_limit = 200'000 * k_kib;
    if (ProgramRun run = run_program(dir.path(), roomy); run.status != 0) {
      GTEST_SKIP() << "the program does not run in 200,000 KB of address space (a sanitizer "
                      "build?): exit "
                   << run.status << " " << run.err;
    }
  }
  for (Order order : {Order::list_first, Order::multisend_first}) {
    std::vector<std::pair<std::uint64_t, std::string>> endings;
    for (std::uint64_t kib = 4'000; kib <= 20'000; kib += 200) {
      SCOPED_TRACE(order_name(order) + ", RLIMIT_AS " + std::to_string(kib) + " KB");
      ScratchDir dir;
      fill(dir, order);
      const auto before = snapshot(dir.path());
      RunOptions limited = with_timeout();
      limited.address_space_limit = kib * k_kib;
      ProgramRun run = run_program(dir.path(), limited);
      check_named_end(run, dir, order, before, true);
      check_drains_without_limits(dir);
      endings.emplace_back(kib, ending(run));
    }
    print_endings("RLIMIT_AS, " + order_name(order), "KB", endings);
  }
}

// The hand-over checks and copies MAIL.IN in bounded pieces: under an address
// space a quarter of MAIL.IN's size it hands every block over, whether
// MAIL.IN moves to a new file or is appended to one that holds blocks.
TEST(AddressSpace, AHandOverNeedsNoMemoryForWhatItHandsOver) {
  if (built_with_sanitizers()) {
    GTEST_SKIP() << "built with AddressSanitizer, whose shadow memory needs far more address "
                    "space than the limit here";
  }
  constexpr std::uint64_t k_limit = 16 * 1024 * k_kib;
  const std::string block = crlf({"SP ABC123"}) + text_lines(20) + crlf({"/EX"});
  std::string queue;
  while (queue.size() < 4 * k_limit) {
    queue += block;
  }
  for (bool appended : {false, true}) {
    SCOPED_TRACE(appended ? "appended to a file" : "moved to a new file");
    ScratchDir spool;
    ScratchDir outside;
    write_file(spool.file("MAIL.IN"), queue);
    const std::string target = outside.file("OUTBOX.TXT");
    if (appended) {
      write_file(target, k_old_queue);
    }
    RunOptions limited = with_timeout();
    limited.address_space_limit = k_limit;
    limited.arguments = {"--collect", target};
    ProgramRun run = run_program(spool.path(), limited);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_FALSE(read_file(spool.file("MAIL.IN")));
    std::optional<std::string> handed = read_file(target);
    ASSERT_TRUE(handed);
    EXPECT_TRUE(*handed == (appended ? k_old_queue + queue : queue))
        << handed->size() << " bytes handed over, " << queue.size() << " queued";
  }
}

TEST(OpenFiles, FewDescriptorsEndInANamedState) {
  if (built_with_sanitizers()) {
    GTEST_SKIP() << "the sanitizers' runtime needs descriptors of its own (the vptr check opens "
                    "a pipe), and reports false errors when none is left";
  }
  for (Order order : {Order::list_first, Order::multisend_first}) {
    std::vector<std::pair<std::uint64_t, std::string>> endings;
    for (std::uint64_t limit = 4; limit <= 8; ++limit) {
      SCOPED_TRACE(order_name(order) + ", RLIMIT_NOFILE " + std::to_string(limit));
      ScratchDir dir;
      fill(dir, order);
      const auto before = snapshot(dir.path());
      RunOptions limited = with_timeout();
      limited.open_files_limit = limit;
      ProgramRun run = run_program(dir.path(), limited);
      check_named_end(run, dir, order, before, false);
      check_drains_without_limits(dir);
      endings.emplace_back(limit, ending(run));
    }
    print_endings("RLIMIT_NOFILE, " + order_name(order), "descriptors", endings);
  }
}

// The fewest descriptors with which a run serves either request are enough to
// drain the spool.
TEST(OpenFiles, TheFewestDescriptorsThatServeDrainTheSpool) {
  constexpr std::uint64_t k_most = 64;
  std::uint64_t fewest = 4;
  for (; fewest <= k_most; ++fewest) {
    bool both_served = true;
    for (Order order : {Order::list_first, Order::multisend_first}) {
      ScratchDir dir;
      fill(dir, order);
      RunOptions limited = with_timeout();
      limited.open_files_limit = fewest;
      ProgramRun run = run_program(dir.path(), limited);
      ASSERT_FALSE(run.timed_out) << fewest << " descriptors";
      both_served = both_served && run.status == 0;
    }
    if (both_served) {
      break;
    }
  }
  ASSERT_LE(fewest, k_most) << "no run served a request with " << k_most << " descriptors";
  std::cout << "RLIMIT_NOFILE: the fewest descriptors that serve both requests: " << fewest << "\n";
  for (Order order : {Order::list_first, Order::multisend_first}) {
    SCOPED_TRACE(order_name(order) + ", RLIMIT_NOFILE " + std::to_string(fewest));
    ScratchDir dir;
    fill(dir, order);
    RunOptions limited = with_timeout();
    limited.open_files_limit = fewest;
    int handled = drain(dir, limited, [](const ProgramRun& run) {
      EXPECT_FALSE(run.timed_out);
      EXPECT_EQ(run.status, 0) << run.err;
    });
    EXPECT_EQ(handled, 2);
    EXPECT_EQ(request_files_in(dir.path()), std::set<std::string>{});
    EXPECT_EQ(read_file(dir.file("MAIL.IN")), reference(order).drained);
  }
}

} // namespace
} // namespace zorvin::reliability
