/*
 * Checks the fixed wording of the reports and messages against literals written out here, so that
 * a changed blank, colon or letter fails a test. Texts that vary by language are looked up by a
 * text and a language code through find_text, which gives an optional view; the lines that do not
 * vary are compared as whole constants. The tests share no state and can run in any order. A
 * deliberate change of wording has to be made in these tables as well.
 */
#include "texts/catalogue.h"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <string_view>

using zorvin::find_text;
using zorvin::Text;

namespace {

// A continuation label: blanks, a colon and a blank.
std::string continuation(std::size_t blanks) {
  // The label is two characters longer than the count passed in: continuation(14) is 14 blanks
  // plus a colon and a blank, 16 in all. Callers therefore pass the label width less two.
  return std::string(blanks, ' ') + ": ";
}

// Twelve texts in six languages make 72 rows. A row is found by its text and code together, so the
// order of the rows does not matter, but a text without a row here goes unchecked.
TEST(CatalogueTest, EveryTextInEveryLanguage) {
  struct Row {
    const char* code;
    Text text;
    // Owns its characters because some rows are built by continuation(), whose temporary result is
    // gone once the array is initialised; a view of it would dangle.
    std::string expected;
    std::size_t length; // the length the label must have; 0 for texts without one
  };
  // Within one language, the labels of a block share a width so that their colons stand in one
  // column. The longest label sets it and the others are padded: in English "Information to" has
  // 14 characters, and with the colon and blank that makes 16, so "Message to" gets four blanks of
  // padding. The two blocks are measured apart, which is why English has 16 in the first and 14 in
  // the second.
  const Row rows[] = {
      // Sender lines. The P and S suffixes end without a colon.
      {"E", Text::sender_prefix, "Message from ", 0},
      {"E", Text::multisend_suffix, " via ZORVIN server - 1.3:", 0},
      {"E", Text::list_suffix, " via PAXTEL server - 1.3:", 0},
      {"F", Text::sender_prefix, "Message de ", 0},
      {"F", Text::multisend_suffix, " par serveur ZORVIN - 1.3:", 0},
      {"F", Text::list_suffix, " par serveur PAXTEL - 1.3:", 0},
      {"G", Text::sender_prefix, "Nachricht von ", 0},
      {"G", Text::multisend_suffix, " uber ZORVIN Server-1.3:", 0},
      {"G", Text::list_suffix, " uber PAXTEL Server-1.3:", 0},
      {"I", Text::sender_prefix, "Messaggio di ", 0},
      {"I", Text::multisend_suffix, " via sistema di servizio di ZORVIN - 1.3:", 0},
      {"I", Text::list_suffix, " via sistema di servizio di PAXTEL - 1.3:", 0},
      {"P", Text::sender_prefix, "Mensagem de ", 0},
      {"P", Text::multisend_suffix, " via ZORVIN server - 1.3", 0},
      {"P", Text::list_suffix, " via PAXTEL server - 1.3", 0},
      {"S", Text::sender_prefix, "Mensaje de ", 0},
      {"S", Text::multisend_suffix, " via ZORVIN server - 1.3", 0},
      {"S", Text::list_suffix, " via PAXTEL server - 1.3", 0},
      // Recipient summary labels of the multi-send message.
      {"E", Text::addressee_label, "Message to    : ", 16},
      {"E", Text::copy_label, "Send copy to  : ", 16},
      {"E", Text::information_label, "Information to: ", 16},
      {"E", Text::recipient_continuation, continuation(14), 16},
      {"F", Text::addressee_label, "Message pour    : ", 18},
      {"F", Text::copy_label, "Copie envoyee a : ", 18},
      {"F", Text::information_label, "Pour information: ", 18},
      {"F", Text::recipient_continuation, continuation(16), 18},
      {"G", Text::addressee_label, "Nachricht zu         : ", 23},
      {"G", Text::copy_label, "Schicken sie kopie zu: ", 23},
      {"G", Text::information_label, "Informationen zu     : ", 23},
      {"G", Text::recipient_continuation, continuation(21), 23},
      {"I", Text::addressee_label, "Messaggio a     : ", 18},
      {"I", Text::copy_label, "Spedisca copia a: ", 18},
      {"I", Text::information_label, "Informazioni a  : ", 18},
      {"I", Text::recipient_continuation, continuation(16), 18},
      {"P", Text::addressee_label, "Mensagem para  : ", 17},
      {"P", Text::copy_label, "Copia enviada a: ", 17},
      {"P", Text::information_label, "Como informacao: ", 17},
      {"P", Text::recipient_continuation, continuation(15), 17},
      {"S", Text::addressee_label, "Mensaje para    : ", 18},
      {"S", Text::copy_label, "Con copia para  : ", 18},
      {"S", Text::information_label, "Como informacion: ", 18},
      {"S", Text::recipient_continuation, continuation(16), 18},
      // List report labels; the copies word begins with a blank.
      {"E", Text::title_label, "Title       : ", 14},
      {"E", Text::sent_to_label, "Send copy to: ", 14},
      {"E", Text::sent_to_continuation, continuation(12), 14},
      {"E", Text::total_label, "Total       : ", 14},
      {"E", Text::copies_word, " copies", 0},
      {"F", Text::title_label, "Le titre   : ", 13},
      {"F", Text::sent_to_label, "Envoyee a  : ", 13},
      {"F", Text::sent_to_continuation, continuation(11), 13},
      {"F", Text::total_label, "Additionnez: ", 13},
      {"F", Text::copies_word, " copies", 0},
      {"G", Text::title_label, "Der titel            : ", 23},
      {"G", Text::sent_to_label, "Schicken sie kopie zu: ", 23},
      {"G", Text::sent_to_continuation, continuation(21), 23},
      {"G", Text::total_label, "Zahlen sie           : ", 23},
      {"G", Text::copies_word, " kopien zusammen", 0},
      {"I", Text::title_label, "Titolo          : ", 18},
      {"I", Text::sent_to_label, "Spedisca copia a: ", 18},
      {"I", Text::sent_to_continuation, continuation(16), 18},
      {"I", Text::total_label, "Addizioni       : ", 18},
      {"I", Text::copies_word, " copie", 0},
      {"P", Text::title_label, "Titulo   : ", 11},
      {"P", Text::sent_to_label, "Enviado a: ", 11},
      {"P", Text::sent_to_continuation, continuation(9), 11},
      {"P", Text::total_label, "Total    : ", 11},
      {"P", Text::copies_word, " copias", 0},
      {"S", Text::title_label, "Titulo   : ", 11},
      {"S", Text::sent_to_label, "Enviado a: ", 11},
      {"S", Text::sent_to_continuation, continuation(9), 11},
      {"S", Text::total_label, "Total    : ", 11},
      {"S", Text::copies_word, " copias", 0},
  };
  for (const Row& row : rows) {
    // The loop shares its assertions between the rows, so the trace is what names the failing one.
    // The text appears as its enumerator's number, and the expected string stands in quotes to
    // make trailing blanks visible.
    SCOPED_TRACE(std::string(row.code) + " text " + std::to_string(static_cast<int>(row.text)) +
                 ": \"" + row.expected + "\"");
    std::optional<std::string_view> text = find_text(row.text, row.code);
    // Must be an ASSERT, since the next line dereferences the optional. A missing text ends the
    // whole test, and the rows after it are not checked.
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, row.expected);
    // The length is a second, separate statement of the width: a label mistyped the same way in
    // the catalogue and in its row would pass the comparison above but fail here.
    if (row.length != 0) {
      EXPECT_EQ(text->size(), row.length);
    }
  }
}

// A code matches only as a whole and in upper case: "e" is not folded, " E" is not trimmed, and
// "EE" is not accepted for its first letter.
TEST(CatalogueTest, CodesOutsideTheSixSelectNothing) {
  for (const char* code : {"e", "s", "X", "", "EE", " E"}) {
    SCOPED_TRACE(std::string("code \"") + code + "\"");
    EXPECT_FALSE(zorvin::is_known_language(code));
    for (Text text : {Text::sender_prefix, Text::addressee_label, Text::recipient_continuation,
                      Text::title_label, Text::copies_word}) {
      // An unknown code gives no value at all, neither an empty text nor the English one; an
      // optional holding an empty view would count as true and fail here.
      EXPECT_FALSE(find_text(text, code));
    }
  }
  // The counterpart of the refusals above, which a function that refused everything would also
  // pass.
  for (const char* code : {"E", "F", "G", "I", "P", "S"}) {
    EXPECT_TRUE(zorvin::is_known_language(code)) << code;
  }
}

TEST(CatalogueTest, FixedTexts) {
  EXPECT_EQ(zorvin::k_rule, std::string(76, '='));
  // Comparing two std::array objects needs equal sizes, so a header with another number of lines
  // fails to compile rather than at run time. The empty second element is a line of the report
  // too.
  const std::array<std::string_view, 4> header = {"PAXTEL server - OK!", "", "PAXTEL server - 1.3",
                                                  "==================="};
  EXPECT_EQ(zorvin::k_list_report_header, header);
  // The underline is as long as the line above it, "PAXTEL server - 1.3", which has 19 characters;
  // a longer title line needs a longer underline.
  EXPECT_EQ(zorvin::k_list_report_header[3], std::string(19, '='));
  const std::array<std::string_view, 10> report = {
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
  EXPECT_EQ(zorvin::k_language_error_report, report);
  // Same width as the list report's underline, but drawn with hyphens instead of equals signs.
  EXPECT_EQ(zorvin::k_language_error_report[3], std::string(19, '-'));
}

} // namespace
