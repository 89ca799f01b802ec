// Updating the thesaurus database: a new headword, a synonym added to a headword, a synonym
// removed from a headword. Each works on the shared DbState as the run driver's lookup and
// synonym load of the log line left it, and says whether it changed the database, changed
// nothing, or refused the line because the result would not fit the format.
#ifndef MENDEX_UPDATE_UPDATE_H_
#define MENDEX_UPDATE_UPDATE_H_

#include <cstdint>
#include <string_view>

#include "database/database.h"

namespace mendex {

enum class Outcome { kApplied, kNoEffect, kRefused };

struct UpdateResult {
  Outcome outcome = Outcome::kNoEffect;
  const char* reason = "";  // why a line was refused, in a few plain words
};

// Log line 'word (*)' whose word was not found: looks word up again and, when it is still
// missing and fits, appends it with no synonyms.
UpdateResult newHeadword(DbState& state, std::string_view word);

// Log line 'headword (A) target' whose headword was found and whose synonyms are loaded.
UpdateResult addSynonym(DbState& state, std::string_view headword, std::string_view target);

// Log line 'headword (D) target' whose headword was found and whose synonyms are loaded.
UpdateResult removeSynonym(DbState& state, std::string_view target);

// Appends word as a new headword right after a lookup of word that did not find it: its entry
// (the text, then a reference to backRecord when withBackReference), its index record as record
// count + 1, and its sort slot at the lookup's last probe + 1. Returns the new record number.
int32_t appendHeadword(DbState& state, std::string_view word, bool withBackReference,
                       int32_t backRecord);

// Moves sort slots lastProbe + 1 .. count one slot on and puts recordNumber in slot
// lastProbe + 1. Called with the headword count not yet raised.
void insertSortSlot(DbState& state, int32_t lastProbe, int32_t recordNumber);

// Appends the current headword's entry with one more reference (to linkRecord): headword's
// text, the references of the synonym table's slots 1..count, then linkRecord's; and repoints
// the headword's index record (slot 0's record) to the copy, recording the lengths written.
// headword is the word the lookup found: the headword's text as its index record gives it.
void extendEntry(DbState& state, std::string_view headword, int32_t linkRecord);

// Removes synonym slot k (1 <= k <= count) from the table and rewrites the current entry's whole
// reference part in place: the remaining references in order, then empty slots.
void deleteSynonym(DbState& state, int k);

}  // namespace mendex

#endif  // MENDEX_UPDATE_UPDATE_H_
