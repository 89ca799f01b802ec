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
//
//
// When the headword index is exact (database/headword_index.h) it gives steps 1 to 3's outcome
// without probing; a found word's last probe is then looked for in the sort image when asked
// (lastProbeOf).
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "database/database.h"

namespace mendex {

static constexpr int kMaxProbes = 16;

namespace {

// The word being looked up, with what the comparison of its first 8 bytes needs.
struct Probe {
  std::string_view word;
  uint64_t key;  // the word's first bytes, zero-padded
  explicit Probe(std::string_view w) : word(w), key(textPrefixKey(w)) {}
  // compareText(headword, word) for a headword of length n at p, with 8 bytes readable at p.
  // Both zero-padded to 8 bytes, the first byte where they differ orders them as the texts: a
  // real byte against a real one, or a padding 0 against a real byte of the longer text, which
  // is then not 0. Equal padded prefixes leave it to the texts.
  int compareAt(const uint8_t* p, size_t n) const {
    const uint64_t h = prefixKeyAt(p) & kKeepPrefixBytes[n < 8 ? n : 8];
    if (h != key) return h < key ? -1 : 1;
    if (n < 8 || word.size() < 8) return compareText({reinterpret_cast<const char*>(p), n}, word);
    return compareText({reinterpret_cast<const char*>(p) + 8, n - 8}, word.substr(8));
  }
};

// One probe of slot mid (>= 1) by the rules alone: the sort slot read over record's bytes, its
// index record read into the shared buffer, and the headword read with spaces where the entry
// image ends. Gives the order of the headword against the word; record is the slot's.
[[gnu::noinline]] int probeByTheRules(DbState& state, const Probe& probe, int32_t mid,
                                      int16_t& record) {
  Database& db = state.db;
  readSortSlot(db, mid, record);
  const IndexRecord r = readIndexRecord(db, record);
  const ImageView entries(db.entries);
  const int64_t offset = int64_t(r.position) - 1;
  if (entries.holds(offset, std::max<int64_t>(r.headwordLength, 8)))
    return probe.compareAt(entries.data + offset, r.headwordLength);
  if (entries.holds(offset, r.headwordLength))  // no space filling needed
    return compareText({reinterpret_cast<const char*>(entries.data) + offset, r.headwordLength},
                       probe.word);
  std::string& text = state.scratch;
  text.resize(r.headwordLength);
  entries.readText(offset, text.data(), r.headwordLength);
  return compareText(text, probe.word);
}

// The bisection of steps 1 to 3. A probe whose sort slot, index record and 255 bytes from the
// start of its headword the images hold is made in place; any other goes by the
// rules (probeByTheRules). Either reads the index record as readIndexRecord does: the shared
// buffer gets the bytes of the last record read, and a record read in part is read into it over
// what it held.
void bisect(DbState& state, std::string_view word) {
  Database& db = state.db;
  LookupResult& result = state.lookup;
  const ImageView sort(db.sort), index(db.index), entries(db.entries);
  int16_t record = result.recordNumber;
  int32_t lo = 1;
  int32_t hi = db.headwordCount;
  int32_t lastProbe = result.lastProbe;
  bool found = false;
  const Probe probe(word);
  // The bounds of the offsets read in place: as unsigned numbers, an offset o below the bound
  // for n bytes of an image of size s, s - n + 1 (0 when s < n), is one with o + n <= s, and a
  // negative offset is far past it. A headword is read in place when the image holds 255 bytes
  // from its start, enough for any headword and for the 8 bytes of its key.
  const auto bound = [](int64_t size, int64_t n) { return uint64_t(size >= n ? size - n + 1 : 0); };
  const uint64_t slotBound = bound(sort.size, kSortSlotSize);
  const uint64_t recordBound = bound(index.size, kIndexRecordSize);
  const uint64_t headwordBound = bound(entries.size, kMaxEntryLength);
  for (int step = 0; step < kMaxProbes; ++step) {
    const int32_t mid = int32_t(uint32_t(lo + hi) >> 1);  // lo >= 1 and hi >= -1
    lastProbe = mid;
    int order = 1;  // slot 0 counts as greater than the word
    if (mid != 0) {
      const uint64_t slot = uint64_t(sortSlotOffset(mid));
      const int16_t r = slot < slotBound ? decodeInt16(sort.data + slot) : 0;
      const uint64_t at = uint64_t(indexRecordOffset(r));  // r = 0: past every bound
      const IndexRecord rec = at < recordBound ? decodeIndexRecord(index.data + at) : IndexRecord{};
      const uint64_t offset = uint64_t(rec.position) - 1;  // position 0: past every bound
      if (offset < headwordBound) {
        record = r;
        db.bufferRecord = r;  // as readIndexRecord notes a record read whole
        order = probe.compareAt(entries.data + offset, rec.headwordLength);
      } else {
        order = probeByTheRules(state, probe, mid, record);
      }
    }
    if (order > 0) {
      hi = mid - 1;
    } else if (order < 0) {
      lo = mid + 1;
    } else {
      found = true;
      break;
    }
  }
  result.recordNumber = record;
  result.lastProbe = lastProbe;
  result.found = found;
  result.probeLater = false;
}

}  // namespace

// Steps 1 to 3: the lookup result.
static void findSlot(DbState& state, std::string_view word, TableHit* hit = nullptr) {
  if (!indexedLookup(state.db, word, state.lookup, hit)) bisect(state, word);
}

int32_t lastProbeOf(const DbState& state) {
  const LookupResult& result = state.lookup;
  if (!result.probeLater) return result.lastProbe;
  const Database& db = state.db;
  for (int32_t s = 1; s <= db.headwordCount; ++s) {
    int16_t record = 0;
    readSortSlot(db, s, record);
    if (record == result.recordNumber) return s;
  }
  return result.lastProbe;
}

void loadRecordEntry(DbState& state, int16_t record) {
  Database& db = state.db;
  const IndexRecord r = readIndexRecord(db, record);
  CurrentEntry& current = state.current;
  current.position = r.position;
  current.headwordLength = r.headwordLength;
  current.entryLength = r.entryLength;
  readEntryText(db, r.position, r.entryLength, current.bytes);
  state.synonyms.records[0] = record;  // its text is the entry's headword bytes
  state.synonyms.refsInOrder = false;  // slots 1..count are another entry's
}

void lookupHeadword(DbState& state, std::string_view word, TableHit* hit) {
  findSlot(state, word, hit);
  loadRecordEntry(state, state.lookup.recordNumber);
}

void findHeadword(DbState& state, std::string_view word, TableHit* hit) {
  findSlot(state, word, hit);
  readIndexRecord(state.db, state.lookup.recordNumber);
}

}  // namespace mendex
