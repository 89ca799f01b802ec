// Adding a synonym to a found headword.
//
//  1. A target already listed (a slot's trimmed text equals it) changes nothing.
//  2. The target is looked up. The lookup, and the new headword of step 4, change neither the
//     current entry nor the synonym table, which still describe the headword for step 5.
//  3. The line is refused, with nothing changed, when the result would not fit the format: 40
//     synonyms already, a copy over 255 bytes, a new target with the database full or an entry
//     over 255 bytes, or an entry that would start past position 16,777,215.
//  4. A missing target becomes a headword whose only synonym is the headword.
//  5. A copy of the headword's entry with the new reference is appended and the headword's index
//     record repointed to it; the old entry stays behind, unreferenced.
#include "thesaurus/lookup.h"
#include "thesaurus/synonyms.h"
#include "update/new_headword.h"
#include "update/synonym_add.h"

namespace mendex {

void extendEntry(DbState& state, std::string_view headword, int32_t linkRecord) {
  const SynonymTable& table = state.synonyms;
  const int32_t headwordLength = state.current.headwordLength;
  EntryWriter entry(headword);  // addSynonym refuses a copy past 255 bytes
  for (int k = 1; k <= table.count; ++k) entry.reference(table.records[k]);
  entry.reference(linkRecord);
  const int64_t position = imageSize(state.db.entries) + 1;
  writeEntryBytes(state.db, position, entry.bytes());
  writeIndexRecord(state.db, table.records[0], uint32_t(position), headwordLength,
                   headwordLength + kRefSlotSize * (table.count + 1));
}

UpdateResult addSynonym(DbState& state, std::string_view headword, std::string_view target) {
  // Nothing reads the target's entry: the line ends, and the next line's lookup replaces it.
  if (findSynonymOrHeadword(state, target) != 0) return {};
  const bool found = state.lookup.found;
  const Database& db = state.db;
  const int count = state.synonyms.count;
  if (count >= kMaxSynonyms) return {Outcome::kRefused, "the headword has 40 synonyms already"};
  if (state.current.headwordLength + kRefSlotSize * (count + 1) > kMaxEntryLength)
    return {Outcome::kRefused, "the headword's entry would pass 255 bytes"};
  int64_t entriesEnd = imageSize(db.entries);
  if (!found) {
    if (db.headwordCount >= kMaxHeadwords)
      return {Outcome::kRefused, "the database holds 16383 headwords"};
    if (target.size() + kRefSlotSize > size_t(kMaxEntryLength))
      return {Outcome::kRefused, "the synonym's entry would pass 255 bytes"};
    if (entriesEnd + 1 > int64_t(kMaxEntryPosition)) return {Outcome::kRefused, "entry file full"};
    entriesEnd += int64_t(target.size()) + kRefSlotSize;
  }
  if (entriesEnd + 1 > int64_t(kMaxEntryPosition)) return {Outcome::kRefused, "entry file full"};

  const int16_t headwordRecord = state.synonyms.records[0];
  int32_t linkRecord =
      found ? state.lookup.recordNumber : appendHeadword(state, target, true, headwordRecord);
  extendEntry(state, headword, linkRecord);
  return {Outcome::kApplied};
}

}  // namespace mendex
