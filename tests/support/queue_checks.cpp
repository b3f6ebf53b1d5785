#include "queue_checks.h"

#include "commit/journal_record.h"
#include "dos/failure.h"
#include "fatal_report.h"
#include "spool/queue_format.h"

#include <algorithm>

namespace zorvin::testing {

namespace {

constexpr std::string_view k_terminator_line = "/EX\r\n";
constexpr std::size_t k_eof_mark_window = 128;

} // namespace

std::vector<std::size_t> block_ends(std::string_view queue) {
  std::vector<std::size_t> ends;
  for (std::size_t at = queue.find(k_terminator_line); at != std::string_view::npos;
       at = queue.find(k_terminator_line, at + 1)) {
    if (at == 0 || (at >= 2 && queue.substr(at - 2, 2) == "\r\n")) {
      ends.push_back(at + k_terminator_line.size());
    }
  }
  return ends;
}

std::vector<std::string> block_addresses(std::string_view queue) {
  std::vector<std::string> addresses;
  std::size_t begins = 0;
  for (std::size_t end : block_ends(queue)) {
    std::string_view first = queue.substr(begins, queue.find("\r\n", begins) - begins);
    addresses.emplace_back(first.substr(std::min<std::size_t>(3, first.size())));
    begins = end;
  }
  return addresses;
}

std::vector<std::string> lines_ending_early(std::string_view block) {
  std::vector<std::string> early;
  std::string_view body = block.substr(0, block.rfind(k_terminator_line));
  for (std::size_t at = 0; at < body.size();) {
    std::size_t end = std::min(body.find("\r\n", at), body.size());
    if (is_terminator_line(body.substr(at, end - at))) {
      early.emplace_back(body.substr(at, end - at));
    }
    at = end + 2;
  }
  return early;
}

bool record_left_open(const std::optional<std::string>& journal) {
  if (!journal || journal->empty()) {
    return false; // no journal, or one made by a run that never wrote a record
  }
  std::optional<JournalRecord> record = current_record(*journal);
  return !record || !record->done;
}

std::size_t append_start(std::string_view original) {
  std::size_t from = original.size() - std::min(original.size(), k_eof_mark_window);
  std::size_t mark = original.find('\x1A', from);
  return mark == std::string_view::npos ? original.size() : mark;
}

std::optional<std::size_t> whole_blocks_of(std::string_view queue, std::string_view original,
                                           std::string_view reference) {
  if (queue == original) {
    return 0;
  }
  std::size_t start = append_start(original);
  std::size_t count = 0;
  for (std::size_t end : block_ends(reference)) {
    if (end <= start) {
      continue;
    }
    ++count;
    if (end == queue.size()) {
      return queue == reference.substr(0, end) ? std::optional<std::size_t>(count) : std::nullopt;
    }
  }
  return std::nullopt;
}

std::string crlf(std::initializer_list<std::string_view> lines) {
  std::string text;
  for (std::string_view line : lines) {
    text.append(line).append("\r\n");
  }
  return text;
}

std::string crlf(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) {
    text.append(line).append("\r\n");
  }
  return text;
}

namespace {

// "zorvin: [cannot clean up: ]TEXT (N)[: FILE]" with TEXT the text of N.
bool is_failure_line(std::string_view line, bool cannot_clean_up, std::string* text = nullptr) {
  constexpr std::string_view k_prefix = "zorvin: ";
  constexpr std::string_view k_cannot = "cannot clean up: ";
  if (line.substr(0, k_prefix.size()) != k_prefix) {
    return false;
  }
  line.remove_prefix(k_prefix.size());
  if ((line.substr(0, k_cannot.size()) == k_cannot) != cannot_clean_up) {
    return false;
  }
  if (cannot_clean_up) {
    line.remove_prefix(k_cannot.size());
  }
  // The failure text is known, so the number follows it directly.
  for (int number = 0; number < 256; ++number) {
    std::string expected = std::string(failure_text(number)) + " (" + std::to_string(number) + ")";
    if (line.substr(0, expected.size()) == expected &&
        (line.size() == expected.size() || line.substr(expected.size(), 2) == ": ")) {
      if (text != nullptr) {
        *text = failure_text(number);
      }
      return true;
    }
  }
  return false;
}

bool is_stop_line(std::string_view line) {
  return line.rfind("zorvin: stopped by ", 0) == 0;
}

// A line that tells what became of the request or of MAIL.IN.
bool is_note(std::string_view line) {
  return line.rfind("zorvin: ", 0) == 0 && !is_failure_line(line, false) &&
         !is_failure_line(line, true) && !is_stop_line(line);
}

std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    if (end == std::string_view::npos) {
      end = text.size(); // status_problem refuses an unterminated last line
    }
    lines.emplace_back(text.substr(0, end));
    text.remove_prefix(std::min(end + 1, text.size()));
  }
  return lines;
}

} // namespace

std::string_view without_fatal_report(std::string_view console) {
  std::optional<FatalReport> report = find_fatal_report(console);
  return report ? console.substr(0, report->begins) : console;
}

std::string status_problem(int status, std::string_view console, std::string_view errors) {
  std::optional<FatalReport> fatal = find_fatal_report(console);
  std::string_view before = fatal ? console.substr(0, fatal->begins) : console;
  for (std::size_t i = 0; i < before.size(); i += 2) {
    if (before.substr(i, 2) != " \n") {
      return "console holds more than blank lines and the fatal error report";
    }
  }
  if (!errors.empty() && errors.back() != '\n') {
    return "standard error ends in the middle of a line";
  }
  std::vector<std::string> lines = lines_of(errors);
  // The notes of what the run found left by one before it come first.
  std::size_t found = 0;
  while (found < lines.size() && is_note(lines[found])) {
    ++found;
  }
  // Lines found..end-1: none, or one failure line (or the stop's).
  auto first_is_failure = [&](std::size_t end) {
    return end == found || (end == found + 1 &&
                            (is_failure_line(lines[found], false) || is_stop_line(lines[found])));
  };
  auto notes_from = [&](std::size_t first) {
    for (std::size_t i = first; i < lines.size(); ++i) {
      if (!is_note(lines[i])) {
        return false;
      }
    }
    return true;
  };
  switch (status) {
  case 0:
    if (fatal || !notes_from(0)) {
      return "status 0 with a fatal error report or a failure line";
    }
    return {};
  case 1:
    if (fatal || found == lines.size() || !first_is_failure(found + 1) || !notes_from(found + 1)) {
      return "status 1 without exactly one failure line (and notes), or with a fatal error report";
    }
    return {};
  case 255: {
    std::size_t cannot = found;
    while (cannot < lines.size() && !is_failure_line(lines[cannot], true)) {
      ++cannot;
    }
    std::string text;
    if (!fatal || cannot == lines.size() || !is_failure_line(lines[cannot], true, &text) ||
        text != fatal->text || !first_is_failure(cannot) || !notes_from(cannot + 1)) {
      return "status 255 without the fatal error report and its failure lines";
    }
    return {};
  }
  default:
    return "exit status " + std::to_string(status);
  }
}

std::string sample_text(int lines) {
  std::vector<std::string> text_lines;
  for (int i = 0; i < lines; ++i) {
    text_lines.push_back("Line " + std::to_string(i) + " of the text of the message.");
  }
  return crlf(text_lines);
}

std::string sample_multisend(const std::string& sender, int recipients) {
  constexpr std::string_view k_prefixes[] = {"A ", "C ", "I ", "H "};
  std::vector<std::string> lines = {"SP ZORVIN <" + sender, "Figures", "E"};
  for (int i = 0; i < recipients; ++i) {
    lines.push_back(std::string(k_prefixes[(i / 7) % 4]) + "R" + std::to_string(10000 + i));
  }
  lines.push_back("-----");
  return crlf(lines) + sample_text(40);
}

std::string sample_list(int members) {
  std::vector<std::string> lines = {"E,Staff list"};
  for (int i = 0; i < members; ++i) {
    lines.push_back("M" + std::to_string(10000 + i));
  }
  return crlf(lines);
}

} // namespace zorvin::testing
