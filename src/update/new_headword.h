// A new headword: appended with its entry, its index record and its sort slot where the lookup
// found it missing. Works on the shared DbState as the run's lookup of the line left it.
#ifndef MENDEX_UPDATE_NEW_HEADWORD_H_
#define MENDEX_UPDATE_NEW_HEADWORD_H_

#include <cstdint>
#include <string_view>

#include "thesaurus/database.h"
#include "update/update.h"

namespace mendex {

// Log line 'word (*)' whose word was not found: looks word up again and, when it is still
// missing and fits, appends it with no synonyms.
UpdateResult newHeadword(DbState& state, std::string_view word);

// Appends word as a new headword right after a lookup of word that did not find it: its entry
// (the text, then a reference to backRecord when withBackReference), its index record as record
// count + 1, and its sort slot at the lookup's last probe + 1. Returns the new record number.
int32_t appendHeadword(DbState& state, std::string_view word, bool withBackReference,
                       int32_t backRecord);

}  // namespace mendex

#endif  // MENDEX_UPDATE_NEW_HEADWORD_H_
