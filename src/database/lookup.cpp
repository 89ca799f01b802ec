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
// When every sort slot and index record read was read whole, the first probe's reads replace
// whatever the record number and the shared buffer held, so the outcome is a function of the
// images and the word: lookupHeadwordAgain relies on that to skip a repeated lookup, redoing only
// the last read, which sets the shared buffer.
#include <algorithm>
#include <cstring>

#include "database/database.h"

namespace mendex {

static constexpr int kMaxProbes = 16;

namespace {

// The first up to 8 bytes of a text as a big-endian number, so that numbers order as the bytes
// do; from must hold 8 readable bytes.
inline uint64_t prefixKey(const uint8_t* from) {
  uint64_t v;
  std::memcpy(&v, from, 8);
  return __builtin_bswap64(v);
}

// The word being looked up, with what the comparison of its first 8 bytes needs.
struct Probe {
  std::string_view word;
  uint64_t key;  // the word's first bytes, zero-padded
  explicit Probe(std::string_view w) : word(w) {
    uint8_t b[8] = {};
    if (!w.empty()) std::memcpy(b, w.data(), std::min<size_t>(8, w.size()));
    key = prefixKey(b);
  }
  // compareText(headword, word) for a headword of length n at p, with 8 bytes readable at p.
  int compareAt(const uint8_t* p, size_t n) const {
    size_t k = std::min({n, word.size(), size_t(8)});
    uint64_t mask = k == 0 ? 0 : ~uint64_t(0) << (8 * (8 - k));
    uint64_t h = prefixKey(p) & mask, w = key & mask;
    if (h != w) return h < w ? -1 : 1;
    if (k < 8) return n < word.size() ? -1 : n > word.size() ? 1 : 0;
    return compareText({reinterpret_cast<const char*>(p) + 8, n - 8}, word.substr(8));
  }
};

}  // namespace

void lookupHeadword(DbState& state, std::string_view word) {
  Database& db = state.db;
  LookupResult& result = state.lookup;
  const ImageView sort(db.sort), index(db.index), entries(db.entries);
  // The shared index-record buffer and the record number, held in locals during the probes and
  // stored back after them.
  uint8_t buffer[kIndexRecordSize];
  std::memcpy(buffer, db.indexBuffer, kIndexRecordSize);
  int16_t record = result.recordNumber;
  int32_t lo = 1;
  int32_t hi = db.headwordCount;
  int32_t lastProbe = result.lastProbe;
  bool found = false;
  bool whole = true;
  const Probe probe(word);
  for (int step = 0; step < kMaxProbes; ++step) {
    int32_t mid = (lo + hi) / 2;
    lastProbe = mid;
    int order = 1;  // slot 0 counts as greater than the word
    if (mid != 0) {
      const int64_t slot = sortSlotOffset(mid);
      if (sort.holds(slot, kSortSlotSize)) {
        record = decodeInt16(sort.data + slot);
      } else {
        whole = false;
        uint8_t b[kSortSlotSize];
        encodeInt16(record, b);
        sort.readPartly(slot, b, kSortSlotSize);
        record = decodeInt16(b);
      }
      const int64_t at = indexRecordOffset(record);
      whole = whole && index.holds(at, kIndexRecordSize);
      index.read(at, buffer, kIndexRecordSize);
      const IndexRecord r = decodeIndexRecord(buffer);
      const int64_t offset = int64_t(r.position) - 1;
      if (entries.holds(offset, std::max<int64_t>(r.headwordLength, 8))) {
        order = probe.compareAt(entries.data + offset, r.headwordLength);
      } else if (entries.holds(offset, r.headwordLength)) {  // no space filling needed
        order = compareText({reinterpret_cast<const char*>(entries.data) + offset, r.headwordLength},
                            word);
      } else {
        std::string& text = state.scratch;
        text.assign(r.headwordLength, ' ');
        entries.readPartly(offset, reinterpret_cast<uint8_t*>(text.data()), r.headwordLength);
        order = compareText(text, word);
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
  std::memcpy(db.indexBuffer, buffer, kIndexRecordSize);
  result.recordNumber = record;
  result.lastProbe = lastProbe;
  result.found = found;

  result.whole = whole && holds(db.index, indexRecordOffset(record), kIndexRecordSize);
  result.imageWrites = imageWrites(db);
  state.lastWord.assign(word);
  IndexRecord r = readIndexRecord(db, result.recordNumber);
  CurrentEntry& current = state.current;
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

void lookupHeadwordAgain(DbState& state, std::string_view word) {
  const LookupResult& last = state.lookup;
  if (last.whole && last.imageWrites == imageWrites(state.db) && state.lastWord == word) {
    // The same outcome; only the shared buffer, which a synonym load may have used since, is
    // put back as the lookup's last (whole) read left it.
    readIndexRecord(state.db, last.recordNumber);
    return;
  }
  lookupHeadword(state, word);
}

}  // namespace mendex
