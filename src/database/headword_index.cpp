#include "database/headword_index.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cstring>

#include "database/database.h"

namespace mendex {

namespace {

using State = HeadwordIndex::State;
constexpr size_t kTableSize = 32768;  // a power of two, at least twice the headwords held
// Headwords kept in sort order: every 16th (at most 1023, in 8 KiB of keys, under condition 1).
// An insertion moves the slots of those after it.
constexpr int32_t kSampleEvery = 16;

std::string_view textOf(const Database& db, const HeadwordIndex& x, int16_t record) {
  const HeadwordIndex::Text& t = x.held[size_t(record)].text;
  return {reinterpret_cast<const char*>(db.entries.bytes.data()) + t.offset, t.length};
}

// The record of sort slot s (1..n), which the sort image holds whole (condition 2).
int16_t recordAt(const Database& db, int32_t s) {
  return decodeInt16(db.sort.bytes.data() + sortSlotOffset(s));
}

// Where the headword text of index record rec lies; false when the entry image does not hold it
// whole (condition 3).
bool placeText(const Database& db, const IndexRecord& rec, HeadwordIndex::Text& t) {
  const int64_t offset = int64_t(rec.position) - 1;
  if (!holds(db.entries, offset, rec.headwordLength)) return false;
  t = {uint32_t(offset), rec.headwordLength};
  return true;
}

// Where record r's headword text lies; false when it is not whole (conditions 2, 3).
bool locate(const Database& db, int32_t r, HeadwordIndex::Text& t) {
  if (r < 1 || !holds(db.index, indexRecordOffset(r), kIndexRecordSize)) return false;
  return placeText(db, decodeIndexRecord(db.index.bytes.data() + indexRecordOffset(r)), t);
}

[[gnu::noinline]] void drop(HeadwordIndex& x) {
  const bool allowed = x.allowed;
  const std::string_view wordsIn = x.wordsIn;
  const size_t wordStarts = x.wordStarts;
  x = HeadwordIndex{};
  x.allowed = allowed;
  x.wordsIn = wordsIn;
  x.wordStarts = wordStarts;
  x.state = State::kDropped;
}

// The three images' generations added up: since each only grows, the sum changes whenever one
// of them does.
uint64_t generationsOf(const Database& db) {
  return db.entries.generation + db.index.generation + db.sort.generation;
}

bool current(const Database& db, const HeadwordIndex& x) {
  return x.generations == generationsOf(db) && x.count == db.headwordCount;
}

// The mask of bits [from, to] (0 <= from <= to <= 63) of a word.
uint64_t bitRun(uint32_t from, uint32_t to) {
  return (~uint64_t(0) << from) & (~uint64_t(0) >> (63 - to));
}

// Marks the bytes of text t (of at least one byte) as held, whatever its length: the bits of
// its first word, the words between, and the bits of its last word. Makes room in textBits first
// for every byte of the entry image, and one word more.
[[gnu::noinline]] void holdAnyText(const Database& db, HeadwordIndex& x, HeadwordIndex::Text t) {
  const uint32_t end = t.offset + t.length - 1, first = t.offset / 64, last = end / 64;
  if (x.textBits.size() <= size_t(last) + 1)
    x.textBits.resize(std::max(size_t(imageSize(db.entries) + 63) / 64 + 1, 2 * x.textBits.size()));
  if (first == last) {
    x.textBits[first] |= bitRun(t.offset % 64, end % 64);
    return;
  }
  x.textBits[first] |= bitRun(t.offset % 64, 63);
  for (uint32_t w = first + 1; w < last; ++w) x.textBits[w] = ~uint64_t(0);
  x.textBits[last] |= bitRun(0, end % 64);
}

// Marks the bytes of text t as held. A text of 1 to 64 bytes lies in two words at the most:
// when textBits holds both, they are marked from one run of bits, shifted; any other text
// through holdAnyText.
inline void holdText(const Database& db, HeadwordIndex& x, HeadwordIndex::Text t) {
  const size_t first = t.offset / 64;
  if (t.length - 1u >= 64u || x.textBits.size() <= first + 1) {
    if (t.length != 0) holdAnyText(db, x, t);
    return;
  }
  const uint32_t shift = t.offset % 64;
  const uint64_t run = ~uint64_t(0) >> (64 - t.length);
  x.textBits[first] |= run << shift;
  x.textBits[first + 1] |= shift == 0 ? 0 : run >> (64 - shift);
}

// A text's first 12 bytes, as Held keeps them.
struct Key {
  uint64_t key;
  uint32_t next;
};
// With padded, 16 bytes can be read from the text's start: the key is then cut from one load of
// 8 and one of 4, with no branch on the length.
[[gnu::always_inline]] inline Key keyOf(std::string_view text, bool padded = false) {
  const size_t n = text.size();
  const char* const p = text.data();
  if (padded) {
    // Masks keeping the first m (0..12) bytes of the key, and of next.
    static constexpr uint32_t kKeepNext[13] = {0, 0, 0, 0, 0, 0, 0, 0, 0,
                                               0xFF, 0xFFFF, 0xFFFFFF, 0xFFFFFFFF};
    uint64_t head;
    uint32_t next;
    std::memcpy(&head, p, 8);
    std::memcpy(&next, p + 8, 4);
    const size_t m = n < 12 ? n : 12;
    return {__builtin_bswap64(head) & kKeepPrefixBytes[m < 8 ? m : 8], next & kKeepNext[m]};
  }
  if (n <= 8) return {textPrefixKey(text), 0};
  uint32_t next;
  if (n >= 12)
    std::memcpy(&next, p + 8, 4);
  else
    next = uint32_t(loadPadded(p + 8, n - 8));
  return {prefixKeyAt(reinterpret_cast<const uint8_t*>(p)), next};
}

// A text's hash, from its key and its length and, past 12 bytes, its 8-byte words from byte 12
// on and its last 8 bytes, each multiplied in. The key's bytes are taken in text order, first
// byte lowest, since a product's low bits mix only the factors' lower bits.
inline uint32_t hashOf(std::string_view text, Key k) {
  const size_t n = text.size();
  uint64_t h = (__builtin_bswap64(k.key) ^ 0x9e3779b97f4a7c15ull) * 0xff51afd7ed558ccdull;
  h = (h ^ (uint64_t(k.next) << 8 | n)) * 0xc4ceb9fe1a85ec53ull;
  if (n > 12) {
    const char* const p = text.data();
    for (size_t i = 12; i + 8 < n; i += 8) {
      uint64_t v;
      std::memcpy(&v, p + i, 8);
      h = (h ^ v) * 0xff51afd7ed558ccdull;
    }
    uint64_t last;
    std::memcpy(&last, p + n - 8, 8);
    h = (h ^ last) * 0xc4ceb9fe1a85ec53ull;
  }
  return uint32_t(h >> 32);
}

// Whether word lies where 16 bytes can be read from its start (see readWordsIn).
inline bool padded(const HeadwordIndex& x, std::string_view word) {
  return uintptr_t(word.data()) - uintptr_t(x.wordsIn.data()) < x.wordStarts;
}

// Whether record's headword is word, whose key is given: for a word of at most 12 bytes the
// length and the key tell, without reading the text.
bool isText(const Database& db, const HeadwordIndex& x, int16_t record, std::string_view word,
            Key key) {
  const HeadwordIndex::Held& h = x.held[size_t(record)];
  if (h.text.length != word.size() || h.key != key.key || h.next != key.next) return false;
  if (word.size() <= 12) return true;
  const char* text = reinterpret_cast<const char*>(db.entries.bytes.data()) + h.text.offset;
  return sameBytes(text + 12, word.data() + 12, word.size() - 12);
}

// Whether texts a and b, of one length, hold the same bytes: up to 16 compared 16 at a time when
// the entry image holds 16 bytes from the start of each.
bool sameTexts(const Database& db, HeadwordIndex::Text a, HeadwordIndex::Text b) {
  const auto* bytes = reinterpret_cast<const char*>(db.entries.bytes.data());
#if defined(__SSE2__)
  if (a.length <= 16 && holds(db.entries, std::max(a.offset, b.offset), 16)) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + a.offset));
    const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + b.offset));
    const unsigned differ = ~unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(x, y)));
    return (differ & ((1u << a.length) - 1)) == 0;
  }
#endif
  return sameBytes(bytes + a.offset, bytes + b.offset, a.length);
}

// A table entry's upper 16 bits for a hash: never 0, so that a used entry is never 0.
uint32_t tagOf(uint32_t hash) { return hash >> 16 | 1; }

// The record of word's entry in the table, or 0 when the table holds no such headword.
inline int16_t findInTable(const Database& db, const HeadwordIndex& x, std::string_view word,
                           Key key) {
  const uint32_t hash = hashOf(word, key), tag = tagOf(hash);
  const uint32_t* table = x.table.data();
  for (size_t i = hash & (kTableSize - 1);; i = (i + 1) & (kTableSize - 1)) {
    const uint32_t e = table[i];
    if (e == 0) return 0;
    if (e >> 16 == tag && isText(db, x, int16_t(e & 0xFFFF), word, key))
      return int16_t(e & 0xFFFF);
  }
}

// Enters record (its text set) in the table, at the first free entry from its hash: the table
// holds no equal text, since the headwords are strictly increasing (condition 4; the build
// checks it once all are entered).
void enter(const Database& db, HeadwordIndex& x, int16_t record) {
  const std::string_view text = textOf(db, x, record);
  const HeadwordIndex::Held& h = x.held[size_t(record)];
  const uint32_t hash = hashOf(text, {h.key, h.next});
  size_t i = hash & (kTableSize - 1);
  while (x.table[i] != 0) i = (i + 1) & (kTableSize - 1);
  x.table[i] = tagOf(hash) << 16 | uint16_t(record);
  x.untrimmed += endsUntrimmed(text);
}

[[gnu::noinline]] void build(Database& db) {
  HeadwordIndex& x = db.headwords;
  drop(x);
  x.generations = generationsOf(db);
  const int32_t n = db.headwordCount;
  if (!x.allowed || n > kMaxHeadwords) return;
  if (!holds(db.sort, sortSlotOffset(1), size_t(n) * kSortSlotSize)) return drop(x);
  x.count = n;
  x.held.assign(size_t(n) + 1, HeadwordIndex::Held{});
  x.table.assign(kTableSize, 0);
  // Records 1..n in record order, the order the index and, mostly, the entries lie in.
  for (int32_t r = 1; r <= n; ++r) {
    HeadwordIndex::Held& h = x.held[size_t(r)];
    if (!locate(db, r, h.text)) return drop(x);
    const Key key = keyOf(textOf(db, x, int16_t(r)), holds(db.entries, h.text.offset, 16));
    h.key = key.key;
    h.next = key.next;
    enter(db, x, int16_t(r));
    holdText(db, x, h.text);
  }
  // Slots 1..n name records 1..n, strictly increasing (so each once). Keys that differ order as
  // the texts do.
  int16_t before = 0;  // the record of the slot before, and its key
  uint64_t beforeKey = 0;
  for (int32_t s = 1; s <= n; ++s) {
    const int16_t r = recordAt(db, s);
    if (r < 1 || r > n) return drop(x);
    const uint64_t key = x.held[size_t(r)].key;
    if (s > 1 && (key < beforeKey ||
                  (key == beforeKey && compareText(textOf(db, x, before), textOf(db, x, r)) >= 0)))
      return drop(x);
    before = r;
    beforeKey = key;
  }
  const int32_t samples = n / kSampleEvery;
  for (int32_t j = 0; j < samples; ++j) {
    const int32_t s = 1 + int32_t(int64_t(j) * n / samples);  // increasing, from slot 1
    x.sampleKeys.push_back(x.held[size_t(recordAt(db, s))].key);
    x.sampleSlots.push_back(int16_t(s));
  }
  x.state = State::kExact;
}

// The first i of [lo, hi) for which less(i) does not hold (hi when it holds for all), when it
// holds for a first part of them. A bisection that keeps the answer within [base, base + n] and
// moves base by a mask, not a branch on the order, since the order of a missing word against a
// headword is as good as random.
template <class Less>
inline int32_t firstNotLess(int32_t lo, int32_t hi, Less less) {
  if (lo >= hi) return lo;
  int32_t base = lo, n = hi - lo;
  while (n > 1) {
    const int32_t half = n / 2;
    base += half & -int32_t(less(base + half));
    n -= half;
  }
  return base + int32_t(less(base));
}

// In [lo, hi), where the items are in order and key(i) gives the first 8 bytes of each: the
// first whose text (text(i)) is not less than word. Keys that differ order as the texts do, so
// keys alone find the run of keys equal to the word's; texts are compared only within it.
template <class KeyOf, class TextOf>
int32_t firstNotBefore(int32_t lo, int32_t hi, uint64_t prefix, std::string_view word, KeyOf key,
                       TextOf text) {
  const int32_t from = firstNotLess(lo, hi, [&](int32_t i) { return key(i) < prefix; });
  if (from == hi || key(from) != prefix) return from;
  const int32_t to = firstNotLess(from, hi, [&](int32_t i) { return key(i) <= prefix; });
  return firstNotLess(from, to, [&](int32_t i) { return compareText(text(i), word) < 0; });
}

// The number of headwords less than word, which the index does not hold. The samples less
// than it come first: with t of them, the headwords less than word are those of slots 1 to
// the t-th sample's at least, and stop before the next sample's slot (its text is greater). A
// search between, through the sort image, gives the number.
[[gnu::noinline]] int32_t headwordsBefore(const Database& db, const HeadwordIndex& x,
                                          std::string_view word, uint64_t prefix) {
  const uint64_t* const keys = x.sampleKeys.data();
  const int16_t* const slots = x.sampleSlots.data();
  const int32_t samples = int32_t(x.sampleKeys.size());
  const int32_t t = firstNotBefore(
      0, samples, prefix, word, [&](int32_t j) { return keys[j]; },
      [&](int32_t j) { return textOf(db, x, recordAt(db, slots[j])); });
  // Between: k headwords less than word are those of slots 1..k.
  return firstNotBefore(
      t == 0 ? 0 : slots[t - 1], t == samples ? x.count : slots[t] - 1, prefix, word,
      [&](int32_t k) { return x.held[size_t(recordAt(db, k + 1))].key; },
      [&](int32_t k) { return textOf(db, x, recordAt(db, k + 1)); });
}

}  // namespace

bool indexedLookup(Database& db, std::string_view word, LookupResult& result,
                   TableHit* hit) {
  HeadwordIndex& x = db.headwords;
  if (x.state == State::kExact && !current(db, x)) drop(x);
  if (x.state == State::kUnbuilt) build(db);
  if (x.state != State::kExact) return false;
  const bool known = hit != nullptr && hit->count == x.count;  // the table has not changed since
  const bool wordPadded = padded(x, word);
  const Key key = known ? Key{} : keyOf(word, wordPadded);
  const int16_t record = known ? hit->record : findInTable(db, x, word, key);
  if (record != 0) {
    result.found = true;
    result.recordNumber = record;
    result.probeLater = true;  // its slot, when asked
    if (hit != nullptr) *hit = {x.count, record, -1};
    return true;
  }
  // k, the number of headwords less than word: slots 1..k hold them.
  const uint64_t prefix = known ? keyOf(word, wordPadded).key : key.key;
  const int32_t lo = known && hit->less >= 0 ? hit->less : headwordsBefore(db, x, word, prefix);
  result.found = false;
  result.probeLater = false;
  result.lastProbe = lo;
  if (x.count != 0) result.recordNumber = recordAt(db, lo == 0 ? 1 : lo);
  if (hit != nullptr) *hit = {x.count, 0, lo};
  return true;
}

bool indexedFindSynonym(Database& db, SynonymTable& table, std::string_view word, int& k,
                        TableHit* hit) {
  HeadwordIndex& x = db.headwords;
  if (x.state != State::kExact || !current(db, x) || x.untrimmed != 0) return false;
  const int16_t record = findInTable(db, x, word, keyOf(word, padded(x, word)));
  if (hit != nullptr) *hit = {x.count, record, -1};
  const uint32_t n = uint32_t(x.count);
  const int16_t* const records = table.records;
  const int count = table.count;
  if (table.textsReadAt != table.load && (count == 0 || uint32_t(table.highest) - 1 < n)) {
    // No text read, and every slot's record is one of 1..n: the records alone, 8 at a time.
    k = 0;
#if defined(__SSE2__)
    const __m128i want = _mm_set1_epi16(record);
    for (int i = 1; record != 0 && i <= count; i += 8) {
      const __m128i eight = _mm_loadu_si128(reinterpret_cast<const __m128i*>(records + i));
      const unsigned match = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi16(eight, want))) &
                             ((1u << (2 * std::min(count - i + 1, 8))) - 1);  // not past count
      if (match != 0) {
        k = i + __builtin_ctz(match) / 2;
        break;
      }
    }
#else
    for (int i = 1; record != 0 && i <= count && k == 0; ++i)
      if (records[i] == record) k = i;
#endif
    return true;
  }
  // Slot by slot.
  for (int i = 1; i <= count; ++i) {
    if (textRead(table, i)) {
      if (trimmedText(table.details[size_t(i)].text.view()) != word) continue;
    } else if (uint32_t(records[i]) - 1 >= n) {
      return false;
    } else if (records[i] != record) {
      continue;
    }
    k = i;
    return true;
  }
  k = 0;
  return true;
}

void headwordInserted(Database& db, int32_t slot, int32_t record) {
  HeadwordIndex& x = db.headwords;
  if (x.state != State::kExact) return;
  HeadwordIndex::Text t;
  const int32_t n = x.count;  // the headwords before this one; slots 1..n + 1 hold them all now
  if (!current(db, x) || slot < 1 || slot > n + 1 || record != n + 1 ||
      !holds(db.sort, sortSlotOffset(1), size_t(n + 1) * kSortSlotSize) ||
      recordAt(db, slot) != record || !locate(db, record, t))
    return drop(x);
  x.held.push_back({0, 0, t});
  const std::string_view text = textOf(db, x, int16_t(record));
  if ((slot > 1 && compareText(textOf(db, x, recordAt(db, slot - 1)), text) >= 0) ||
      (slot <= n && compareText(textOf(db, x, recordAt(db, slot + 1)), text) <= 0))
    return drop(x);
  const Key key = keyOf(text);
  x.held.back().key = key.key;
  x.held.back().next = key.next;
  const int16_t from = int16_t(slot);  // the slots from it on move up one
  for (int16_t& s : x.sampleSlots) s = int16_t(s + (s >= from ? 1 : 0));
  x.count = n + 1;
  enter(db, x, int16_t(record));
  holdText(db, x, t);
}

void indexRecordRewritten(Database& db, int32_t n, const IndexRecord& record) {
  HeadwordIndex& x = db.headwords;
  if (x.state != State::kExact || n > db.headwordCount) return;  // a new record: see above
  HeadwordIndex::Text t;
  if (n < 1 || size_t(n) >= x.held.size() || !placeText(db, record, t)) return drop(x);
  HeadwordIndex::Text& old = x.held[size_t(n)].text;
  if (t.length != old.length || !sameTexts(db, t, old)) return drop(x);
  old = t;
  holdText(db, x, t);
}

void entryBytesWriting(Database& db, int64_t offset, size_t n) {
  HeadwordIndex& x = db.headwords;
  if (x.state != State::kExact || n == 0 || offset >= imageSize(db.entries)) return;
  // Bytes [offset, end] against the held bits, a word at a time.
  const uint64_t held = x.textBits.size() * 64;
  if (uint64_t(offset) >= held) return;
  const uint64_t end = std::min<uint64_t>(uint64_t(offset) + n, held) - 1;
  for (uint64_t w = uint64_t(offset) / 64; w <= end / 64; ++w) {
    const uint32_t from = w == uint64_t(offset) / 64 ? uint32_t(offset % 64) : 0;
    const uint32_t to = w == end / 64 ? uint32_t(end % 64) : 63;
    if (x.textBits[w] & bitRun(from, to)) return drop(x);
  }
}

void readWordsIn(Database& db, std::string_view bytes) {
  HeadwordIndex& x = db.headwords;
  x.wordsIn = bytes;
  x.wordStarts = bytes.size() >= 16 ? bytes.size() - 15 : 0;
}

}  // namespace mendex
