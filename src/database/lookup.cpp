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
// When the first probe reads a sort slot and every sort slot and index record is read whole, the
// probes' reads replace whatever the record number and the shared buffer held, so the outcome
// (found, last probe, record number) is a function of the word, the headword count and the
// images; the shared buffer is then left as step 4's read of the last record sets it. The memo
// keeps such outcomes for one epoch (headword stamp and count unchanged), and a lookup of a word
// it holds goes straight to step 4.
#include <algorithm>
#include <cstdint>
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

// A kept found outcome for word, taken into the result when its record's headword text is the
// word.
bool takeFound(const Database& db, const FoundOutcomeSet& set, uint16_t tag, uint16_t epoch,
               std::string_view word, LookupResult& result) {
  for (const FoundOutcome& way : set.ways) {
    if (way.epoch != epoch || way.tag != tag) continue;
    const int64_t at = indexRecordOffset(way.recordNumber);
    if (!holds(db.index, at, kIndexRecordSize)) continue;
    const IndexRecord r = decodeIndexRecord(db.index.bytes.data() + at);
    const int64_t offset = int64_t(r.position) - 1;
    if (r.headwordLength != word.size() || !holds(db.entries, offset, word.size()) ||
        (!word.empty() &&
         std::memcmp(db.entries.bytes.data() + offset, word.data(), word.size()) != 0))
      continue;
    result.found = true;
    result.lastProbe = way.lastProbe;
    result.recordNumber = way.recordNumber;
    return true;
  }
  return false;
}

// The bisection of steps 1 to 3. Returns whether its outcome may be kept in the memo.
bool bisect(DbState& state, std::string_view word) {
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
        text.resize(r.headwordLength);
        entries.readText(offset, text.data(), r.headwordLength);
        order = compareText(text, word);
      }
    } else if (step == 0) {
      whole = false;  // nothing read: the outcome is what the last lookup left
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
  return whole;
}

}  // namespace

uint64_t hashWord(std::string_view w) {
  uint64_t h = 0x9e3779b97f4a7c15ull ^ w.size();
  size_t i = 0;
  for (; i + 8 <= w.size(); i += 8) {
    uint64_t v;
    std::memcpy(&v, w.data() + i, 8);
    h = (h ^ v) * 0xff51afd7ed558ccdull;
  }
  uint64_t v = 0;
  if (i < w.size()) std::memcpy(&v, w.data() + i, w.size() - i);
  h = (h ^ v) * 0xc4ceb9fe1a85ec53ull;
  return h ^ h >> 29;
}

// The memo's epoch for the headword stamp and count; every kept found outcome is dropped when the
// epochs start again.
uint16_t memoEpoch(LookupMemo& memo, uint64_t stamp, int32_t count) {
  bool restarted;
  const uint32_t epoch = advanceEpoch(memo.epoch, stamp, count, UINT16_MAX, restarted);
  if (restarted) std::fill(memo.sets.begin(), memo.sets.end(), FoundOutcomeSet{});
  return uint16_t(epoch);
}

void sizeLookupMemo(LookupMemo& memo, size_t outcomes) {
  size_t sets = 1;
  while (sets * 4 < std::min<size_t>(outcomes, 32768)) sets *= 2;
  memo.sets.assign(outcomes == 0 ? 0 : sets, FoundOutcomeSet{});
  memo.epoch = Epoch{};
  memo.missing = MissingOutcome{};
}

void warmLookup(const DbState& state, uint64_t hash, bool deep) {
  const LookupMemo& memo = state.memo;
  if (memo.sets.empty()) return;
  const FoundOutcomeSet& set = memo.sets[hash & (memo.sets.size() - 1)];
  if (!deep) {
    __builtin_prefetch(&set);
    return;
  }
  const Database& db = state.db;
  for (const FoundOutcome& way : set.ways) {
    if (way.tag != uint16_t(hash >> 48) || way.epoch == 0) continue;
    const int64_t at = indexRecordOffset(way.recordNumber);
    if (!holds(db.index, at, kIndexRecordSize)) return;
    const IndexRecord r = decodeIndexRecord(db.index.bytes.data() + at);
    const int64_t offset = int64_t(r.position) - 1;
    if (holds(db.entries, offset, r.entryLength)) __builtin_prefetch(db.entries.bytes.data() + offset);
    return;
  }
}

// Steps 1 to 3, from the memo when it can: sets the lookup result.
static void decide(DbState& state, std::string_view word) {
  Database& db = state.db;
  LookupMemo& memo = state.memo;
  LookupResult& result = state.lookup;
  const int32_t count = db.headwordCount;
  const bool remember = !memo.sets.empty() && count >= 1 && count <= INT16_MAX;
  uint64_t stamp = 0, hash = 0;
  uint16_t epoch = 0;
  bool known = false;
  if (remember) {
    stamp = headwordStamp(db);
    epoch = memoEpoch(memo, stamp, count);
    const HashedWord& hint = memo.hint;
    hash = hint.data == word.data() && hint.size == word.size() ? hint.hash : hashWord(word);
    const MissingOutcome& missing = memo.missing;
    if (takeFound(db, memo.sets[hash & (memo.sets.size() - 1)], uint16_t(hash >> 48), epoch,
                  word, result)) {
      known = true;
    } else if (missing.stamp == stamp && missing.headwordCount == count && missing.word == word) {
      result.found = false;
      result.lastProbe = missing.lastProbe;
      result.recordNumber = missing.recordNumber;
      known = true;
    }
    memo.hits += known;
  }
  if (!known && bisect(state, word) && remember) {
    if (result.found) {
      FoundOutcome* ways = memo.sets[hash & (memo.sets.size() - 1)].ways;
      std::copy_backward(ways, ways + 7, ways + 8);
      ways[0] = {uint16_t(hash >> 48), epoch, int16_t(result.lastProbe), result.recordNumber};
    } else if (word.size() <= size_t(kMaxEntryLength)) {  // a longer word is never added
      MissingOutcome& missing = memo.missing;
      missing.stamp = stamp;
      missing.headwordCount = count;
      missing.lastProbe = result.lastProbe;
      missing.recordNumber = result.recordNumber;
      missing.word.assign(word);
    }
  }
}

void lookupHeadword(DbState& state, std::string_view word) {
  decide(state, word);
  Database& db = state.db;
  const LookupResult& result = state.lookup;
  IndexRecord r = readIndexRecord(db, result.recordNumber);
  CurrentEntry& current = state.current;
  current.position = r.position;
  current.headwordLength = r.headwordLength;
  current.entryLength = r.entryLength;
  readEntryText(db, r.position, r.entryLength, current.bytes);
  SynonymSlot& slot0 = state.synonyms.slots[0];
  size_t headwordBytes = r.headwordLength < current.bytes.size() ? r.headwordLength
                                                                 : current.bytes.size();
  slot0.text.assign(current.bytes.data(), headwordBytes);
  slot0.recordNumber = result.recordNumber;
}

void findHeadword(DbState& state, std::string_view word) {
  decide(state, word);
  readIndexRecord(state.db, state.lookup.recordNumber);
}

}  // namespace mendex
