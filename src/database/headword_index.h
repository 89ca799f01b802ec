// An exact shortcut for lookups: the headwords of the sort file held in memory, in a hash table
// for the words that are there and in sort order for the place of those that are not, so that a
// lookup costs about one cache line of the table and the text it compares, instead of a
// bisection through the sort, index and entry images.
//
// The index reads the sort image itself for the records in sort order, and keeps by record the
// headword's place in the entry image and its first bytes. It is built at a run's first lookup,
// and is exact (a lookup's outcome through it equals the bisection's: found, record number, and
// the last probe as lastProbeOf gives it) while:
//   1. the headword count n is at most 16,383, so that a bisection ends within at most 14 of its
//      16 probes: a missing word then has at least one probe to spare, which lands on slot hi;
//   2. the sort image holds slots 1..n whole, each naming a record 1..n, and the index image
//      holds records 1..n whole;
//   3. the headword text of every such record lies wholly inside the entry image (position >= 1),
//      so that no probe reads spaces in place of bytes;
//   4. the headwords of slots 1..n are strictly increasing;
//   5. the sort image changes only by insertions told to the index (insertSortSlot), which put a
//      word at the place a lookup found it missing;
//   6. an index record 1..n is only rewritten to point at a copy of its headword text (a synonym
//      addition), told to the index;
//   7. no write changes a byte of a headword text the index holds (every write to the entry
//      image's bytes, as opposed to appends, is checked against them);
//   8. no image has been loaded or replaced since the build.
// Under 1 to 4 the bisection is a search in a sorted array with distinct keys: a found word
// ends on its slot s (last probe s, record sort[s]; the index leaves s to lastProbeOf, which
// looks for the slot naming the record); a missing word with k headwords less than
// it ends with last probe k and record sort[k], or, when k = 0, sort[1] (the last slot a probe
// read: every probe after it is of slot 0), or, when n = 0, the record number as it was. 5 to 8
// keep 1 to 4 true for the index as it follows the changes. When a check finds a condition
// broken the index is dropped for the rest of the run, and lookups bisect.
//
// A synonym search (slots 1..count of the synonym table, for a word that never ends in a space
// or a NUL byte) goes through the index when, besides 1 to 8:
//   9. no headword of records 1..n ends in a space or a NUL byte (counted at the build and at
//      each insertion), so that a record's trimmed text is its headword;
//  10. every slot's record is one of 1..n, or its text was read already.
// Under 4, 9 and 10 a slot's trimmed text equals the word exactly when its record is the word's
// record in the table, so the search compares record numbers and reads no text.
#ifndef MENDEX_DATABASE_HEADWORD_INDEX_H_
#define MENDEX_DATABASE_HEADWORD_INDEX_H_

#include <cstdint>
#include <string_view>
#include <vector>

namespace mendex {

struct Database;
struct IndexRecord;
struct LookupResult;
struct SynonymTable;

struct HeadwordIndex {
  enum class State : uint8_t { kUnbuilt, kExact, kDropped };
  struct Text {  // an entry position is 24 bits, so an offset in the entry image fits in 24
    uint32_t offset : 24;
    uint32_t length : 8;
  };
  State state = State::kUnbuilt;
  bool allowed = true;              // false: lookups always bisect
  int32_t count = 0;                // the headwords held: records 1..count, in the sort image's
                                    //   slots 1..count
  struct Held {    // a headword, by record: what a lookup compares first, in 16 bytes
    uint64_t key;   // its first 8 bytes, big-endian, zero-padded (textPrefixKey)
    uint32_t next;  // its bytes 8..11, little-endian, zero-padded
    Text text;      // where its text lies
  };
  std::vector<Held> held;           // by record
  std::vector<uint32_t> table;      // hash table of records: tag << 16 | record; 0 is empty
  int32_t untrimmed = 0;            // headwords ending in a space or a NUL byte
  std::vector<uint64_t> textBits;   // the entry image's bytes that are or were held texts
  // Some headwords in sort order, for the place of a missing word: their keys and their slots
  // (kept up to date by the insertions before them).
  std::vector<uint64_t> sampleKeys;
  std::vector<int16_t> sampleSlots;
  uint64_t generations = 0;         // of the entry, index and sort images at the build, added up
  // Where the words looked up lie, for the most part: one that starts at one of its first
  // wordStarts bytes can be read 16 bytes from its start (see readWordsIn).
  std::string_view wordsIn;
  size_t wordStarts = 0;
};

// What a lookup or a synonym search found of its word, for a lookup of the same word that
// follows it with no headword inserted in between: the lookup then skips the table, and for a
// missing word whose place is known, the search for it.
struct TableHit {
  int32_t count = -1;  // the headwords held when it was found; -1: nothing found
  int16_t record = 0;  // the word's record, or 0 when the table does not hold it
  int32_t less = -1;   // record 0: the headwords less than the word, or -1 when not known
};

// Sets result as the bisection would for word, when the index is exact (for a found word, all
// but its last probe: see LookupResult::probeLater); false when it is not (built first when it
// has not been). hit, when given, is what a lookup or a synonym search of word found, and gets
// what this one finds when it returns true.
bool indexedLookup(Database& db, std::string_view word, LookupResult& result,
                   TableHit* hit = nullptr);

// Sets k as a search of the synonym table's slots 1..count for word would (the first slot whose
// trimmed text equals it, or 0), when the index is exact and holds each slot's record; false
// when it cannot. word never ends in a space or a NUL byte. hit, when given, gets what the
// table holds of word.
bool indexedFindSynonym(Database& db, SynonymTable& table, std::string_view word, int& k,
                        TableHit* hit = nullptr);

// The words looked up from now on lie, for the most part, in bytes (the log being replayed),
// which stay in place until the next call: a word that lies in them with 16 bytes after its
// start is read 16 bytes at a time. Empty bytes: none is.
void readWordsIn(Database& db, std::string_view bytes);

// The index follows a headword inserted at sort slot s as record r (its index record and entry
// written already, the headword count not yet raised).
void headwordInserted(Database& db, int32_t slot, int32_t record);

// The index follows index record n, just rewritten as record.
void indexRecordRewritten(Database& db, int32_t n, const IndexRecord& record);

// The index follows a write of n bytes at offset of the entry image, about to be made.
void entryBytesWriting(Database& db, int64_t offset, size_t n);

}  // namespace mendex

#endif  // MENDEX_DATABASE_HEADWORD_INDEX_H_
