// DOS file names: the upper-case 8.3 names every file of the program goes by,
// and the "*" and "?" patterns that select them.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace zorvin {

enum class Wildcards { refused, allowed };

struct CanonicalName {
  std::string name; // the upper-case 8.3 name, without drive or directory
  int failure = 0;  // the failure number when the name cannot be used, else 0
};

// Makes a name canonical: upper-cased, resolved against the working directory
// (which is the root of drive C: here), a base name of more than eight
// characters split by a dot after the eighth, an extension cut to three.
// Fails with 52 for an empty name, 64 for a name that is not a valid DOS name
// (or holds a wildcard where none is allowed, or climbs above the working
// directory), 68 for another drive, and 76 for a name inside a subdirectory:
// subdirectories are outside the program's view.
CanonicalName canonical_name(std::string_view name, Wildcards wildcards);

// True when text (already upper-cased) is a valid 8.3 name: a base of one to
// eight bytes and an optional extension of one to three, each byte a letter,
// a digit, one of ! # $ % & ' ( ) - @ ^ _ ` { } ~ or 0x80 and above. Host files
// with other names are invisible to the program.
bool is_dos_name(std::string_view text);

// True when the canonical name matches the canonical pattern: "?" stands for
// one character, or for nothing at the end of the base or extension; "*"
// stands for the rest of the base or the extension.
bool matches_pattern(std::string_view pattern, std::string_view name);

// A canonical pattern made ready once, to match many names: the base padded
// to eight and the extension to three, each "*" turned into "?".
class DosPattern {
public:
  using Form = std::array<char, 11>;
  explicit DosPattern(std::string_view pattern) : m_form(form_of(pattern)) {}
  // The 11-byte form of a name, made once where one name meets many patterns.
  static Form form_of(std::string_view name);
  bool matches(const Form& name) const;
  bool matches(std::string_view name) const { return matches(form_of(name)); }

private:
  Form m_form;
};

} // namespace zorvin
