// Headword lookup by bisection over the sort file.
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
// without probing.
#include <cstdint>

#include "thesaurus/lookup.h"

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

}  // namespace mendex
