// Headword lookup by bisection over the sort file, and the writes of a run to the images.
//
//  1. lo = 1, hi = headword count, found = false.
//  2. At most 16 probes: mid = (lo + hi) / 2 becomes the last probe; sort slot mid gives the
//     record number, whose index record is read into the shared buffer and whose headword (read
//     space-filled where the entry file ends) is compared with the word. Greater: hi = mid - 1;
//     less: lo = mid + 1; equal: found, stop. The probes go on when lo passes hi; they then stay
//     on slot hi, the last slot whose headword is less than the word (0 when there is none).
//  3. A probe of slot 0 reads nothing and counts as a headword greater than the word.
//  4. Whether found or not, the record number last read from a sort slot is read again and its
//     whole entry becomes the current entry; its headword bytes and record number go to slot 0.
//
// When the headword index is exact (thesaurus/headword_index.h) it gives steps 1 to 3's outcome
// without probing. This file alone speaks to the index: the lookups ask it, the run's plan is
// handed on to it, and each write of the images tells it first what the write will change.
#include "thesaurus/lookup.h"

#include <cstdint>
#include <vector>

#include "thesaurus/database.h"
#include "thesaurus/headword_index.h"

namespace mendex {

static constexpr int kMaxProbes = 16;

// The order of record's headword (read as the probe reads it) against word.
static int compareHeadword(DbState& state, const IndexRecord& r, std::string_view word) {
  return compareText(entryText(state.db, r.position, r.headwordLength, state.scratch), word);
}

// Steps 1 to 3.
static void bisect(DbState& state, std::string_view word) {
  Database& db = state.db;
  LookupResult& result = state.lookup;
  int32_t lo = 1;
  int32_t hi = db.headwordCount;
  result.found = false;
  for (int step = 0; step < kMaxProbes; ++step) {
    const int32_t mid = int32_t(uint32_t(lo + hi) / 2);  // lo >= 1 and hi >= -1
    result.lastProbe = mid;
    int order = 1;  // slot 0 counts as greater than the word
    if (mid != 0) {
      readSortSlot(db, mid, result.recordNumber);
      order = compareHeadword(state, readIndexRecord(db, result.recordNumber), word);
    }
    if (order > 0) {
      hi = mid - 1;
    } else if (order < 0) {
      lo = mid + 1;
    } else {
      result.found = true;
      return;
    }
  }
}

static void findSlot(DbState& state, std::string_view word) {
  if (!indexedLookup(state.db, word, state.lookup)) bisect(state, word);
}

void loadRecordEntry(DbState& state, int16_t record) {
  const IndexRecord r = readIndexRecord(state.db, record);
  CurrentEntry& current = state.current;
  current.position = r.position;
  current.headwordLength = r.headwordLength;
  current.entryLength = r.entryLength;
  readEntryText(state.db, r.position, r.entryLength, current.bytes);
  state.synonyms.records[0] = record;  // its text is the entry's headword bytes
}

void lookupHeadword(DbState& state, std::string_view word) {
  findSlot(state, word);
  loadRecordEntry(state, state.lookup.recordNumber);
}

void findHeadword(DbState& state, std::string_view word) {
  findSlot(state, word);
  readIndexRecord(state.db, state.lookup.recordNumber);
}

void expectLookups(Database& db, int64_t lookups) { planIndex(db, lookups); }

void writeIndexRecord(Database& db, int32_t n, uint32_t position, int32_t headwordLength,
                      int32_t entryLength) {
  const IndexRecord record{position & kMaxEntryPosition, uint8_t(headwordLength),
                           uint8_t(entryLength)};
  indexRecordRewriting(db, n, record);
  uint8_t b[kIndexRecordSize];
  encodeIndexRecord(record, b);
  writeRecord(db.index, indexRecordOffset(n), b);
}

void writeEntryBytes(Database& db, int64_t position, std::string_view bytes) {
  entryBytesWriting(db, position - 1, bytes.size());
  writeAt(db.entries, position - 1, bytes.data(), bytes.size());
}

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

}  // namespace mendex
