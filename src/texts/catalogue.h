// The texts the program adds to messages, in the six languages E, F, G, I, P
// and S. Fixed data: nothing is read from a file.
#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace zorvin {

enum class Text {
  sender_prefix,
  multisend_suffix,
  list_suffix,
  addressee_label,
  copy_label,
  information_label,
  recipient_continuation,
  title_label,
  sent_to_label,
  sent_to_continuation,
  total_label,
  copies_word,
};

// The language codes, in the order in which all six are always written.
inline constexpr std::array<std::string_view, 6> k_languages = {"E", "F", "G", "I", "P", "S"};

// The text in the language of code; nothing for a code that is not one of
// the six (compared exactly: callers upper-case the code first).
std::optional<std::string_view> find_text(Text text, std::string_view code);

bool is_known_language(std::string_view code);

// The rule drawn in a multi-send message: 76 "=".
inline constexpr std::string_view k_rule =
    "============================================================================";

// The list report's header lines, the same in every language.
inline constexpr std::array<std::string_view, 4> k_list_report_header = {
    "PAXTEL server - OK!", "", "PAXTEL server - 1.3", "==================="};

// The language error report: header lines, then the error in E, F, G, I, P, S.
inline constexpr std::array<std::string_view, 10> k_language_error_report = {
    "PAXTEL server - RPRT",
    "",
    "PAXTEL server - 1.3",
    "-------------------",
    "Message in incorrect language! - Use: E, F, G, I, P, S",
    "Message dans langue inexacte! - Usage: E, F, G, I, P, S",
    "Nachricht in falscher sprache! - Usage: E, F, G, I, P, S",
    "Messagio in lingua incorretta! - L'uso: E, F, G, I, P, S",
    "Mensagem em lingua desconhecida! - Usar: E, F, G, I, P, S",
    "Mensaje en lenguaje incorrecto!  - Usar: E, F, G, I, P, S",
};

} // namespace zorvin
