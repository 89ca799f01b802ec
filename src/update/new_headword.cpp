// A new headword: its entry appended to the entry file, its index record appended as record
// count + 1, its record number inserted into the sort file where the lookup left off.
#include "thesaurus/lookup.h"
#include "update/new_headword.h"

namespace mendex {

int32_t appendHeadword(DbState& state, std::string_view word, bool withBackReference,
                       int32_t backRecord) {
  Database& db = state.db;
  EntryWriter entry(word);  // both callers refuse what would pass 255 bytes
  if (withBackReference) entry.reference(backRecord);
  const int64_t position = imageSize(db.entries) + 1;
  writeEntryBytes(db, position, entry.bytes());
  int32_t record = db.headwordCount + 1;
  writeIndexRecord(db, record, uint32_t(position), int32_t(word.size()),
                   int32_t(entry.bytes().size()));
  insertSortSlot(state, state.lookup.lastProbe, record);
  db.headwordCount = record;
  return record;
}

UpdateResult newHeadword(DbState& state, std::string_view word) {
  findHeadword(state, word);  // its entry is never read: the line ends here
  if (state.lookup.found) return {};
  const Database& db = state.db;
  if (db.headwordCount >= kMaxHeadwords)
    return {Outcome::kRefused, "the database holds 16383 headwords"};
  if (word.size() > size_t(kMaxEntryLength))
    return {Outcome::kRefused, "headword longer than 255 bytes"};
  if (imageSize(db.entries) + 1 > int64_t(kMaxEntryPosition))
    return {Outcome::kRefused, "entry file full"};
  appendHeadword(state, word, false, 0);
  return {Outcome::kApplied};
}

}  // namespace mendex
