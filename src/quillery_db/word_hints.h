// What show and the edits add to a message of a word not found: the words that differ from it
// only in case, and, with no code page named, that the database's words are not UTF-8 (the
// likely reason a word typed in UTF-8 is not found).
#ifndef MENDEX_QUILLERY_DB_WORD_HINTS_H_
#define MENDEX_QUILLERY_DB_WORD_HINTS_H_

#include <string>
#include <string_view>

#include "cli/code_page.h"
#include "thesaurus/database.h"

namespace mendex {

// "; 'X' is" (or "; 'X', 'Y' are") for the headwords that differ from word (the database's
// bytes) only in case, compared through codePage to UTF-8 and lower-cased; empty when there are
// none. Reads every headword's entry into the state's current entry.
std::string headwordsSameButCase(DbState& state, CodePage& codePage, std::string_view word);

// The same for the synonyms of the current headword, loaded in slots 1..count.
std::string synonymsSameButCase(DbState& state, CodePage& codePage, std::string_view word);

// Whether, with no code page named, typed holds a UTF-8 character of more than one byte and the
// database's words are not UTF-8: the word cannot be the database's, nor go into it as it is.
bool typedInUtf8ForOtherCodePage(const CodePage& codePage, const Database& db,
                                 std::string_view typed);

// What to do about it: "name its code page with --charset or QUILLERY_CHARSET (CP850, say)".
inline constexpr char kNameTheCodePage[] =
    "name its code page with --charset or QUILLERY_CHARSET (CP850, say)";

}  // namespace mendex

#endif  // MENDEX_QUILLERY_DB_WORD_HINTS_H_
