// A new headword: its entry appended to the entry file, its index record appended as record
// count + 1, its record number inserted into the sort file where the lookup left off.
#include <vector>

#include "thesaurus/lookup.h"
#include "update/new_headword.h"

namespace mendex {

void insertSortSlot(DbState& state, int32_t lastProbe, int32_t recordNumber) {
  Database& db = state.db;
  int64_t n = db.headwordCount;
  int64_t blockBytes = (n - lastProbe) * kSortSlotSize;
  const int64_t from = int64_t(lastProbe) * kSortSlotSize;
  if (blockBytes > 0 && holds(db.sort, from, size_t(blockBytes))) {
    moveWithin(db.sort, from, from + kSortSlotSize, size_t(blockBytes));
  } else if (blockBytes > 0) {
    std::vector<uint8_t>& block = state.block;
    block.assign(size_t(blockBytes), 0);
    readAt(db.sort, from, block.data(), block.size());
    writeAt(db.sort, from + kSortSlotSize, block.data(), block.size());
  }
  uint8_t slot[kSortSlotSize];
  encodeInt16(recordNumber, slot);
  writeRecord(db.sort, from, slot);
  headwordInserted(db, lastProbe + 1, recordNumber);
}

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
