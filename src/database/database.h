// Reading the thesaurus database: the three files as in-memory images, the headword count, the
// primitive record reads and writes, headword lookup by bisection, and the synonym table of the
// current headword. The byte formats are in database/format.h.
//
// All operations share one state for the whole run (DbState): every lookup overwrites the
// current entry, the lookup result and slot 0 of the synonym table; every load of synonyms
// overwrites the synonym count and slots 1 and on. Callers rely on that order.
#ifndef MENDEX_DATABASE_DATABASE_H_
#define MENDEX_DATABASE_DATABASE_H_

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "database/file_image.h"
#include "database/format.h"
#include "database/status.h"

namespace mendex {

// What a lookup compares is the headword text of index records: headword length bytes of the
// entry file from the record's position. The entry image watches those bytes for every whole
// record of the index image, so that a write which may change a headword text is counted. The
// watch is complete when it was set up for the images' current generations and followed every
// index write since.
struct HeadwordWatch {
  uint64_t entriesGeneration = ~uint64_t(0);
  uint64_t indexGeneration = ~uint64_t(0);
  uint64_t indexWrites = ~uint64_t(0);  // the index image's write count it has followed up to
};

struct Database {
  FileImage entries{kEntryFileName};
  FileImage index{kIndexFileName};
  FileImage sort{kSortFileName};
  int32_t headwordCount = 0;
  // The one shared index-record buffer: a short read keeps its previous bytes.
  uint8_t indexBuffer[kIndexRecordSize] = {};

  HeadwordWatch watch;
  uint64_t sameTextIndexWrites = 0;  // index writes that kept the record's headword text
};

// Whether the entry image watches the headword text of every whole index record.
inline bool headwordWatchComplete(const Database& db) {
  return db.watch.entriesGeneration == db.entries.generation &&
         db.watch.indexGeneration == db.index.generation &&
         db.watch.indexWrites == db.index.writes;
}

// Sets the headword watch up afresh for the current images.
void watchHeadwords(Database& db);

// A number that changes whenever the outcome of some lookup may have changed: a write to the sort
// file, a write to the index file that changed a record's headword text, a write that may have
// changed a watched entry byte, or new content in any image. The headword count is not part of
// it. Sets the headword watch up first when it is not complete.
inline uint64_t headwordStamp(Database& db);

// The part of the headword stamp that changes whenever a whole index record's headword text may
// have changed: all of it but the sort file.
inline uint64_t headwordTextStamp(Database& db) {
  if (!headwordWatchComplete(db)) watchHeadwords(db);
  return 1 + (db.index.writes - db.sameTextIndexWrites) + db.index.generation +
         db.entries.watchedWrites + db.entries.generation;
}

inline uint64_t headwordStamp(Database& db) {
  return headwordTextStamp(db) + db.sort.writes + db.sort.generation;
}

// The entry the last lookup ended on.
struct CurrentEntry {
  uint32_t position = 0;
  uint8_t headwordLength = 0;
  uint8_t entryLength = 0;
  std::string bytes;  // entry length bytes, space-filled where the file ends
};

struct LookupResult {
  bool found = false;
  int32_t lastProbe = 0;     // sort slot of the last probe; a missing word goes at lastProbe + 1
  int16_t recordNumber = 0;  // the record number last read from a sort slot
};

// The outcomes of recent lookups. A lookup that had at least one sort slot to probe and read
// every sort slot and index record whole depends on nothing but the word, the headword count and
// the images, and through the images only on the sort slots, records and headword texts it read:
// while the headword stamp and the count stay as they were (one epoch of the memo), the same
// word has the same outcome.
//
// Found outcomes are kept by the word's hash, eight to a cache line, without the word: a found
// word is the headword text of its record, so a kept outcome is taken only when that text, read
// now, equals the word (within the epoch it cannot have changed since). The last outcome of a
// word that was not found is kept with the word, for the new headword's second lookup.
struct FoundOutcome {
  uint16_t tag = 0;    // high bits of the word's hash
  uint16_t epoch = 0;  // 0: empty
  int16_t lastProbe = 0;
  int16_t recordNumber = 0;
};

struct alignas(64) FoundOutcomeSet {
  FoundOutcome ways[8];  // the most recently kept first
};

struct MissingOutcome {
  uint64_t stamp = 0;  // 0: empty
  int32_t headwordCount = 0;
  int32_t lastProbe = 0;
  int16_t recordNumber = 0;
  std::string word;
};

// A word whose hash a caller worked out ahead of its lookup. A hint that no longer matches the
// bytes only costs a miss: kept outcomes are checked against the word itself.
struct HashedWord {
  const char* data = nullptr;
  size_t size = 0;
  uint64_t hash = 0;
};

struct LookupMemo {
  std::vector<FoundOutcomeSet> sets = std::vector<FoundOutcomeSet>(128);  // a power of two
  HashedWord hint;  // the hash of the bytes at data, if a lookup of them comes
  uint16_t epoch = 0;
  uint64_t epochStamp = 0;  // the headword stamp and count the epoch stands for
  int32_t epochCount = 0;
  MissingOutcome missing;
  uint64_t hits = 0;
};

// Makes room for about outcomes found outcomes (at most 32,768 in 512 KiB); 0 turns the memo off.
void sizeLookupMemo(LookupMemo& memo, size_t outcomes);

// A headword's full text, held in place: an index record's headword length allows 255 bytes.
struct SlotText {
  uint8_t size = 0;
  char bytes[kMaxEntryLength];
  std::string_view view() const { return {bytes, size}; }
  operator std::string_view() const { return view(); }
  void assign(const char* from, size_t n) {  // n <= 255
    size = uint8_t(n);
    if (n != 0) std::memcpy(bytes, from, n);
  }
  void clear() { size = 0; }
};
inline bool operator==(const SlotText& a, const SlotText& b) { return a.view() == b.view(); }
inline bool operator==(const SlotText& a, std::string_view b) { return a.view() == b; }

// A synonym's text is read from the entry image when first asked for, at the position and
// length its index record gave at the load: the comparisons of an addition or a deletion, the
// only readers, come before the line writes anything.
struct SynonymSlot {
  SlotText text;  // once textRead
  int16_t recordNumber = 0;
  uint32_t position = 0;  // the headword's entry position, as read at the load
  uint8_t headwordLength = 0;
  bool textRead = true;
  bool whole = false;  // the record was read whole: the text is record recordNumber's
};

// to = from, copying only the text bytes in use.
inline void moveSlot(SynonymSlot& to, const SynonymSlot& from) {
  to.recordNumber = from.recordNumber;
  to.position = from.position;
  to.headwordLength = from.headwordLength;
  to.textRead = from.textRead;
  to.whole = from.whole;
  if (from.textRead) to.text.assign(from.text.bytes, from.text.size);
}

// Slot 0 is the current headword; slots 1..count its synonyms in reference order. An entry holds
// at most 127 references, so the table never overflows.
inline constexpr int kSynonymSlots = 128;
struct SynonymTable {
  std::vector<SynonymSlot> slots = std::vector<SynonymSlot>(kSynonymSlots);
  int count = 0;
};

// Hashes of records' trimmed headword texts, so that a synonym can be told apart from a word
// without reading its text. They hold within one epoch: while the headword text stamp stays as
// it was, no whole record's text can change.
struct TextHashes {
  std::vector<uint64_t> byRecord;  // epoch << 32 | hash, by record number; epoch 0: none
  uint32_t epoch = 0;
  uint64_t epochStamp = 0;
  bool on = true;
};

struct DbState {
  Database db;
  CurrentEntry current;
  LookupResult lookup;
  SynonymTable synonyms;
  LookupMemo memo;
  TextHashes textHashes;
  std::string scratch;         // reused buffer for probed headwords and built entries
  std::vector<uint8_t> block;  // reused buffer for moved sort slots
};

// The directory entry to open for a fixed upper-case name: the name itself if it exists, else
// the one entry that equals it ignoring ASCII case. Empty when there is none, or several.
std::string resolveName(const std::string& dir, std::string_view name);

// Opens the entry, index and sort files of dir for reading and writing, never creating them.
Status openDatabase(Database& db, const std::string& dir);

// Takes an exclusive advisory lock on the entry file, held until it is closed, without
// waiting. 0, or the errno value (EWOULDBLOCK: another program holds it).
int lockDatabase(Database& db);

// Reads each open file whole into its image and sets the headword count.
Status readDatabase(Database& db);

// Closes the three files.
void closeDatabase(Database& db);

// Reads record n into the shared buffer and decodes it.
inline IndexRecord readIndexRecord(Database& db, int32_t n) {
  readAt(db.index, indexRecordOffset(n), db.indexBuffer, kIndexRecordSize);
  return decodeIndexRecord(db.indexBuffer);
}

// Writes record n: the low 24 bits of position, then the two length bytes (low 8 bits each).
// Every index write of a run goes through here, so that the headword watch can follow it.
void writeIndexRecord(Database& db, int32_t n, uint32_t position, int32_t headwordLength,
                      int32_t entryLength);

// length bytes of the entry file from position into out, space-filled first.
inline void readEntryText(const Database& db, uint32_t position, int length, std::string& out) {
  const int64_t offset = int64_t(position) - 1;
  if (holds(db.entries, offset, size_t(length))) {
    out.assign(reinterpret_cast<const char*>(db.entries.bytes.data()) + offset, size_t(length));
    return;
  }
  out.assign(size_t(length), ' ');
  readPartly(db.entries, offset, out.data(), out.size());
}

// Writes bytes to the entry file at position (offset position - 1).
void writeEntryBytes(Database& db, int64_t position, std::string_view bytes);

// Reads sort slot s into value; a short read leaves value as it was.
inline void readSortSlot(const Database& db, int32_t s, int16_t& value) {
  const int64_t offset = sortSlotOffset(s);
  if (holds(db.sort, offset, kSortSlotSize)) {
    value = decodeInt16(db.sort.bytes.data() + offset);
    return;
  }
  uint8_t b[kSortSlotSize];
  encodeInt16(value, b);
  readPartly(db.sort, offset, b, kSortSlotSize);
  value = decodeInt16(b);
}

// A slot's text without trailing spaces and NUL bytes.
std::string_view trimmedText(std::string_view text);

// Finds word by bisection over the sort file, or takes the outcome the memo holds for it, and
// loads the entry it ends on (see lookup.cpp).
void lookupHeadword(DbState& state, std::string_view word);

// lookupHeadword for a caller that never reads the current entry or slot 0 before the next
// lookup replaces them: the entry is not loaded, and only its index record is read again, since
// that read sets the shared buffer.
void findHeadword(DbState& state, std::string_view word);

// Warms the caches for a coming lookup of the word with this hash, changing nothing: the memo's
// set for it, or, when deep (the set having been warmed a while before), the entry its kept
// outcome names.
void warmLookup(const DbState& state, uint64_t hash, bool deep);

// The hash the memo files a word under.
uint64_t hashWord(std::string_view word);

// Fills slots 1..count of the synonym table from the current entry's references.
void loadSynonyms(DbState& state);

// Slot k's text, read now if it was not yet (see SynonymSlot).
const SlotText& synonymText(DbState& state, int k);

// The first slot k >= 1 whose trimmed text equals word, or 0 when there is none. Texts shorter
// than word, or whose hash differs from word's, are not read.
int findSynonym(DbState& state, std::string_view word);

// For a load whose table nobody will read: leaves the shared buffer as loadSynonyms would,
// without filling the table.
void settleSynonyms(DbState& state);

}  // namespace mendex

#endif  // MENDEX_DATABASE_DATABASE_H_
