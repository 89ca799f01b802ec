// Character sets for the thesaurus exchange: the database holds the bytes of whatever code page
// it was made in (CP437 or CP850, most likely) and mendex never converts them; export-mythes and
// import-mythes convert words through iconv (cli/code_page.h), one whole word at a time, and
// compare them case-folded.
#ifndef MENDEX_QUILLERY_DB_CHARSET_H_
#define MENDEX_QUILLERY_DB_CHARSET_H_

#include <string>
#include <string_view>

#include "cli/code_page.h"

namespace mendex {

// UTF-8 text lower-cased character by character with towlower in the C.UTF-8 locale (for plain
// ASCII, A-Z become a-z, without any locale); the program's own locale is left as it is. False
// when text is not valid UTF-8, or no UTF-8 locale is there to lower-case other letters.
bool lowerUtf8(std::string_view text, std::string& out);

// The iconv name for the encoding a MyThes file names on its first line ("ISO8859-1", "UTF-8",
// "KOI8-R", "CP-1251", ...): the name itself, except the few that iconv spells otherwise.
std::string iconvName(std::string_view mythesEncoding);

}  // namespace mendex

#endif  // MENDEX_QUILLERY_DB_CHARSET_H_
