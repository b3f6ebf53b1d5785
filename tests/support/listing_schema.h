// The queue listing's JSON read back as a program would read it: a small
// JSON reader, and the check of a listing against its schema, the file the
// package ships (docs/queue-listing.schema.json, ZORVIN_LISTING_SCHEMA): the
// one description of the listing, which a real validator checks too
// (tests/formats). Header-only, so that the end-to-end runner, which links
// nothing of the program, checks every listing it is given too.
#pragma once

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zorvin::testing {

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
  std::vector<std::pair<std::string, Json>> members; // in the order written

  const Json* find(std::string_view key) const {
    for (const auto& [name, value] : members) {
      if (name == key) {
        return &value;
      }
    }
    return nullptr;
  }
  // The member key, or a null value when there is none.
  const Json& operator[](std::string_view key) const {
    static const Json k_none;
    const Json* value = find(key);
    return value != nullptr ? *value : k_none;
  }
  bool is(Type wanted) const { return type == wanted; }
};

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
        value.members.emplace_back(std::move(key), std::move(member));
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

// What a value breaks of a JSON Schema, for the keywords the listing's
// schema uses ($ref into $defs, type, const, enum, pattern, minimum,
// properties, required, additionalProperties, items, oneOf, allOf; the
// annotations are read past). Any other keyword is a problem of its own, so
// that a schema that grows past what this reads fails rather than passes.
class SchemaCheck {
public:
  explicit SchemaCheck(const Json& root) : m_root(root) {}

  void check(const Json& value, const Json& schema, const std::string& where,
             std::vector<std::string>& problems) const {
    if (!schema.is(Json::Type::object)) {
      problems.push_back(where + ": the schema here is no object");
      return;
    }
    for (const auto& [keyword, rule] : schema.members) {
      if (keyword == "$ref") {
        check(value, resolve(rule.text), where, problems);
      } else if (keyword == "type") {
        bool any = false;
        if (rule.is(Json::Type::string)) {
          any = is_type(value, rule.text);
        }
        for (const Json& type : rule.items) {
          any = any || is_type(value, type.text);
        }
        if (!any) {
          problems.push_back(where + ": of the wrong type");
        }
      } else if (keyword == "const" || keyword == "enum") {
        bool any = keyword == "const" && same(value, rule);
        for (const Json& allowed : rule.items) {
          any = any || same(value, allowed);
        }
        if (!any) {
          problems.push_back(where + ": " + shown(value) + " is not one the schema allows");
        }
      } else if (keyword == "pattern") {
        if (value.is(Json::Type::string) && !std::regex_search(value.text, std::regex(rule.text))) {
          problems.push_back(where + ": \"" + value.text + "\" does not match " + rule.text);
        }
      } else if (keyword == "minimum") {
        if (value.is(Json::Type::number) && value.number < rule.number) {
          problems.push_back(where + ": below " + shown(rule));
        }
      } else if (keyword == "properties") {
        for (const auto& [name, member] : value.members) {
          if (const Json* sub = rule.find(name)) {
            check(member, *sub, where + "." + name, problems);
          }
        }
      } else if (keyword == "required") {
        for (const Json& name : rule.items) {
          if (value.is(Json::Type::object) && value.find(name.text) == nullptr) {
            problems.push_back(where + ": no \"" + name.text + "\"");
          }
        }
      } else if (keyword == "additionalProperties") {
        const Json* known = schema.find("properties");
        for (const auto& [name, member] : value.members) {
          if (!rule.boolean && (known == nullptr || known->find(name) == nullptr)) {
            problems.push_back(where + ": \"" + name + "\" is no field of the schema");
          }
        }
      } else if (keyword == "items") {
        for (std::size_t i = 0; value.is(Json::Type::array) && i < value.items.size(); ++i) {
          check(value.items[i], rule, where + "[" + std::to_string(i) + "]", problems);
        }
      } else if (keyword == "oneOf" || keyword == "allOf") {
        std::size_t passed = 0;
        std::vector<std::string> first;
        for (const Json& sub : rule.items) {
          std::vector<std::string> found;
          check(value, sub, where, found);
          passed += found.empty() ? 1 : 0;
          if (first.empty()) {
            first = found;
          }
        }
        if (keyword == "oneOf" ? passed != 1 : passed != rule.items.size()) {
          problems.push_back(where + ": not " + (keyword == "oneOf" ? "one" : "all") +
                             " of the schemas it must match" +
                             (first.empty() ? "" : " (" + first.front() + ")"));
        }
      } else if (keyword != "$schema" && keyword != "$id" && keyword != "$defs" &&
                 keyword != "title" && keyword != "description") {
        problems.push_back(where + ": the schema's keyword \"" + keyword + "\" is not understood");
      }
    }
  }

private:
  const Json& resolve(const std::string& reference) const {
    const std::string prefix = "#/$defs/";
    const Json* defs = m_root.find("$defs");
    const Json* found = reference.starts_with(prefix) && defs != nullptr
                            ? defs->find(reference.substr(prefix.size()))
                            : nullptr;
    if (found == nullptr) {
      throw std::runtime_error("the listing's schema has no " + reference);
    }
    return *found;
  }
  static bool is_type(const Json& value, const std::string& type) {
    return (type == "object" && value.is(Json::Type::object)) ||
           (type == "array" && value.is(Json::Type::array)) ||
           (type == "string" && value.is(Json::Type::string)) ||
           (type == "boolean" && value.is(Json::Type::boolean)) ||
           (type == "null" && value.is(Json::Type::null)) ||
           (type == "number" && value.is(Json::Type::number)) ||
           (type == "integer" && value.is(Json::Type::number) && value.integer);
  }
  static bool same(const Json& a, const Json& b) {
    return a.type == b.type && a.text == b.text && a.boolean == b.boolean && a.number == b.number;
  }
  static std::string shown(const Json& value) {
    return value.is(Json::Type::string) ? "\"" + value.text + "\"" : std::to_string(value.whole);
  }
  const Json& m_root;
};

// The listing's schema, as the file the package ships holds it.
inline const Json& listing_schema() {
  static const Json schema = [] {
#ifndef ZORVIN_LISTING_SCHEMA
#error "the build names the listing's schema file (ZORVIN_LISTING_SCHEMA)"
#endif
    std::string text;
    std::FILE* in = std::fopen(ZORVIN_LISTING_SCHEMA, "rb");
    for (char piece[4096]; in != nullptr;) {
      std::size_t got = std::fread(piece, 1, sizeof piece, in);
      text.append(piece, got);
      if (got < sizeof piece) {
        std::fclose(in);
        break;
      }
    }
    std::string error;
    std::optional<Json> read = JsonReader(text).read(error);
    if (text.empty() || !read) {
      throw std::runtime_error(std::string("cannot read the listing's schema ") +
                               ZORVIN_LISTING_SCHEMA + ": " + error);
    }
    return *read;
  }();
  return schema;
}

// Everything in a listing's JSON that its schema does not allow, and what
// the listing's own rules beyond the schema forbid (each moment's two forms
// the same second, the file marked next the one "next" names, a file passed
// over with a reason and without a request, a multi-send's blocks its
// destinations): a problem a line, empty when it is a listing of schema 2.
inline std::vector<std::string> listing_schema_problems(std::string_view listing) {
  std::vector<std::string> problems;
  std::string error;
  std::optional<Json> root = JsonReader(listing).read(error);
  if (!root) {
    return {"not JSON: " + error};
  }
  SchemaCheck(listing_schema()).check(*root, listing_schema(), "listing", problems);
  using Type = Json::Type;
  // A moment: "NAME" in RFC 3339 and "NAME_epoch" the same second.
  auto moment = [&](const Json& object, const std::string& where, const std::string& name) {
    const Json* text = object.find(name);
    const Json* epoch = object.find(name + "_epoch");
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    if (text == nullptr || !text->is(Type::string) || epoch == nullptr ||
        !epoch->is(Type::number) ||
        std::sscanf(text->text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d", &y, &mo, &d, &h, &mi, &s) != 6) {
      return; // the schema tells what is missing or wrong there
    }
    // Days from 1970-01-01 to the date (proleptic Gregorian).
    std::int64_t yy = y - (mo <= 2 ? 1 : 0);
    std::int64_t era = (yy >= 0 ? yy : yy - 399) / 400;
    std::int64_t yoe = yy - era * 400;
    std::int64_t doy = (153 * (mo > 2 ? mo - 3 : mo + 9) + 2) / 5 + d - 1;
    std::int64_t days = era * 146097 + yoe * 365 + yoe / 4 - yoe / 100 + doy - 719468;
    if (days * 86400 + h * 3600 + mi * 60 + s != epoch->whole) {
      problems.push_back(where + "." + name + ": \"" + text->text + "\" is not " + name +
                         "_epoch " + std::to_string(epoch->whole));
    }
  };
  const Json& top = *root;
  moment(top, "listing", "time");
  moment(top, "listing", "last_served");
  std::string marked;
  int marks = 0;
  for (std::size_t i = 0; i < top["files"].items.size(); ++i) {
    const Json& file = top["files"].items[i];
    const std::string where = "files[" + std::to_string(i) + "]";
    moment(file, where, "arrived");
    if (file["next"].boolean) {
      ++marks;
      marked = file["name"].text;
    }
    const std::string& verdict = file["verdict"].text;
    const bool passed_over = verdict == "skipped" || verdict == "never_examined";
    if (passed_over && !file["reason"].is(Type::string)) {
      problems.push_back(where + ": passed over without a reason");
    }
    const Json& request = file["request"];
    if (passed_over && !request.is(Type::null)) {
      problems.push_back(where + ": passed over, but with a request");
    }
    if (request["service"].text == "multisend" && request["blocks"].is(Type::number) &&
        request["blocks"].whole !=
            static_cast<std::int64_t>(request["destinations"].items.size())) {
      problems.push_back(where + ".request: a multi-send's blocks are not its destinations");
    }
  }
  if (marks > 1) {
    problems.push_back("listing: more than one file is next");
  }
  const Json& next = top["next"];
  if (next.is(Type::null) ? marks != 0 : next.text != marked) {
    problems.push_back("listing.next: is not the file marked next");
  }
  for (std::size_t i = 0; i < top["held"].items.size(); ++i) {
    const std::string where = "held[" + std::to_string(i) + "]";
    moment(top["held"].items[i], where, "arrived");
    moment(top["held"].items[i], where, "held_at");
  }
  return problems;
}

} // namespace zorvin::testing
