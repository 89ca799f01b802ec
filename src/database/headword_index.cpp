#include "database/headword_index.h"

#include <algorithm>
#include <cstring>

#include "database/database.h"

namespace mendex {

namespace {

using State = HeadwordIndex::State;
constexpr size_t kTableSize = 32768;  // a power of two, at least twice the headwords held

// The index is built at the lookup that follows one lookup by bisection for every two headwords
// the database holds. On 16,000 headwords the build costs about 1 ms, a bisection about 0.2 us
// more than a lookup through the index: the two cost the same at about 5,000 lookups, some 3,000
// to 5,000 log lines (bench: mendex_bench --replay DIR --plain against --indexed).
constexpr int32_t kHeadwordsPerBisection = 2;

std::string_view textAt(const Database& db, HeadwordIndex::Text t) {
  return {reinterpret_cast<const char*>(db.entries.bytes.data()) + t.offset, t.length};
}

std::string_view textOf(const Database& db, const HeadwordIndex& index, int32_t record) {
  return textAt(db, index.byRecord[size_t(record)].text);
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
bool placeOfRecordText(const Database& db, int32_t r, HeadwordIndex::Text& t) {
  if (r < 1 || !holds(db.index, indexRecordOffset(r), kIndexRecordSize)) return false;
  return placeText(db, decodeIndexRecord(db.index.bytes.data() + indexRecordOffset(r)), t);
}

void drop(HeadwordIndex& index) {
  HeadwordIndex dropped;
  dropped.allowed = index.allowed;
  dropped.buildAfter = index.buildAfter;
  dropped.lookups = index.lookups;
  dropped.state = State::kDropped;
  index = std::move(dropped);
}

// The three images' generations added up: since each only grows, the sum changes whenever one
// of them does (condition 8).
uint64_t generationsOf(const Database& db) {
  return db.entries.generation + db.index.generation + db.sort.generation;
}

bool current(const Database& db, const HeadwordIndex& index) {
  return index.generations == generationsOf(db) && index.count == db.headwordCount;
}

// The mask of bits [from, to] (0 <= from <= to <= 63) of a word.
uint64_t bitRun(uint32_t from, uint32_t to) {
  return (~uint64_t(0) << from) & (~uint64_t(0) >> (63 - to));
}

// Marks the bytes of text t as held: the bits of its first word, the words between, and the bits
// of its last word.
void holdText(HeadwordIndex& index, HeadwordIndex::Text t) {
  if (t.length == 0) return;
  const uint32_t end = t.offset + t.length - 1, first = t.offset / 64, last = end / 64;
  if (index.textBits.size() <= last)
    index.textBits.resize(std::max(size_t(last) + 1, 2 * index.textBits.size()));
  if (first == last) {
    index.textBits[first] |= bitRun(t.offset % 64, end % 64);
    return;
  }
  index.textBits[first] |= bitRun(t.offset % 64, 63);
  for (uint32_t w = first + 1; w < last; ++w) index.textBits[w] = ~uint64_t(0);
  index.textBits[last] |= bitRun(0, end % 64);
}

// A text's first 12 bytes, as KeyedHeadword keeps them.
struct Key {
  uint64_t key;
  uint32_t next;
};

Key keyOf(std::string_view text) {
  uint32_t next = 0;
  for (size_t i = 8; i < 12 && i < text.size(); ++i)
    next |= uint32_t(uint8_t(text[i])) << (8 * (i - 8));
  return {textPrefixKey(text), next};
}

uint64_t mix(uint64_t h) {
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdull;
  return h ^ (h >> 33);
}

// A text's hash, from its key and length and, past 12 bytes, its further bytes 8 at a time.
uint32_t hashOf(std::string_view text, Key k) {
  uint64_t h = mix(k.key ^ 0x9e3779b97f4a7c15ull);
  h = mix(h ^ (uint64_t(k.next) << 8 | text.size()));
  for (size_t i = 12; i < text.size(); i += 8) {
    uint64_t v = 0;
    std::memcpy(&v, text.data() + i, std::min<size_t>(8, text.size() - i));
    h = mix(h ^ v);
  }
  return uint32_t(h >> 32);
}

// Whether record's headword is word, whose key is given: for a word of at most 12 bytes the
// length and the key tell, without reading the text.
bool isText(const Database& db, const HeadwordIndex& index, int16_t record, std::string_view word,
            Key key) {
  const HeadwordIndex::KeyedHeadword& h = index.byRecord[size_t(record)];
  if (h.text.length != word.size() || h.key != key.key || h.next != key.next) return false;
  return word.size() <= 12 || textAt(db, h.text).substr(12) == word.substr(12);
}

// A table entry's upper 16 bits for a hash: never 0, so that a used entry is never 0.
uint32_t tagOf(uint32_t hash) { return hash >> 16 | 1; }

// The record whose headword is word, or 0 when the table holds none (a held text has at most 255
// bytes).
int16_t findInTable(const Database& db, const HeadwordIndex& index, std::string_view word,
                    Key key) {
  if (word.size() > size_t(kMaxEntryLength)) return 0;
  const uint32_t hash = hashOf(word, key), tag = tagOf(hash);
  for (size_t i = hash & (kTableSize - 1);; i = (i + 1) & (kTableSize - 1)) {
    const uint32_t e = index.table[i];
    if (e == 0) return 0;
    if (e >> 16 == tag && isText(db, index, int16_t(e & 0xFFFF), word, key))
      return int16_t(e & 0xFFFF);
  }
}

// Enters record (its text and key set) in the table, at the first free entry from its hash: the
// table holds no equal text, since the headwords are strictly increasing (condition 4; the build
// checks it once all are entered).
void enter(const Database& db, HeadwordIndex& index, int16_t record) {
  const std::string_view text = textOf(db, index, record);
  const HeadwordIndex::KeyedHeadword& h = index.byRecord[size_t(record)];
  const uint32_t hash = hashOf(text, {h.key, h.next});
  size_t i = hash & (kTableSize - 1);
  while (index.table[i] != 0) i = (i + 1) & (kTableSize - 1);
  index.table[i] = tagOf(hash) << 16 | uint16_t(record);
  index.untrimmed += endsUntrimmed(text);
}

// Sets record's text and key, and enters it.
void hold(const Database& db, HeadwordIndex& index, int16_t record, HeadwordIndex::Text t) {
  HeadwordIndex::KeyedHeadword& h = index.byRecord[size_t(record)];
  const Key key = keyOf(textAt(db, t));
  h = {key.key, key.next, t};
  enter(db, index, record);
  holdText(index, t);
}

void build(Database& db) {
  HeadwordIndex& index = db.headwords;
  drop(index);  // until it is whole
  index.generations = generationsOf(db);
  const int32_t n = db.headwordCount;
  if (n > kMaxHeadwords || !holds(db.sort, 0, size_t(n) * kSortSlotSize)) return;
  index.byRecord.assign(size_t(n) + 1, HeadwordIndex::KeyedHeadword{});
  index.table.assign(kTableSize, 0);
  index.textBits.assign(size_t(imageSize(db.entries) / 64 + 1), 0);
  for (int32_t r = 1; r <= n; ++r) {  // in record order, the order the index and mostly the
    HeadwordIndex::Text t;            //   entries lie in
    if (!placeOfRecordText(db, r, t)) return drop(index);
    hold(db, index, int16_t(r), t);
  }
  // Slots 1..n name records 1..n, strictly increasing (so each once). Keys that differ order as
  // the texts do.
  index.keys.reserve(size_t(n) + 512);
  for (int32_t s = 1; s <= n; ++s) {
    const int16_t r = recordAt(db, s);
    if (r < 1 || r > n) return drop(index);
    const uint64_t key = index.byRecord[size_t(r)].key;
    if (s > 1 && (key < index.keys.back() ||
                  (key == index.keys.back() &&
                   compareText(textOf(db, index, recordAt(db, s - 1)), textOf(db, index, r)) >= 0)))
      return drop(index);
    index.keys.push_back(key);
  }
  index.count = n;
  index.state = State::kExact;
}

// The first i of [lo, hi) for which less(i) does not hold (hi when it holds for all), when it
// holds for a first part of them.
template <class Less>
int32_t firstNotLess(int32_t lo, int32_t hi, Less less) {
  while (lo < hi) {
    const int32_t mid = lo + (hi - lo) / 2;
    if (less(mid))
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo;
}

// The number of headwords less than word, which the index does not hold: by the keys in sort
// order, and among headwords whose key is the word's, by their texts.
int32_t headwordsBefore(const Database& db, const HeadwordIndex& index, std::string_view word,
                        uint64_t key) {
  const uint64_t* const keys = index.keys.data();
  const int32_t from = firstNotLess(0, index.count, [&](int32_t i) { return keys[i] < key; });
  if (from == index.count || keys[from] != key) return from;
  const int32_t to = firstNotLess(from, index.count, [&](int32_t i) { return keys[i] <= key; });
  // Slots from + 1 .. to hold the headwords with the word's key.
  return firstNotLess(from, to, [&](int32_t i) {
    return compareText(textOf(db, index, recordAt(db, i + 1)), word) < 0;
  });
}

// Sets result as the bisection would for word, whose key is given and whose record in the table
// is record (0: none).
void setResult(const Database& db, const HeadwordIndex& index, std::string_view word, Key key,
               int16_t record, LookupResult& result) {
  result.found = record != 0;
  result.probeLater = record != 0;  // a found word's slot, when asked
  if (record != 0) {
    result.recordNumber = record;
    return;
  }
  // k, the number of headwords less than word: slots 1..k hold them.
  const int32_t k = headwordsBefore(db, index, word, key.key);
  result.lastProbe = k;
  if (index.count != 0) result.recordNumber = recordAt(db, k == 0 ? 1 : k);
}

}  // namespace

bool indexedLookup(Database& db, std::string_view word, LookupResult& result) {
  HeadwordIndex& index = db.headwords;
  if (index.state == State::kExact && !current(db, index)) drop(index);
  if (index.state == State::kUnbuilt) {
    const int32_t after =
        index.buildAfter >= 0 ? index.buildAfter : db.headwordCount / kHeadwordsPerBisection;
    if (!index.allowed || index.lookups++ < after) return false;
    build(db);
  }
  if (index.state != State::kExact) return false;
  const Key key = keyOf(word);
  setResult(db, index, word, key, findInTable(db, index, word, key), result);
  return true;
}

bool indexedFindSynonym(const Database& db, const SynonymTable& table, std::string_view word,
                        int& k, LookupResult* lookup) {
  const HeadwordIndex& index = db.headwords;
  if (index.state != State::kExact || !current(db, index) || index.untrimmed != 0) return false;
  const Key key = keyOf(word);
  const int16_t record = findInTable(db, index, word, key);
  k = 0;
  for (int i = 1; i <= table.count && k == 0; ++i) {
    const int16_t r = table.records[i];
    if (r < 1 || r > index.count) return false;  // condition 10
    if (r == record) k = i;
  }
  if (k == 0 && lookup != nullptr) setResult(db, index, word, key, record, *lookup);
  return true;
}

void headwordInserted(Database& db, int32_t slot, int32_t record) {
  HeadwordIndex& index = db.headwords;
  if (index.state != State::kExact) return;
  HeadwordIndex::Text t;
  const int32_t n = index.count;  // the headwords before this one; slots 1..n + 1 hold them all now
  if (!current(db, index) || slot < 1 || slot > n + 1 || record != n + 1 ||
      !holds(db.sort, 0, size_t(n + 1) * kSortSlotSize) || recordAt(db, slot) != record ||
      !placeOfRecordText(db, record, t))
    return drop(index);
  const std::string_view text = textAt(db, t);
  if ((slot > 1 && compareText(textOf(db, index, recordAt(db, slot - 1)), text) >= 0) ||
      (slot <= n && compareText(textOf(db, index, recordAt(db, slot + 1)), text) <= 0))
    return drop(index);
  index.byRecord.push_back({});
  hold(db, index, int16_t(record), t);
  index.keys.insert(index.keys.begin() + (slot - 1), index.byRecord.back().key);
  index.count = n + 1;
}

void indexRecordRewritten(Database& db, int32_t n, const IndexRecord& record) {
  HeadwordIndex& index = db.headwords;
  if (index.state != State::kExact || n > db.headwordCount) return;  // a new record: see above
  HeadwordIndex::Text t;
  if (n < 1 || !placeText(db, record, t)) return drop(index);
  HeadwordIndex::Text& old = index.byRecord[size_t(n)].text;
  if (t.length != old.length || textAt(db, t) != textAt(db, old)) return drop(index);
  old = t;
  holdText(index, t);
}

void entryBytesWriting(Database& db, int64_t offset, size_t n) {
  HeadwordIndex& index = db.headwords;
  if (index.state != State::kExact || n == 0 || offset >= imageSize(db.entries)) return;
  // Bytes [offset, end] against the held bits, a word at a time.
  const uint64_t held = index.textBits.size() * 64;
  if (offset < 0 || uint64_t(offset) >= held) return;
  const uint64_t end = std::min<uint64_t>(uint64_t(offset) + n, held) - 1;
  for (uint64_t w = uint64_t(offset) / 64; w <= end / 64; ++w) {
    const uint32_t from = w == uint64_t(offset) / 64 ? uint32_t(offset % 64) : 0;
    const uint32_t to = w == end / 64 ? uint32_t(end % 64) : 63;
    if (index.textBits[w] & bitRun(from, to)) return drop(index);
  }
}

}  // namespace mendex
