#include "database/headword_index.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "database/database.h"

namespace mendex {

namespace {

using State = HeadwordIndex::State;
constexpr size_t kTableSize = 32768;  // a power of two, at least twice the headwords held

uint64_t prefixOf(const char* text, size_t n) {
  uint8_t b[8] = {};
  if (n != 0) std::memcpy(b, text, std::min<size_t>(n, 8));
  uint64_t v;
  std::memcpy(&v, b, 8);
  return __builtin_bswap64(v);
}

uint32_t hashOf(std::string_view w) {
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
  return uint32_t(h >> 32);
}

std::string_view textOf(const Database& db, const HeadwordIndex& x, int16_t record) {
  const HeadwordIndex::Text& t = x.textOf[size_t(record)];
  return {reinterpret_cast<const char*>(db.entries.bytes.data()) + t.offset, t.length};
}

// compareText(headword of slot index k, word), the prefixes first.
int compareSlot(const Database& db, const HeadwordIndex& x, size_t k, uint64_t prefix,
                std::string_view word) {
  if (x.prefixes[k] != prefix) return x.prefixes[k] < prefix ? -1 : 1;
  return compareText(textOf(db, x, x.records[k]), word);
}

// Where record r's headword text lies; false when it is not whole (conditions 2, 3).
bool locate(const Database& db, int32_t r, HeadwordIndex::Text& t) {
  if (r < 1 || !holds(db.index, indexRecordOffset(r), kIndexRecordSize)) return false;
  const IndexRecord rec = decodeIndexRecord(db.index.bytes.data() + indexRecordOffset(r));
  const int64_t offset = int64_t(rec.position) - 1;
  if (!holds(db.entries, offset, rec.headwordLength)) return false;
  t = {uint32_t(offset), rec.headwordLength};
  return true;
}

void drop(HeadwordIndex& x) {
  const bool allowed = x.allowed;
  x = HeadwordIndex{};
  x.allowed = allowed;
  x.state = State::kDropped;
}

bool current(const Database& db, const HeadwordIndex& x) {
  return x.generations[0] == db.entries.generation && x.generations[1] == db.index.generation &&
         x.generations[2] == db.sort.generation && x.records.size() == size_t(db.headwordCount);
}

// Marks the bytes of text t as held.
void holdText(const Database& db, HeadwordIndex& x, HeadwordIndex::Text t) {
  const size_t words = size_t(imageSize(db.entries) + 63) / 64;
  if (x.textBits.size() < words) x.textBits.resize(std::max(words, 2 * x.textBits.size()), 0);
  for (uint32_t b = t.offset, end = t.offset + t.length; b < end;) {
    const uint32_t upTo = std::min(end, (b / 64 + 1) * 64);
    const uint64_t run = upTo - b == 64 ? ~uint64_t(0) : ((uint64_t(1) << (upTo - b)) - 1);
    x.textBits[b / 64] |= run << (b % 64);
    b = upTo;
  }
}

// Whether record's headword is word, whose prefix is given: for a word of at most 8 bytes the
// length and the prefix tell, without reading the text.
bool isText(const Database& db, const HeadwordIndex& x, int16_t record, std::string_view word,
            uint64_t prefix) {
  if (word.size() > 8) return textOf(db, x, record) == word;
  return x.textOf[size_t(record)].length == word.size() &&
         x.prefixes[size_t(x.slotOf[size_t(record)] - 1)] == prefix;
}

// The table entry for word (its record, or 0 when the table holds no such headword), and the
// place where it is or would go.
uint32_t* findInTable(const Database& db, HeadwordIndex& x, std::string_view word, uint32_t hash,
                      uint64_t prefix, int16_t& record) {
  const uint32_t tag = hash >> 16 | 1;  // never 0, so that a used entry is never 0
  for (size_t i = hash & (kTableSize - 1);; i = (i + 1) & (kTableSize - 1)) {
    uint32_t& e = x.table[i];
    if (e == 0) {
      record = 0;
      return &e;
    }
    if (e >> 16 == tag && isText(db, x, int16_t(e & 0xFFFF), word, prefix)) {
      record = int16_t(e & 0xFFFF);
      return &e;
    }
  }
}

// Enters record (its text, slot and prefix set) in the table.
void enter(const Database& db, HeadwordIndex& x, int16_t record) {
  const std::string_view text = textOf(db, x, record);
  const uint32_t hash = hashOf(text);
  int16_t there;
  *findInTable(db, x, text, hash, prefixOf(text.data(), text.size()), there) =
      (hash >> 16 | 1) << 16 | uint16_t(record);
  x.untrimmed += trimmedText(text).size() != text.size();
}

void build(Database& db) {
  HeadwordIndex& x = db.headwords;
  drop(x);
  x.generations[0] = db.entries.generation;
  x.generations[1] = db.index.generation;
  x.generations[2] = db.sort.generation;
  const int32_t n = db.headwordCount;
  if (!x.allowed || n > kMaxHeadwords) return;
  x.records.resize(size_t(n));
  x.prefixes.resize(size_t(n));
  x.slotOf.assign(size_t(n) + 1, 0);
  x.textOf.resize(size_t(n) + 1);
  for (int32_t s = 1; s <= n; ++s) {
    const int16_t r = decodeInt16(db.sort.bytes.data() + sortSlotOffset(s));
    if (r > n || !locate(db, r, x.textOf[size_t(r > 0 ? r : 0)])) return drop(x);
    const std::string_view text = textOf(db, x, r);
    x.records[size_t(s - 1)] = r;
    x.prefixes[size_t(s - 1)] = prefixOf(text.data(), text.size());
    x.slotOf[size_t(r)] = int16_t(s);
    if (s > 1 && compareText(textOf(db, x, x.records[size_t(s - 2)]), text) >= 0) return drop(x);
  }
  x.table.assign(kTableSize, 0);
  for (int32_t r = 1; r <= n; ++r) {
    enter(db, x, int16_t(r));
    holdText(db, x, x.textOf[size_t(r)]);
  }
  x.state = State::kExact;
}

// Every slot number from slot on goes one up.
void moveSlotsOn(std::vector<int16_t>& slots, int32_t slot) {
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i below = _mm_set1_epi16(int16_t(slot - 1));
  for (; i + 8 <= slots.size(); i += 8) {
    auto* at = reinterpret_cast<__m128i*>(slots.data() + i);
    const __m128i v = _mm_loadu_si128(at);
    _mm_storeu_si128(at, _mm_sub_epi16(v, _mm_cmpgt_epi16(v, below)));  // true is -1
  }
#endif
  for (; i < slots.size(); ++i) slots[i] = int16_t(slots[i] + (slots[i] >= slot));
}

}  // namespace

bool indexedLookup(Database& db, std::string_view word, LookupResult& result) {
  HeadwordIndex& x = db.headwords;
  if (x.state == State::kExact && !current(db, x)) drop(x);
  if (x.state == State::kUnbuilt) build(db);
  if (x.state != State::kExact) return false;
  const uint64_t prefix = prefixOf(word.data(), word.size());
  int16_t record;
  findInTable(db, x, word, hashOf(word), prefix, record);
  if (record != 0) {
    result.found = true;
    result.lastProbe = x.slotOf[size_t(record)];
    result.recordNumber = record;
    return true;
  }
  // The number of headwords less than word.
  size_t lo = 0, hi = x.records.size();
  while (lo < hi) {
    const size_t mid = (lo + hi) / 2;
    if (compareSlot(db, x, mid, prefix, word) < 0)
      lo = mid + 1;
    else
      hi = mid;
  }
  result.found = false;
  result.lastProbe = int32_t(lo);
  if (!x.records.empty()) result.recordNumber = x.records[lo == 0 ? 0 : lo - 1];
  return true;
}

bool indexedFindSynonym(Database& db, SynonymTable& table, std::string_view word, int& k) {
  HeadwordIndex& x = db.headwords;
  if (x.state != State::kExact || !current(db, x) || x.untrimmed != 0) return false;
  int16_t record;
  findInTable(db, x, word, hashOf(word), prefixOf(word.data(), word.size()), record);
  const size_t n = x.records.size();
  for (k = 1; k <= table.count; ++k) {
    const SynonymSlot& slot = table.slots[size_t(k)];
    if (slot.textRead) {
      if (trimmedText(slot.text.view()) == word) return true;
      continue;
    }
    if (slot.recordNumber < 1 || size_t(slot.recordNumber) > n) return false;  // not held
    if (slot.recordNumber == record) return true;
  }
  k = 0;
  return true;
}

void headwordInserted(Database& db, int32_t slot, int32_t record) {
  HeadwordIndex& x = db.headwords;
  if (x.state != State::kExact) return;
  HeadwordIndex::Text t;
  const size_t at = size_t(slot - 1);
  if (!current(db, x) || at > x.records.size() || record != db.headwordCount + 1 ||
      !locate(db, record, t))
    return drop(x);
  x.textOf.push_back(t);
  const std::string_view text = textOf(db, x, int16_t(record));
  if ((at > 0 && compareText(textOf(db, x, x.records[at - 1]), text) >= 0) ||
      (at < x.records.size() && compareText(textOf(db, x, x.records[at]), text) <= 0))
    return drop(x);
  moveSlotsOn(x.slotOf, slot);
  x.slotOf.push_back(int16_t(slot));
  x.records.insert(x.records.begin() + std::ptrdiff_t(at), int16_t(record));
  x.prefixes.insert(x.prefixes.begin() + std::ptrdiff_t(at), prefixOf(text.data(), text.size()));
  enter(db, x, int16_t(record));
  holdText(db, x, t);
}

void indexRecordRewritten(Database& db, int32_t n) {
  HeadwordIndex& x = db.headwords;
  if (x.state != State::kExact || n > db.headwordCount) return;  // a new record: see above
  HeadwordIndex::Text t;
  if (n < 1 || !locate(db, n, t) || size_t(n) >= x.textOf.size()) return drop(x);
  HeadwordIndex::Text& old = x.textOf[size_t(n)];
  const uint8_t* bytes = db.entries.bytes.data();
  if (t.length != old.length || std::memcmp(bytes + t.offset, bytes + old.offset, t.length) != 0)
    return drop(x);
  old = t;
  holdText(db, x, t);
}

void entryBytesWriting(Database& db, int64_t offset, size_t n) {
  HeadwordIndex& x = db.headwords;
  if (x.state != State::kExact || n == 0 || offset >= imageSize(db.entries)) return;
  const uint64_t end = std::min<uint64_t>(uint64_t(offset) + n, x.textBits.size() * 64);
  for (uint64_t b = uint64_t(offset); b < end; ++b)
    if (x.textBits[b / 64] >> (b % 64) & 1) return drop(x);
}

}  // namespace mendex
