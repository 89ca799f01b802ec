// An exact shortcut for lookups: the first 8 bytes of each headword as a number, in sort order,
// in one array beside the headwords' record numbers. A lookup bisects that array, and reads a
// headword's text only where its number equals the word's, instead of bisecting through the sort,
// index and entry images (a slot, a record and a text at each of its probes). The headwords a run
// inserts are kept aside in a short list of their own, in sort order too, and merged into the
// array once that list is long (asideMost), so that no insertion moves the whole array: a word's
// place among all the headwords is its place among the array's plus its place among the list's.
// A run of many lookups a headword it can insert puts them into the array instead (inPlace).
//
// It lies behind the lookups: lookup.cpp alone calls the functions below (the index's own tests
// aside), and a run and its writers speak only to thesaurus/lookup.h. It is built once the run has
// made lookups enough to pay for it (see buildAfter), from the images as they are then, and is
// exact (a lookup's outcome through it equals the bisection's: found, record number and last
// probe) while:
//   1. the headword count n is at most 16,383, so that a bisection ends within at most 14 of its
//      16 probes: a missing word then has at least one probe to spare, which lands on slot hi;
//   2. the sort image holds slots 1..n whole, each naming a record 1..n, and the index image
//      holds records 1..n whole;
//   3. the headword text of every such record lies wholly inside the entry image (position >= 1),
//      so that no probe reads spaces in place of bytes;
//   4. the headwords of slots 1..n are strictly increasing;
//   5. the sort image changes only by insertions (lookup.h's insertSortSlot, which tells the index:
//      headwordInserted), which put a word at the place a lookup found it missing;
//   6. an index record 1..n is only rewritten to point at a copy of its headword text (a synonym
//      addition), through lookup.h's writeIndexRecord, which tells the index first
//      (indexRecordRewriting);
//   7. no write changes a byte of a headword text the index holds (lookup.h's writeEntryBytes
//      checks every write over the entry image's bytes, as opposed to appends, against them
//      first: entryBytesWriting);
//   8. no image has been loaded or replaced since the build (each image counts its generations).
// Under 1 to 4 the bisection is a search in a sorted array with distinct keys: with k headwords
// less than the word (slots 1..k), a found word ends on its slot k + 1 (its last probe, record
// sort[k + 1]); a missing word ends with last probe k and record sort[k], or, when k = 0,
// sort[1] (the last slot a probe read: every probe after it is of slot 0), or, when n = 0, the
// record number as it was. 5 to 8 keep 1 to 4 true as the index follows the changes. A check
// that finds a condition broken drops the index for the rest of the run, and lookups bisect.
// A synonym search compares the table's texts slot by slot, as the rules do: the table is short.
#ifndef MENDEX_THESAURUS_HEADWORD_INDEX_H_
#define MENDEX_THESAURUS_HEADWORD_INDEX_H_

#include <cstdint>
#include <string_view>
#include <vector>

namespace mendex {

struct Database;
struct IndexRecord;
struct LookupResult;

// The first 8 bytes of text, zero-padded, as a big-endian number: numbers that differ order as
// compareText orders the texts (a padding 0 stands where the shorter text has ended).
inline uint64_t textPrefixKey(std::string_view text) {
  uint64_t key = 0;
  for (size_t i = 0; i < 8 && i < text.size(); ++i)
    key |= uint64_t(uint8_t(text[i])) << (56 - 8 * i);
  return key;
}

struct HeadwordIndex {
  enum class State : uint8_t { kUnbuilt, kExact, kDropped };
  State state = State::kUnbuilt;
  bool allowed = true;             // false: lookups always bisect
  int32_t buildAfter = -1;         // the lookups that bisect before the build; -1: by the headword
                                   //   count (see headword_index.cpp and planIndex)
  int32_t lookups = 0;             // the lookups made while unbuilt
  int32_t count = 0;               // the headwords held: records 1..count, in slots 1..count
  std::vector<uint64_t> keys;      // in sort order: textPrefixKey of each headword of the array
  std::vector<int16_t> records;    // beside each key, its headword's record
  std::vector<uint64_t> asideKeys;    // the headwords inserted since the array was made, in sort
  std::vector<int16_t> asideRecords;  //   order: their keys and records
  size_t asideMost = 512;          // merged into the array when longer (see headword_index.cpp)
  bool inPlace = false;            // inserted headwords go straight into the array (planIndex)
  std::vector<uint64_t> textBits;  // the entry image's bytes that are or were held texts
  uint64_t generations = 0;        // of the entry, index and sort images at the build, added up
};

// Sets result as the bisection would for word, when the index is exact; false when it is not.
// Counts the lookup, and builds the index when its time has come.
bool indexedLookup(Database& db, std::string_view word, LookupResult& result);

// The run will make about lookups lookups (lookup.h's expectLookups): the index is then built
// at the first lookup when they are enough to pay for it, and never when they are not.
void planIndex(Database& db, int64_t lookups);

// The index follows a headword inserted at sort slot s as record r (its index record and entry
// written already, the headword count not yet raised).
void headwordInserted(Database& db, int32_t slot, int32_t record);

// The index follows index record n, about to be rewritten as record (whose text the entry image
// holds already).
void indexRecordRewriting(Database& db, int32_t n, const IndexRecord& record);

// The index follows a write of n bytes at offset of the entry image, about to be made.
void entryBytesWriting(Database& db, int64_t offset, size_t n);

}  // namespace mendex

#endif  // MENDEX_THESAURUS_HEADWORD_INDEX_H_
