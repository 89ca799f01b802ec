// A synonym removed from a headword: its reference taken out of the entry in place. Works on
// the shared DbState as the run's lookup and synonym load of the line left it.
#ifndef MENDEX_UPDATE_SYNONYM_DELETE_H_
#define MENDEX_UPDATE_SYNONYM_DELETE_H_

#include <cstdint>
#include <string_view>

#include "thesaurus/database.h"
#include "update/update.h"

namespace mendex {

// Log line 'headword (D) target' whose headword was found and whose synonyms are loaded.
UpdateResult removeSynonym(DbState& state, std::string_view target);

// Removes synonym slot k (1 <= k <= count) from the table and rewrites the current entry's whole
// reference part in place: the remaining references in order, then empty slots.
void deleteSynonym(DbState& state, int k);

}  // namespace mendex

#endif  // MENDEX_UPDATE_SYNONYM_DELETE_H_
