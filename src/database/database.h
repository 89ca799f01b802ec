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
#include <string>
#include <string_view>
#include <vector>

#include "database/file_image.h"
#include "database/format.h"
#include "database/status.h"

namespace mendex {

struct Database {
  FileImage entries{kEntryFileName};
  FileImage index{kIndexFileName};
  FileImage sort{kSortFileName};
  int32_t headwordCount = 0;
  // The one shared index-record buffer: a short read keeps its previous bytes.
  uint8_t indexBuffer[kIndexRecordSize] = {};
};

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

  // Whether every sort slot and index record the lookup read was read whole: its outcome then
  // depends on the images and the word alone, not on what the shared buffer and record number
  // held before. With the images written as many times as imageWrites says, the same lookup
  // again would give the same outcome.
  bool whole = false;
  uint64_t imageWrites = 0;
};

// The number of writes made to the three images so far.
inline uint64_t imageWrites(const Database& db) {
  return db.entries.writes + db.index.writes + db.sort.writes;
}

struct SynonymSlot {
  std::string text;  // the headword's full text
  int16_t recordNumber = 0;
};

// Slot 0 is the current headword; slots 1..count its synonyms in reference order. An entry holds
// at most 127 references, so the table never overflows.
inline constexpr int kSynonymSlots = 128;
struct SynonymTable {
  std::vector<SynonymSlot> slots = std::vector<SynonymSlot>(kSynonymSlots);
  int count = 0;
};

struct DbState {
  Database db;
  CurrentEntry current;
  LookupResult lookup;
  SynonymTable synonyms;
  std::string scratch;         // reused buffer for probed headwords and built entries
  std::string lastWord;        // the word of the last lookup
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

// Finds word by bisection over the sort file and loads the entry it ends on (see lookup.cpp).
void lookupHeadword(DbState& state, std::string_view word);

// lookupHeadword, unless the last lookup was of the same word, read whole, and no image was
// written since: then its outcome stands, and only its last index-record read is made again.
void lookupHeadwordAgain(DbState& state, std::string_view word);

// Fills slots 1..count of the synonym table from the current entry's references.
void loadSynonyms(DbState& state);

}  // namespace mendex

#endif  // MENDEX_DATABASE_DATABASE_H_
