#include "thesaurus/headword_index.h"

#include <algorithm>
#include <limits>

#include "thesaurus/database.h"

namespace mendex {

namespace {

using State = HeadwordIndex::State;

// The index is built at the lookup that follows one lookup by bisection for every two headwords
// the database holds, or, when the run knows how many lookups it will make (planIndex), at
// the first lookup when they are at least that many, and never when they are fewer. On 16,000
// headwords the build costs about 0.3 ms, and the lookups through it win that back after some
// 6,000 lookups, about 3,000 log lines: below that the replay is faster without it (bench:
// mendex_bench --replay DIR --plain against --indexed).
constexpr int32_t kHeadwordsPerBisection = 2;

// See planIndex: from this many lookups a headword the run can insert, the array takes them.
constexpr int64_t kLookupsPerInsertion = 40;

// The inserted headwords are kept aside until there are more than asideMost (512) of them, then
// merged into the array: an insertion moves at most that many entries, a lookup bisects them too
// (9 steps), and a merge reads the array once.

// The record of sort slot s (1..n), which the sort image holds whole (condition 2).
int16_t recordAt(const Database& db, int32_t s) {
  return decodeInt16(db.sort.bytes.data() + sortSlotOffset(s));
}

IndexRecord recordOf(const Database& db, int32_t r) {
  return decodeIndexRecord(db.index.bytes.data() + indexRecordOffset(r));
}

// The text of record rec, which the entry image holds whole (position >= 1; the image may be
// empty, for an empty text).
std::string_view textAt(const Database& db, const IndexRecord& rec) {
  const size_t offset = size_t(rec.position) - 1;
  return {reinterpret_cast<const char*>(db.entries.bytes.data()) + offset, rec.headwordLength};
}

// The headword text of slot s (1..n), which the images hold whole (conditions 2, 3 and 6).
std::string_view textOfSlot(const Database& db, int32_t s) {
  return textAt(db, recordOf(db, recordAt(db, s)));
}

// Whether the entry image holds the headword text of index record rec whole (condition 3).
bool holdsText(const Database& db, const IndexRecord& rec) {
  return rec.position >= 1 && holds(db.entries, int64_t(rec.position) - 1, rec.headwordLength);
}

// Whether index record r is one the index image holds whole and whose text the entry image holds
// whole (conditions 2, 3).
bool holdsRecordText(const Database& db, int32_t r) {
  return r >= 1 && holds(db.index, indexRecordOffset(r), kIndexRecordSize) &&
         holdsText(db, recordOf(db, r));
}

void drop(HeadwordIndex& index) {
  HeadwordIndex dropped;
  dropped.allowed = index.allowed;
  dropped.buildAfter = index.buildAfter;
  dropped.lookups = index.lookups;
  dropped.asideMost = index.asideMost;
  dropped.inPlace = index.inPlace;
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

// Sets bits [from, to] (0 <= from <= to) of bits, which holds them.
void setBits(uint64_t* bits, uint64_t from, uint64_t to) {
  const uint64_t first = from / 64, last = to / 64;
  if (first == last) {
    bits[first] |= bitRun(uint32_t(from % 64), uint32_t(to % 64));
    return;
  }
  bits[first] |= bitRun(uint32_t(from % 64), 63);
  for (uint64_t w = first + 1; w < last; ++w) bits[w] = ~uint64_t(0);
  bits[last] |= bitRun(0, uint32_t(to % 64));
}

// Marks the bytes of record rec's text (whole in the entry image) as held.
void holdText(HeadwordIndex& index, const IndexRecord& rec) {
  if (rec.headwordLength == 0) return;
  const uint64_t from = rec.position - 1, to = from + rec.headwordLength - 1;
  if (index.textBits.size() <= to / 64)
    index.textBits.resize(std::max(size_t(to / 64) + 1, 2 * index.textBits.size()));
  setBits(index.textBits.data(), from, to);
}

// One scan of slots 1..n: each names a record 1..n whose text the images hold whole, and the
// texts are strictly increasing (so each record once, and every record of 1..n). Keys that
// differ order as the texts do. The images' bytes are held in locals, since the arrays' stores
// could otherwise make the compiler read each image's place again at every slot.
void build(Database& db) {
  HeadwordIndex& index = db.headwords;
  drop(index);  // until it is whole
  index.generations = generationsOf(db);
  const int32_t n = db.headwordCount;
  if (n > kMaxHeadwords || !holds(db.sort, 0, size_t(n) * kSortSlotSize)) return;
  // Records 1..n whole: every slot names one of them (condition 2).
  if (n > 0 && !holds(db.index, indexRecordOffset(n), kIndexRecordSize)) return;
  const uint8_t* const sort = db.sort.bytes.data();
  const uint8_t* const records = db.index.bytes.data();
  const auto* const entries = reinterpret_cast<const char*>(db.entries.bytes.data());
  const uint64_t entrySize = db.entries.bytes.size();
  index.textBits.assign(size_t(entrySize / 64 + 1), 0);
  uint64_t* const bits = index.textBits.data();
  index.keys.reserve(size_t(n));
  index.records.reserve(size_t(n));
  std::string_view before;
  uint64_t beforeKey = 0;
  for (int32_t s = 1; s <= n; ++s) {
    const int16_t r = decodeInt16(sort + sortSlotOffset(s));
    if (r < 1 || r > n) return drop(index);
    const IndexRecord rec = decodeIndexRecord(records + indexRecordOffset(r));
    // Its text whole in the entry image (condition 3).
    if (rec.position < 1 || uint64_t(rec.position) - 1 + rec.headwordLength > entrySize)
      return drop(index);
    const std::string_view text(entries + (rec.position - 1), rec.headwordLength);
    const uint64_t key = textPrefixKey(text);
    if (s > 1 && (key < beforeKey || (key == beforeKey && compareText(before, text) >= 0)))
      return drop(index);
    index.keys.push_back(key);
    index.records.push_back(r);
    const uint64_t from = uint64_t(rec.position) - 1;
    if (rec.headwordLength != 0) setBits(bits, from, from + rec.headwordLength - 1);
    before = text;
    beforeKey = key;
  }
  index.count = n;
  index.state = State::kExact;
}

// The number of keys of keys[0..count) less than key: a bisection whose steps only halve the
// range, with no branch on the comparison.
int32_t keysLess(const uint64_t* keys, int32_t count, uint64_t key) {
  int32_t base = 0;
  for (int32_t n = count; n > 1; n -= n / 2)
    base = keys[base + n / 2 - 1] < key ? base + n / 2 : base;
  return base + (count > 0 && keys[base] < key);
}

// The headword text of record r (1..n), which the images hold whole (conditions 2, 3 and 6).
std::string_view textOfRecord(const Database& db, int16_t r) { return textAt(db, recordOf(db, r)); }

// Whether word is among the headwords of keys and records[0..n), and in less the number of them
// less than word: a bisection of the keys, then a bisection by text of those equal to the
// word's: usually the one text a found word is compared with.
bool findIn(const Database& db, const uint64_t* keys, const int16_t* records, int32_t n,
            std::string_view word, uint64_t key, int32_t& less) {
  int32_t lo = keysLess(keys, n, key);  // keys[0..lo) are less than word
  // hi: past those with the word's key, found by doubling steps (keys[hi..n) are greater).
  int32_t hi = lo;
  while (hi < n && keys[hi] == key) hi = std::min(n, hi + std::max(1, hi - lo));
  while (lo < hi) {
    const int32_t mid = lo + (hi - lo) / 2;
    const int order = keys[mid] == key ? compareText(textOfRecord(db, records[mid]), word) : 1;
    if (order == 0) {
      less = mid;
      return true;
    }
    if (order < 0)
      lo = mid + 1;
    else
      hi = mid;
  }
  less = lo;
  return false;
}

// The slot of word (1..n), or 0 when no headword is word; less: the number of headwords less than
// word (slots 1..less hold them), in the array and aside.
int32_t findInKeys(const Database& db, const HeadwordIndex& index, std::string_view word,
                   int32_t& less) {
  const uint64_t key = textPrefixKey(word);
  int32_t inArray = 0, inAside = 0;
  bool found = findIn(db, index.keys.data(), index.records.data(), int32_t(index.keys.size()),
                      word, key, inArray);
  if (!index.asideKeys.empty())
    found = findIn(db, index.asideKeys.data(), index.asideRecords.data(),
                   int32_t(index.asideKeys.size()), word, key, inAside) ||
            found;
  less = inArray + inAside;
  return found ? less + 1 : 0;
}

// The list kept aside merged into the array, in sort order (no two texts are equal).
void mergeAside(const Database& db, HeadwordIndex& index) {
  std::vector<uint64_t> keys;
  std::vector<int16_t> records;
  keys.reserve(index.keys.size() + index.asideKeys.size());
  records.reserve(keys.capacity());
  size_t i = 0;
  for (size_t k = 0; k < index.asideKeys.size(); ++k) {
    const uint64_t key = index.asideKeys[k];
    const std::string_view text = textOfRecord(db, index.asideRecords[k]);
    // The array's headwords before it: a smaller key, or the same and a smaller text.
    for (; i < index.keys.size() &&
           (index.keys[i] < key ||
            (index.keys[i] == key && compareText(textOfRecord(db, index.records[i]), text) < 0));
         ++i) {
      keys.push_back(index.keys[i]);
      records.push_back(index.records[i]);
    }
    keys.push_back(key);
    records.push_back(index.asideRecords[k]);
  }
  keys.insert(keys.end(), index.keys.begin() + int64_t(i), index.keys.end());
  records.insert(records.end(), index.records.begin() + int64_t(i), index.records.end());
  index.keys = std::move(keys);
  index.records = std::move(records);
  index.asideKeys.clear();
  index.asideRecords.clear();
}

// Sets result as the bisection would for word, which slot holds (0: none) and of which less
// headwords are less.
void setResult(const Database& db, const HeadwordIndex& index, int32_t slot, int32_t less,
               LookupResult& result) {
  result.found = slot != 0;
  result.lastProbe = slot != 0 ? slot : less;
  if (index.count != 0)
    result.recordNumber = recordAt(db, result.lastProbe == 0 ? 1 : result.lastProbe);
}

}  // namespace

bool indexedLookup(Database& db, std::string_view word, LookupResult& result) {
  HeadwordIndex& index = db.headwords;
  if (index.state == State::kExact && !current(db, index)) drop(index);
  if (index.state == State::kUnbuilt) {
    const int32_t after =
        index.buildAfter >= 0 ? index.buildAfter : db.headwordCount / kHeadwordsPerBisection;
    if (!index.allowed) return false;
    if (index.lookups < after) {
      ++index.lookups;
      return false;
    }
    build(db);
  }
  if (index.state != State::kExact) return false;
  int32_t less;
  const int32_t slot = findInKeys(db, index, word, less);
  setResult(db, index, slot, less, result);
  return true;
}

void planIndex(Database& db, int64_t lookups) {
  HeadwordIndex& index = db.headwords;
  index.buildAfter = lookups >= db.headwordCount / kHeadwordsPerBisection
                         ? 0
                         : std::numeric_limits<int32_t>::max();
  // At least lookups / room lookups a headword inserted: at kLookupsPerInsertion or more, every
  // lookup's search of the list aside (about 125 instructions) would cost more than moving the
  // array at each insertion (about 5,000 for 16,000 headwords).
  const int64_t room = std::max<int64_t>(1, kMaxHeadwords - int64_t(db.headwordCount));
  index.inPlace = lookups >= kLookupsPerInsertion * room;
}

void headwordInserted(Database& db, int32_t slot, int32_t record) {
  HeadwordIndex& index = db.headwords;
  if (index.state != State::kExact) return;
  const int32_t n = index.count;  // the headwords before this one; slots 1..n + 1 hold them all now
  if (!current(db, index) || slot < 1 || slot > n + 1 || record != n + 1 ||
      !holds(db.sort, 0, size_t(n + 1) * kSortSlotSize) || recordAt(db, slot) != record ||
      !holdsRecordText(db, record))
    return drop(index);
  const IndexRecord rec = recordOf(db, record);
  const std::string_view text = textAt(db, rec);
  if ((slot > 1 && compareText(textOfSlot(db, slot - 1), text) >= 0) ||
      (slot <= n && compareText(textOfSlot(db, slot + 1), text) <= 0))
    return drop(index);
  const uint64_t key = textPrefixKey(text);
  if (index.inPlace && index.asideKeys.empty()) {  // slot's place in the array, all being there
    index.keys.insert(index.keys.begin() + (slot - 1), key);
    index.records.insert(index.records.begin() + (slot - 1), int16_t(record));
  } else {
    // Its place aside: after the entries less than it (none is it: slot's neighbours differ).
    int32_t less = 0;
    findIn(db, index.asideKeys.data(), index.asideRecords.data(),
           int32_t(index.asideKeys.size()), text, key, less);
    index.asideKeys.insert(index.asideKeys.begin() + less, key);
    index.asideRecords.insert(index.asideRecords.begin() + less, int16_t(record));
  }
  holdText(index, rec);
  index.count = n + 1;
  if (index.asideKeys.size() > index.asideMost) mergeAside(db, index);
}

void indexRecordRewriting(Database& db, int32_t n, const IndexRecord& record) {
  HeadwordIndex& index = db.headwords;
  if (index.state != State::kExact || n > db.headwordCount) return;  // a new record: see above
  if (n < 1 || !holdsText(db, record)) return drop(index);
  if (textAt(db, record) != textAt(db, recordOf(db, n))) return drop(index);
  holdText(index, record);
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
