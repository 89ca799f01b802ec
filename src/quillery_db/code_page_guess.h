// Which code pages a database's words read in: check's warning of a code page named wrongly.
//
// A word reads as a word in a code page when it converts from it to UTF-8 and every character
// of 128 or more it gives is a letter (Latin, Greek or Cyrillic) of the one script that all of
// the word's letters share, ASCII letters being Latin: "Größe" in CP850 does, the same bytes in
// CP866 ("GrФсe") do not, nor do CP866's "дом" in CP850 ("ñ«¼").
#ifndef MENDEX_QUILLERY_DB_CODE_PAGE_GUESS_H_
#define MENDEX_QUILLERY_DB_CODE_PAGE_GUESS_H_

#include <string>
#include <string_view>
#include <vector>

#include "cli/code_page.h"

namespace mendex {

// The code pages tried, in the order a suggestion names them.
inline const std::vector<std::string>& candidateCodePages() {
  static const std::vector<std::string> pages = {
      "CP437", "CP850", "CP852", "CP866", "CP1250", "CP1251", "CP1252", "ISO-8859-1", "UTF-8"};
  return pages;
}

// Whether word (a database's bytes) reads as a word in the code page that toUtf8 converts from
// (an iconv descriptor opened from it to UTF-8).
bool readsAsWord(std::string_view word, Conversion& toUtf8);

// The warning (without "warning: ") when most of the non-ASCII words do not read as words in
// named: "most non-ASCII headwords do not read as words in CP866; they read as words in CP437,
// CP850 or CP852", naming the candidates in which the most read, when most do (that part is
// left out when none reads most). Empty when most read in named, when no word is non-ASCII, or
// when iconv does not know named.
std::string codePageMismatch(const std::vector<std::string_view>& words, const std::string& named);

}  // namespace mendex

#endif  // MENDEX_QUILLERY_DB_CODE_PAGE_GUESS_H_
