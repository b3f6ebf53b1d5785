#include "commit/journal_record.h"

#include "base/record_text.h"
#include "base/text_ops.h"
#include "spool/names.h"

#include <algorithm>

namespace zorvin {

namespace {

// The format written, and the one before it, still read: a record left
// open by the program before it was brought up to date is put right too.
constexpr std::string_view k_magic = "zorvin journal 3";
constexpr std::string_view k_commit_magic = "zorvin commit 3";
constexpr std::string_view k_magic_2 = "zorvin journal 2";
constexpr std::string_view k_commit_magic_2 = "zorvin commit 2";
// The record's last line; its word is written over in place once the record
// is closed.
constexpr std::string_view k_state_open = "state open\n";
constexpr std::string_view k_state_done = "state done\n";

std::string member_line(const FileInfo& member) {
  return "member " + std::to_string(member.inode) + " " + std::to_string(member.size) + " " +
         std::to_string(member.mtime_ns) + " " + hex_of(member.name) + "\n";
}

std::string queue_line(const QueueBefore& queue) {
  if (queue.untouched) {
    return "queue untouched\n";
  }
  if (queue.created) {
    return "queue created " + std::to_string(queue.inode) + "\n";
  }
  return "queue " + std::to_string(queue.inode) + " " + std::to_string(queue.length) + " " +
         std::to_string(queue.append_at) + " " + hex_of(queue.tail) + " " + queue.check + "\n";
}

// The words of a line as format 3 has them: those of format 2 lose the
// device (and a member its change time), which nothing reads any more.
std::vector<std::string_view> words_as_format_3(std::string_view line, int format) {
  std::vector<std::string_view> w = words_of(line);
  if (format == 3) {
    return w;
  }
  if (w.size() == 7 && w[0] == "member") {
    return {w[0], w[2], w[3], w[4], w[6]};
  }
  if (w.size() == 4 && w[0] == "queue" && w[1] == "created") {
    return {w[0], w[1], w[3]};
  }
  if (w.size() == 6 && w[0] == "queue") {
    return {w[0], w[2], w[3], w[4], w[5], ""};
  }
  return {};
}

bool parse_member(std::string_view line, int format, FileInfo& member) {
  std::vector<std::string_view> w = words_as_format_3(line, format);
  if (w.size() != 5 || w[0] != "member" || !parse_number(w[1], member.inode) ||
      !parse_number(w[2], member.size) || !parse_number(w[3], member.mtime_ns)) {
    return false;
  }
  std::optional<std::string> name = bytes_of_hex(w[4]);
  if (!name || name->empty()) {
    return false;
  }
  member.name = *name;
  return true;
}

bool parse_queue(std::string_view line, int format, QueueBefore& queue) {
  if (line == "queue untouched") {
    queue.untouched = true;
    return true;
  }
  std::vector<std::string_view> w = words_as_format_3(line, format);
  if (w.size() == 3 && w[0] == "queue" && w[1] == "created") {
    queue.created = true;
    return parse_number(w[2], queue.inode);
  }
  if (w.size() != 6 || w[0] != "queue" || !parse_number(w[1], queue.inode) ||
      !parse_number(w[2], queue.length) || !parse_number(w[3], queue.append_at) ||
      (format == 3 && w[5].size() != 16)) {
    return false;
  }
  std::optional<std::string> tail = bytes_of_hex(w[4]);
  if (!tail || queue.append_at + tail->size() != queue.length) {
    return false;
  }
  queue.tail = *tail;
  queue.check = std::string(w[5]);
  return true;
}

// Every line after the batch line ends with the batch's number, so that a
// record written over another and torn part way shows which of its lines
// are its own.
std::string tagged(std::string line, std::uint64_t batch) {
  line.pop_back(); // the LF
  return line + " " + std::to_string(batch) + "\n";
}

// The line without its batch number, when it is the batch's.
std::optional<std::string_view> untagged(std::string_view line, std::uint64_t batch) {
  std::size_t blank = line.rfind(' ');
  std::uint64_t number = 0;
  if (blank == std::string_view::npos || !parse_number(line.substr(blank + 1), number) ||
      number != batch) {
    return std::nullopt;
  }
  return line.substr(0, blank);
}

// The body lines of a record, in order, as far as they are whole and the
// batch's; false when not even the batch and MAIL.IN lines are. With
// all_or_nothing, false as well at the first line that is not one.
bool parse_body(const std::vector<std::string_view>& lines, JournalRecord& record,
                bool all_or_nothing) {
  if (lines.size() < 2) {
    return false;
  }
  std::vector<std::string_view> batch = words_of(lines[0]);
  if (batch.size() != 2 || batch[0] != "batch" || !parse_number(batch[1], record.batch)) {
    return false;
  }
  std::optional<std::string_view> queue = untagged(lines[1], record.batch);
  if (!queue || !parse_queue(*queue, record.format, record.queue)) {
    return false;
  }
  for (std::size_t i = 2; i < lines.size(); ++i) {
    std::optional<std::string_view> line = untagged(lines[i], record.batch);
    FileInfo member;
    if (!line || !parse_member(*line, record.format, member)) {
      return !all_or_nothing;
    }
    record.members.push_back(std::move(member));
  }
  return true;
}

// The format whose magic line bytes begin with, or 0.
int format_of(std::string_view bytes) {
  for (auto [magic, format] : {std::pair(k_magic, 3), std::pair(k_magic_2, 2)}) {
    if (bytes.starts_with(magic) && bytes.substr(magic.size()).starts_with("\n")) {
      return format;
    }
  }
  return 0;
}

// What a place that holds no whole record still tells, line by line as far
// as its lines are whole, well formed and of the batch its batch line names.
std::optional<JournalRecord> parse_damaged(std::string_view bytes) {
  JournalRecord record;
  record.format = format_of(bytes);
  std::vector<std::string_view> lines = whole_lines(bytes);
  if (record.format == 0 || lines.empty()) {
    return std::nullopt;
  }
  std::vector<std::string_view> body(lines.begin() + 1, lines.end());
  if (!parse_body(body, record, false)) {
    return std::nullopt;
  }
  return record;
}

} // namespace

bool same_identity(const FileInfo& now, const FileInfo& recorded) {
  return now.inode == recorded.inode;
}

bool same_request(const FileInfo& now, const FileInfo& recorded) {
  return same_identity(now, recorded) && now.size == recorded.size &&
         now.mtime_ns == recorded.mtime_ns;
}

std::string sent_name(const JournalRecord& record, std::size_t member) {
  // Format 2 gave every batch the same names: a file left under one was
  // taken for a request of the next batch.
  return std::string(k_sent_prefix) +
         (record.format == 2 ? "" : std::to_string(record.batch) + ".") + std::to_string(member);
}

std::string journal_text(const JournalRecord& record) {
  std::string body = "batch " + std::to_string(record.batch) + "\n" +
                     tagged(queue_line(record.queue), record.batch);
  for (const FileInfo& member : record.members) {
    body += tagged(member_line(member), record.batch);
  }
  std::string text =
      framed_record(k_magic, body) + std::string(record.done ? k_state_done : k_state_open);
  if (record.served) {
    text += commit_text(record);
  }
  return text;
}

std::string commit_text(const JournalRecord& record) {
  std::string served = "served";
  for (std::size_t member : record.served.value_or(std::vector<std::size_t>{})) {
    served += " " + std::to_string(member);
  }
  return framed_record(k_commit_magic,
                       "batch " + std::to_string(record.batch) + "\n" + served + "\n");
}

std::uint64_t state_word_at(const JournalRecord& record) {
  JournalRecord alone = record;
  alone.served.reset();
  return record.at + journal_text(alone).size() - k_state_open.size() +
         std::string_view("state ").size();
}

std::optional<JournalRecord> parse_journal(std::string_view bytes) {
  JournalRecord record;
  record.format = format_of(bytes);
  if (record.format == 0) {
    return std::nullopt;
  }
  std::optional<Framed> framed = unframe_record(bytes, record.format == 3 ? k_magic : k_magic_2);
  if (!framed || !parse_body(framed->lines, record, true) || record.members.empty()) {
    return std::nullopt;
  }
  // A state line torn short counts as open: recovery then looks again.
  record.done = framed->rest.starts_with(k_state_done);
  // The commit of a batch of several, when it is whole and of this batch.
  std::string_view after_state =
      framed->rest.substr(std::min(framed->rest.size(), k_state_open.size()));
  if (std::optional<Framed> commit =
          unframe_record(after_state, record.format == 3 ? k_commit_magic : k_commit_magic_2, 2)) {
    std::vector<std::string_view> batch = words_of(commit->lines[0]);
    std::vector<std::string_view> served = words_of(commit->lines[1]);
    std::uint64_t number = 0;
    bool whole = batch.size() == 2 && batch[0] == "batch" && parse_number(batch[1], number) &&
                 number == record.batch && !served.empty() && served[0] == "served";
    std::vector<std::size_t> members;
    for (std::size_t i = 1; whole && i < served.size(); ++i) {
      std::size_t member = 0;
      whole = parse_number(served[i], member) && member < record.members.size();
      members.push_back(member);
    }
    if (whole) {
      record.served = std::move(members);
    }
  }
  return record;
}

JournalPlaces read_places(std::string_view journal) {
  JournalPlaces places;
  std::vector<JournalRecord> damaged;
  for (std::uint64_t at : {std::uint64_t{0}, k_journal_slot}) {
    if (at >= journal.size()) {
      break;
    }
    std::string_view place = journal.substr(static_cast<std::size_t>(at));
    if (at == 0) {
      place = place.substr(0, static_cast<std::size_t>(k_journal_slot));
    }
    if (std::optional<JournalRecord> record = parse_journal(place)) {
      record->at = at;
      if (!places.current || record->batch > places.current->batch) {
        places.current = std::move(record);
      }
    } else if (std::optional<JournalRecord> lines = parse_damaged(place)) {
      lines->at = at;
      damaged.push_back(std::move(*lines));
    }
  }
  for (JournalRecord& lines : damaged) {
    if (!places.current || lines.batch > places.current->batch) {
      places.newer_damaged = std::move(lines);
    }
  }
  return places;
}

std::optional<JournalRecord> current_record(std::string_view journal) {
  return read_places(journal).current;
}

} // namespace zorvin
