// show: words looked up as mendex looks up a log line's headword, each found word's dump line;
// with --listed-by, the headwords whose synonyms hold it.
#ifndef MENDEX_QUILLERY_DB_SHOW_H_
#define MENDEX_QUILLERY_DB_SHOW_H_

#include <cstddef>
#include <string>
#include <vector>

#include "cli/code_page.h"
#include "quillery_db/tool.h"
#include "thesaurus/database.h"

namespace mendex {

// show's output for words (the database's bytes): each found word's line (its headword and
// synonyms, or with listedBy the word and the headwords whose synonyms hold it), shown through
// codePage, in the order of words; the indexes of the words that are not headwords go to
// missing instead.
std::string showLines(DbState& state, CodePage& codePage, const std::vector<std::string>& words,
                      bool listedBy, std::vector<size_t>& missing);

extern const Command kShowCommand;

}  // namespace mendex

#endif  // MENDEX_QUILLERY_DB_SHOW_H_
