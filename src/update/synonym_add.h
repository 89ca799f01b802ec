// A synonym added to a headword: the headword's entry copied to the end with one more reference,
// and the target made a headword first when it is none. Works on the shared DbState as the
// run's lookup and synonym load of the line left it.
#ifndef MENDEX_UPDATE_SYNONYM_ADD_H_
#define MENDEX_UPDATE_SYNONYM_ADD_H_

#include <cstdint>
#include <string_view>

#include "thesaurus/database.h"
#include "update/update.h"

namespace mendex {

// Log line 'headword (A) target' whose headword was found and whose synonyms are loaded.
UpdateResult addSynonym(DbState& state, std::string_view headword, std::string_view target);

// Appends the current headword's entry with one more reference (to linkRecord): headword's
// text, the references of the synonym table's slots 1..count, then linkRecord's; and repoints
// the headword's index record (slot 0's record) to the copy, recording the lengths written.
// headword is the word the lookup found: the headword's text as its index record gives it.
void extendEntry(DbState& state, std::string_view headword, int32_t linkRecord);

}  // namespace mendex

#endif  // MENDEX_UPDATE_SYNONYM_ADD_H_
