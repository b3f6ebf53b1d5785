// The queue listing's JSON read back as a program would read it: a small
// JSON reader, and the check of a listing against its schema (version 2, as
// zorvin(8) documents it). Header-only, so that the end-to-end runner, which
// links nothing of the program, checks every listing it is given too.
#pragma once

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zorvin::testing {

struct JsonMember;

struct Json {
  enum class Type { null, boolean, number, string, array, object };
  Type type = Type::null;
  bool boolean = false;
  double number = 0;
  bool integer = false; // a number written without fraction or exponent
  std::int64_t whole = 0;
  // A string's characters: each \u00XX escape gives the byte XX, so that a
  // listing's bytes come back as they were; a character above U+00FF gives
  // its UTF-8 bytes.
  std::string text;
  std::vector<Json> items;
  // Of its own type rather than a pair, which clang cannot make of a type
  // it has not finished.
  std::vector<JsonMember> members; // in the order written

  const Json* find(std::string_view key) const;
  // The member key, or a null value when there is none.
  const Json& operator[](std::string_view key) const;
  bool is(Type wanted) const { return type == wanted; }
};

struct JsonMember {
  std::string name;
  Json value;
};

inline const Json* Json::find(std::string_view key) const {
  for (const auto& [name, value] : members) {
    if (name == key) {
      return &value;
    }
  }
  return nullptr;
}

inline const Json& Json::operator[](std::string_view key) const {
  static const Json k_none;
  const Json* value = find(key);
  return value != nullptr ? *value : k_none;
}

// Reads one JSON text; nothing when it is not valid JSON (the error says
// where).
class JsonReader {
public:
  explicit JsonReader(std::string_view text) : m_text(text) {}

  std::optional<Json> read(std::string& error) {
    Json value;
    skip_blanks();
    if (!value_at(value, 0)) {
      error = m_error + " at byte " + std::to_string(m_at);
      return std::nullopt;
    }
    skip_blanks();
    if (m_at != m_text.size()) {
      error = "bytes after the value at byte " + std::to_string(m_at);
      return std::nullopt;
    }
    return value;
  }

private:
  bool fail(const char* why) {
    m_error = why;
    return false;
  }
  void skip_blanks() {
    while (m_at < m_text.size() && (m_text[m_at] == ' ' || m_text[m_at] == '\t' ||
                                    m_text[m_at] == '\n' || m_text[m_at] == '\r')) {
      ++m_at;
    }
  }
  bool literal(std::string_view word) {
    if (m_text.substr(m_at, word.size()) != word) {
      return fail("unknown literal");
    }
    m_at += word.size();
    return true;
  }
  static void put_utf8(std::string& out, unsigned code) {
    if (code < 0x100) {
      out += static_cast<char>(code); // a byte, as the listing writes bytes
    } else if (code < 0x800) {
      out += static_cast<char>(0xC0 | (code >> 6));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | (code >> 12));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    }
  }
  bool string_at(std::string& out) {
    ++m_at; // the opening quote
    while (m_at < m_text.size()) {
      unsigned char c = static_cast<unsigned char>(m_text[m_at++]);
      if (c == '"') {
        return true;
      }
      if (c < 0x20) {
        return fail("a control byte in a string");
      }
      if (c != '\\') {
        out += static_cast<char>(c);
        continue;
      }
      if (m_at >= m_text.size()) {
        break;
      }
      char escape = m_text[m_at++];
      switch (escape) {
      case '"':
      case '\\':
      case '/':
        out += escape;
        break;
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'u': {
        if (m_at + 4 > m_text.size()) {
          return fail("a short \\u escape");
        }
        unsigned code = 0;
        for (int i = 0; i < 4; ++i) {
          char h = m_text[m_at++];
          if (!std::isxdigit(static_cast<unsigned char>(h))) {
            return fail("a bad \\u escape");
          }
          code = code * 16 + static_cast<unsigned>(std::isdigit(static_cast<unsigned char>(h))
                                                       ? h - '0'
                                                       : std::tolower(h) - 'a' + 10);
        }
        put_utf8(out, code);
        break;
      }
      default:
        return fail("an unknown escape");
      }
    }
    return fail("a string without its end");
  }
  bool number_at(Json& value) {
    std::size_t start = m_at;
    if (m_at < m_text.size() && m_text[m_at] == '-') {
      ++m_at;
    }
    std::size_t digits = m_at;
    while (m_at < m_text.size() && std::isdigit(static_cast<unsigned char>(m_text[m_at]))) {
      ++m_at;
    }
    if (m_at == digits || (m_text[digits] == '0' && m_at - digits > 1)) {
      return fail("a bad number");
    }
    value.integer = true;
    if (m_at < m_text.size() &&
        (m_text[m_at] == '.' || m_text[m_at] == 'e' || m_text[m_at] == 'E')) {
      value.integer = false;
      while (m_at < m_text.size() &&
             (std::isdigit(static_cast<unsigned char>(m_text[m_at])) ||
              std::string_view(".eE+-").find(m_text[m_at]) != std::string_view::npos)) {
        ++m_at;
      }
    }
    std::string written(m_text.substr(start, m_at - start));
    value.type = Json::Type::number;
    value.number = std::stod(written);
    if (value.integer) {
      value.whole = std::stoll(written);
    }
    return true;
  }
  bool value_at(Json& value, int depth) {
    if (depth > 64 || m_at >= m_text.size()) {
      return fail("nothing where a value belongs");
    }
    char c = m_text[m_at];
    if (c == 'n') {
      return literal("null");
    }
    if (c == 't' || c == 'f') {
      value.type = Json::Type::boolean;
      value.boolean = c == 't';
      return literal(c == 't' ? "true" : "false");
    }
    if (c == '"') {
      value.type = Json::Type::string;
      return string_at(value.text);
    }
    if (c == '[') {
      value.type = Json::Type::array;
      ++m_at;
      skip_blanks();
      if (m_at < m_text.size() && m_text[m_at] == ']') {
        ++m_at;
        return true;
      }
      for (;;) {
        Json item;
        skip_blanks();
        if (!value_at(item, depth + 1)) {
          return false;
        }
        value.items.push_back(std::move(item));
        skip_blanks();
        if (m_at < m_text.size() && m_text[m_at] == ',') {
          ++m_at;
          continue;
        }
        if (m_at < m_text.size() && m_text[m_at] == ']') {
          ++m_at;
          return true;
        }
        return fail("an array without its end");
      }
    }
    if (c == '{') {
      value.type = Json::Type::object;
      ++m_at;
      skip_blanks();
      if (m_at < m_text.size() && m_text[m_at] == '}') {
        ++m_at;
        return true;
      }
      for (;;) {
        skip_blanks();
        if (m_at >= m_text.size() || m_text[m_at] != '"') {
          return fail("a key that is no string");
        }
        std::string key;
        if (!string_at(key)) {
          return false;
        }
        if (value.find(key) != nullptr) {
          return fail("a key written twice");
        }
        skip_blanks();
        if (m_at >= m_text.size() || m_text[m_at] != ':') {
          return fail("a key without its colon");
        }
        ++m_at;
        skip_blanks();
        Json member;
        if (!value_at(member, depth + 1)) {
          return false;
        }
        value.members.push_back({std::move(key), std::move(member)});
        skip_blanks();
        if (m_at < m_text.size() && m_text[m_at] == ',') {
          ++m_at;
          continue;
        }
        if (m_at < m_text.size() && m_text[m_at] == '}') {
          ++m_at;
          return true;
        }
        return fail("an object without its end");
      }
    }
    return number_at(value);
  }

  std::string_view m_text;
  std::size_t m_at = 0;
  std::string m_error;
};

// Everything in a listing's JSON that its schema does not allow: a problem a
// line, empty when it is a listing of schema 2.
inline std::vector<std::string> listing_schema_problems(std::string_view listing) {
  std::vector<std::string> problems;
  std::string error;
  std::optional<Json> root = JsonReader(listing).read(error);
  if (!root) {
    return {"not JSON: " + error};
  }
  using Type = Json::Type;
  auto problem = [&](const std::string& where, const std::string& what) {
    problems.push_back(where + ": " + what);
  };
  auto field = [&](const Json& object, const std::string& where, const std::string& key,
                   std::initializer_list<Type> types) -> const Json* {
    const Json* value = object.find(key);
    if (value == nullptr) {
      problem(where, "no \"" + key + "\"");
      return nullptr;
    }
    for (Type type : types) {
      if (value->is(type)) {
        return value;
      }
    }
    problem(where + "." + key, "of the wrong type");
    return nullptr;
  };
  auto count = [&](const Json& object, const std::string& where, const std::string& key,
                   bool or_null = false) {
    const Json* value = field(object, where, key,
                              or_null ? std::initializer_list<Type>{Type::number, Type::null}
                                      : std::initializer_list<Type>{Type::number});
    if (value != nullptr && value->is(Type::number) && (!value->integer || value->whole < 0)) {
      problem(where + "." + key, "not a whole number of 0 or more");
    }
    return value != nullptr && value->is(Type::number) ? value->whole : -1;
  };
  auto snake = [](std::string_view code) {
    if (code.empty() || code.front() == '_' || code.back() == '_') {
      return false;
    }
    for (char c : code) {
      if (!(c >= 'a' && c <= 'z') && !(c >= '0' && c <= '9') && c != '_') {
        return false;
      }
    }
    return true;
  };
  auto code = [&](const Json& object, const std::string& where, const std::string& key,
                  const std::set<std::string>& known, bool or_null = false) {
    const Json* value = field(object, where, key,
                              or_null ? std::initializer_list<Type>{Type::string, Type::null}
                                      : std::initializer_list<Type>{Type::string});
    if (value != nullptr && value->is(Type::string) &&
        (!snake(value->text) || (!known.empty() && known.count(value->text) == 0))) {
      problem(where + "." + key, "\"" + value->text + "\" is no code of the schema");
    }
  };
  // A moment: "NAME" in RFC 3339 (UTC, Z) and "NAME_epoch" the same second.
  auto moment = [&](const Json& object, const std::string& where, const std::string& name) {
    const Json* text = field(object, where, name, {Type::string});
    std::int64_t epoch = count(object, where, name + "_epoch");
    const Json* written = object.find(name + "_epoch");
    if (written != nullptr && written->is(Type::number) && written->integer) {
      epoch = written->whole;
    }
    if (text == nullptr) {
      return;
    }
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    char tail = 0;
    const std::string& t = text->text;
    if (t.size() != 20 || t[4] != '-' || t[7] != '-' || t[10] != 'T' || t[13] != ':' ||
        t[16] != ':' ||
        std::sscanf(t.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%c", &y, &mo, &d, &h, &mi, &s, &tail) != 7 ||
        tail != 'Z') {
      problem(where + "." + name, "\"" + t + "\" is not RFC 3339 in UTC");
      return;
    }
    // Days from 1970-01-01 to the date (proleptic Gregorian).
    std::int64_t yy = y - (mo <= 2 ? 1 : 0);
    std::int64_t era = (yy >= 0 ? yy : yy - 399) / 400;
    std::int64_t yoe = yy - era * 400;
    std::int64_t doy = (153 * (mo > 2 ? mo - 3 : mo + 9) + 2) / 5 + d - 1;
    std::int64_t days = era * 146097 + yoe * 365 + yoe / 4 - yoe / 100 + doy - 719468;
    if (days * 86400 + h * 3600 + mi * 60 + s != epoch) {
      problem(where + "." + name,
              "\"" + t + "\" is not " + name + "_epoch " + std::to_string(epoch));
    }
  };

  const Json& top = *root;
  if (!top.is(Type::object)) {
    return {"the listing is not an object"};
  }
  if (const Json* schema = field(top, "listing", "schema", {Type::number});
      schema != nullptr && !(schema->integer && schema->whole == 2)) {
    problem("listing.schema", "not 2");
  }
  field(top, "listing", "directory", {Type::string});
  moment(top, "listing", "time");
  field(top, "listing", "run_in_progress", {Type::boolean});
  const Json* next = field(top, "listing", "next", {Type::string, Type::null});
  std::string marked;
  int marks = 0;
  if (const Json* files = field(top, "listing", "files", {Type::array})) {
    for (std::size_t i = 0; i < files->items.size(); ++i) {
      const Json& file = files->items[i];
      std::string where = "files[" + std::to_string(i) + "]";
      if (!file.is(Type::object)) {
        problem(where, "not an object");
        continue;
      }
      const Json* name = field(file, where, "name", {Type::string});
      count(file, where, "size");
      moment(file, where, "arrived");
      count(file, where, "age_seconds");
      code(file, where, "verdict", {"request", "hold", "skipped", "never_examined"});
      field(file, where, "verdict_text", {Type::string});
      code(file, where, "reason", {}, true);
      field(file, where, "reason_text", {Type::string});
      const Json* is_next = field(file, where, "next", {Type::boolean});
      if (is_next != nullptr && is_next->boolean) {
        ++marks;
        marked = name != nullptr ? name->text : "";
      }
      const Json* verdict = file.find("verdict");
      const Json* reason = file.find("reason");
      bool passed_over = verdict != nullptr && verdict->is(Type::string) &&
                         (verdict->text == "skipped" || verdict->text == "never_examined");
      if (passed_over && (reason == nullptr || !reason->is(Type::string))) {
        problem(where, "passed over without a reason");
      }
      const Json* request = field(file, where, "request", {Type::object, Type::null});
      if (request == nullptr || request->is(Type::null)) {
        continue;
      }
      if (passed_over) {
        problem(where, "passed over, but with a request");
      }
      std::string in = where + ".request";
      code(*request, in, "service", {"multisend", "list"});
      field(*request, in, "service_text", {Type::string});
      field(*request, in, "sender", {Type::string});
      field(*request, in, "title", {Type::string});
      field(*request, in, "language", {Type::string});
      code(*request, in, "answer", {"deliver", "language_error_reply", "distribute"});
      count(*request, in, "recipients");
      std::int64_t blocks = count(*request, in, "blocks", true);
      count(*request, in, "members", true);
      if (const Json* destinations = field(*request, in, "destinations", {Type::array})) {
        for (std::size_t j = 0; j < destinations->items.size(); ++j) {
          const Json& destination = destinations->items[j];
          std::string at = in + ".destinations[" + std::to_string(j) + "]";
          if (!destination.is(Type::object)) {
            problem(at, "not an object");
            continue;
          }
          const Json* kind = field(destination, at, "kind", {Type::string});
          if (kind != nullptr &&
              std::set<std::string>{"sender", "A", "C", "I", "H", "comma_part"}.count(kind->text) ==
                  0) {
            problem(at + ".kind", "\"" + kind->text + "\" is no kind of the schema");
          }
          field(destination, at, "address", {Type::string});
        }
        const Json* service = request->find("service");
        if (service != nullptr && service->text == "multisend" &&
            blocks != static_cast<std::int64_t>(destinations->items.size())) {
          problem(in, "a multi-send's blocks are not its destinations");
        }
      }
    }
  }
  if (marks > 1) {
    problem("listing", "more than one file is next");
  }
  if (next != nullptr && (next->is(Type::null) ? marks != 0 : next->text != marked)) {
    problem("listing.next", "is not the file marked next");
  }
  if (const Json* held = field(top, "listing", "held", {Type::array})) {
    for (std::size_t i = 0; i < held->items.size(); ++i) {
      const Json& file = held->items[i];
      std::string where = "held[" + std::to_string(i) + "]";
      if (!file.is(Type::object)) {
        problem(where, "not an object");
        continue;
      }
      field(file, where, "name", {Type::string});
      field(file, where, "request", {Type::string, Type::null});
      count(file, where, "size");
      moment(file, where, "arrived");
      moment(file, where, "held_at");
      count(file, where, "held_seconds");
      code(file, where, "reason", {});
      field(file, where, "reason_text", {Type::string});
    }
  }
  if (const Json* queue = field(top, "listing", "queue", {Type::object})) {
    field(*queue, "queue", "exists", {Type::boolean});
    count(*queue, "queue", "size");
    count(*queue, "queue", "blocks");
    field(*queue, "queue", "whole", {Type::boolean});
  }
  if (const Json* list = field(top, "listing", "list", {Type::object})) {
    field(*list, "list", "usable", {Type::boolean});
    field(*list, "list", "problem", {Type::string, Type::null});
    field(*list, "list", "language", {Type::string});
    count(*list, "list", "members");
  }
  if (const Json* notes = field(top, "listing", "notes", {Type::array})) {
    for (std::size_t i = 0; i < notes->items.size(); ++i) {
      const Json& note = notes->items[i];
      std::string where = "notes[" + std::to_string(i) + "]";
      if (!note.is(Type::object)) {
        problem(where, "not an object");
        continue;
      }
      code(note, where, "code", {});
      code(note, where, "severity", {"info", "warning", "critical"});
      field(note, where, "text", {Type::string});
    }
  }
  return problems;
}

} // namespace zorvin::testing
