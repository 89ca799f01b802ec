// The synonym table of the current headword: loading it from the current entry's references and
// searching it.
#ifndef MENDEX_THESAURUS_SYNONYMS_H_
#define MENDEX_THESAURUS_SYNONYMS_H_

#include <cstdint>
#include <string_view>

#include "thesaurus/database.h"

namespace mendex {

// Fills slots 1..count of the synonym table from the current entry's references.
void loadSynonyms(DbState& state);

// Slot k's text: slot 0's is the current entry's headword bytes, another's is read from its place
// now (spaces where the entry file ends).
const SlotText& synonymText(DbState& state, int k);

// The first slot k >= 1 whose trimmed text equals word, or 0 when there is none.
int findSynonym(DbState& state, std::string_view word);

// findSynonym of word and, when it gives 0, findHeadword of word: a synonym addition's two
// searches for its target, which the headword index makes in one.
int findSynonymOrHeadword(DbState& state, std::string_view word);

}  // namespace mendex

#endif  // MENDEX_THESAURUS_SYNONYMS_H_
