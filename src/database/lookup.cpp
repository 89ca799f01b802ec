// Headword lookup by bisection over the sort file.
//
//  1. lo = 1, hi = headword count, found = false.
//  2. At most 16 probes: mid = (lo + hi) / 2 becomes the last probe; sort slot mid gives the
//     record number, whose index record becomes the current entry's and whose headword is
//     compared with the word. Greater: hi = mid - 1; less: lo = mid + 1; equal: found, stop.
//     The probes go on when lo passes hi; they then stay on slot hi, the last slot whose
//     headword is less than the word (0 when there is none).
//  3. A probe of slot 0 reads nothing and counts as a headword greater than the word.
//  4. Whether found or not, the record number last read from a sort slot is read again and its
//     whole entry becomes the current entry; its headword bytes and record number go to slot 0.
#include "database/database.h"

namespace mendex {

static constexpr int kMaxProbes = 16;

void lookupHeadword(DbState& state, std::string_view word) {
  Database& db = state.db;
  LookupResult& result = state.lookup;
  CurrentEntry& current = state.current;
  int32_t lo = 1;
  int32_t hi = db.headwordCount;
  result.found = false;
  for (int probe = 0; probe < kMaxProbes; ++probe) {
    int32_t mid = (lo + hi) / 2;
    result.lastProbe = mid;
    int order = 1;  // slot 0 counts as greater than the word
    if (mid != 0) {
      readSortSlot(db, mid, result.recordNumber);
      IndexRecord r = readIndexRecord(db, result.recordNumber);
      current.position = r.position;
      current.headwordLength = r.headwordLength;
      current.entryLength = r.entryLength;
      readEntryText(db, r.position, r.headwordLength, state.scratch);
      order = compareText(state.scratch, word);
    }
    if (order > 0) {
      hi = mid - 1;
    } else if (order < 0) {
      lo = mid + 1;
    } else {
      result.found = true;
      break;
    }
  }

  IndexRecord r = readIndexRecord(db, result.recordNumber);
  current.position = r.position;
  current.headwordLength = r.headwordLength;
  current.entryLength = r.entryLength;
  readEntryText(db, r.position, r.entryLength, current.bytes);
  SynonymSlot& slot0 = state.synonyms.slots[0];
  size_t headwordBytes = r.headwordLength < current.bytes.size() ? r.headwordLength
                                                                 : current.bytes.size();
  slot0.text.assign(current.bytes, 0, headwordBytes);
  slot0.recordNumber = result.recordNumber;
}

}  // namespace mendex
