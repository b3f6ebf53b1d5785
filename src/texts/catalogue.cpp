/*
 * Looks up fixed message texts in a table with a row per language and a column per text. Both
 * public functions go through language_index, which turns a code into a row number, so they agree
 * on which codes exist. find_text then takes the column from the enumerator's value, which ties
 * the table to the order of k_languages and of Text.
 */
#include "texts/catalogue.h"

#include <cstddef>

namespace zorvin {

namespace {

// Must equal the number of enumerators in Text: one more enumerator would index past the row,
// while a row with too few strings still compiles, its last columns being empty views.
constexpr std::size_t k_text_count = 12;

// One row per language, in the order of k_languages; one column per Text.
constexpr std::array<std::array<std::string_view, k_text_count>, 6> k_catalogue = {{
    {"Message from ", " via ZORVIN server - 1.3:", " via PAXTEL server - 1.3:", "Message to    : ",
     "Send copy to  : ", "Information to: ", "              : ",
     "Title       : ", "Send copy to: ", "            : ", "Total       : ", " copies"},
    {"Message de ", " par serveur ZORVIN - 1.3:", " par serveur PAXTEL - 1.3:",
     "Message pour    : ", "Copie envoyee a : ", "Pour information: ", "                : ",
     "Le titre   : ", "Envoyee a  : ", "           : ", "Additionnez: ", " copies"},
    {"Nachricht von ",
     " uber ZORVIN Server-1.3:", " uber PAXTEL Server-1.3:", "Nachricht zu         : ",
     "Schicken sie kopie zu: ", "Informationen zu     : ", "                     : ",
     "Der titel            : ", "Schicken sie kopie zu: ", "                     : ",
     "Zahlen sie           : ", " kopien zusammen"},
    {"Messaggio di ",
     " via sistema di servizio di ZORVIN - 1.3:", " via sistema di servizio di PAXTEL - 1.3:",
     "Messaggio a     : ", "Spedisca copia a: ", "Informazioni a  : ", "                : ",
     "Titolo          : ", "Spedisca copia a: ", "                : ",
     "Addizioni       : ", " copie"},
    {"Mensagem de ", " via ZORVIN server - 1.3", " via PAXTEL server - 1.3",
     "Mensagem para  : ", "Copia enviada a: ", "Como informacao: ", "               : ",
     "Titulo   : ", "Enviado a: ", "         : ", "Total    : ", " copias"},
    {"Mensaje de ", " via ZORVIN server - 1.3", " via PAXTEL server - 1.3",
     "Mensaje para    : ", "Con copia para  : ", "Como informacion: ", "                : ",
     "Titulo   : ", "Enviado a: ", "         : ", "Total    : ", " copias"},
}};

std::optional<std::size_t> language_index(std::string_view code) {
  for (std::size_t i = 0; i < k_languages.size(); ++i) {
    if (k_languages[i] == code) {
      return i;
    }
  }
  return std::nullopt;
}

} // namespace

std::optional<std::string_view> find_text(Text text, std::string_view code) {
  std::optional<std::size_t> language = language_index(code);
  if (!language) {
    return std::nullopt;
  }
  // For title_label and "G" this reads row 2, column 7, the text beginning "Der titel". The view
  // points at a string literal, so it stays valid for the whole run.
  return k_catalogue[*language][static_cast<std::size_t>(text)];
}

bool is_known_language(std::string_view code) {
  return language_index(code).has_value();
}

} // namespace zorvin
