// Finding a headword: bisection over the sort file, or the headword index to the same outcome,
// and loading the entry a lookup ends on.
#ifndef MENDEX_THESAURUS_LOOKUP_H_
#define MENDEX_THESAURUS_LOOKUP_H_

#include <cstdint>
#include <string_view>

#include "thesaurus/database.h"

namespace mendex {

// Finds word by bisection over the sort file (or through the headword index, to the same
// outcome) and loads the entry it ends on (see lookup.cpp).
void lookupHeadword(DbState& state, std::string_view word);

// Loads record's entry into the current entry and its record number into slot 0 of the synonym
// table (whose text is the entry's headword bytes), as the end of a lookup does.
void loadRecordEntry(DbState& state, int16_t record);

// lookupHeadword for a caller that never reads the current entry or slot 0 as this lookup would
// leave them: the entry is not loaded, and only its index record is read again, since that read
// sets the shared buffer. The current entry and the synonym table stay as they were (a synonym
// addition relies on that).
void findHeadword(DbState& state, std::string_view word);

}  // namespace mendex

#endif  // MENDEX_THESAURUS_LOOKUP_H_
