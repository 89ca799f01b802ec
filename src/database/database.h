// Reading the thesaurus database: the three files as in-memory images, the headword count, the
// primitive record reads and writes, headword lookup by bisection, and the synonym table of the
// current headword. The byte formats are in database/format.h; the exact shortcut for lookups is
// in database/headword_index.h.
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
#include "database/file_layer.h"
#include "database/format.h"
#include "database/headword_index.h"
#include "database/status.h"

namespace mendex {

struct Database {
  std::string dir;  // the directory that really holds the three files (and the journal)
  FileLayer* files = nullptr;  // what the files were opened through
  FileImage entries{kEntryFileName};
  FileImage index{kIndexFileName};
  FileImage sort{kSortFileName};
  int32_t headwordCount = 0;
  // The one shared index-record buffer: a short read keeps its previous bytes. A record read
  // whole is only noted, as bufferRecord, and its bytes are copied in when the buffer is next
  // used (sharedBuffer) or the record rewritten: most such reads are followed by another.
  uint8_t indexBuffer[kIndexRecordSize] = {};
  int32_t bufferRecord = 0;  // 0, or the record (whole in the index image) the buffer holds

  HeadwordIndex headwords;  // the lookups' shortcut, while it is exact
  // What a reader's open found amiss and went on with (a writer refuses it): files with more
  // than one name, two names of one file, files longer than the format can address.
  std::vector<std::string> warnings;
};

// Up to 255 bytes held in place: a headword's full text, or a whole entry (an index record's
// headword length and entry length each allow 255 bytes). 16 bytes more, so that 16 can be
// loaded from any of the first 255.
struct SlotText {
  uint8_t size = 0;
  char bytes[kMaxEntryLength + 16] = {};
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

// The entry the last lookup ended on.
struct CurrentEntry {
  uint32_t position = 0;
  uint8_t headwordLength = 0;
  uint8_t entryLength = 0;
  SlotText bytes;  // entry length bytes, space-filled where the file ends
};

struct LookupResult {
  bool found = false;
  // Sort slot of the last probe; a missing word goes at lastProbe + 1. Read it through
  // lastProbeOf: while probeLater is set it is stale.
  int32_t lastProbe = 0;
  int16_t recordNumber = 0;  // the record number last read from a sort slot
  // Found through the headword index, which leaves the word's sort slot, its last probe, to
  // lastProbeOf: no update reads the last probe of a word that was found.
  bool probeLater = false;
};

// What has been read of a synonym: its record's entry position and headword length, then its
// text. A load reads the position and length at once only when some record is not whole;
// otherwise they are read when first asked for, from the record as it is then, and the text
// always so, at the position and length the load gave: the comparisons of an addition or a
// deletion, the only readers, come before the line writes anything. Each is current while its
// stamp is the table's load.
struct SynonymDetail {
  uint64_t locatedAt = 0;  // the load at which position and headwordLength were read
  uint64_t readAt = 0;     // the load at which text was read
  uint32_t position = 0;
  uint8_t headwordLength = 0;
  SlotText text;
};

// Slot 0 is the current headword; slots 1..count its synonyms in reference order. An entry holds
// at most 127 references, so the table never overflows. Slot 0's text is the current entry's
// headword bytes (headwordOfEntry).
inline constexpr int kSynonymSlots = 128;
struct SynonymTable {
  int count = 0;
  // By slot, the record number; 8 more, so that 8 records can be read or written at any slot.
  int16_t records[kSynonymSlots + 8] = {};
  int16_t highest = 0;        // no slot 1..count holds a higher record
  bool refsInOrder = false;   // slots 1..count are the current entry's first count references
                              //   (cleared when another entry becomes the current one)
  uint64_t load = 1;          // one more than the loads of slots 1..count so far
  uint64_t textsReadAt = 0;   // the last load at which a slot's text was read, or a deletion
                              //   moved the slots: the search by records alone is off then
  uint64_t detailsAt = 0;     // the last load at which a slot's details were set
  std::vector<SynonymDetail> details = std::vector<SynonymDetail>(kSynonymSlots);
};

inline bool located(const SynonymTable& table, int k) {
  return table.details[size_t(k)].locatedAt == table.load;
}
inline bool textRead(const SynonymTable& table, int k) {
  return table.details[size_t(k)].readAt == table.load;
}

// The current entry's headword bytes, as far as the entry holds them: slot 0's text.
inline std::string_view headwordOfEntry(const CurrentEntry& current) {
  return current.bytes.view().substr(0, current.headwordLength);
}

struct DbState {
  Database db;
  CurrentEntry current;
  LookupResult lookup;
  SynonymTable synonyms;
  std::string scratch;         // reused buffer for probed headwords and built entries
  std::vector<uint8_t> block;  // reused buffer for moved sort slots
};

// The directory entry to open for a fixed upper-case name: the name itself if it exists, else
// the one entry that equals it ignoring ASCII case. Empty when there is none, or several.
std::string resolveName(const std::string& dir, std::string_view name);

// What a message on a database file that is not there adds: " (looked in '/abs/dir'; PROGRAM -C
// DIR names another directory)"; empty for any other failure s.
std::string missingDatabaseHint(const Status& s, const std::string& dir, const char* program);

// resolveName's path, or why there is none: no such entry (ENOENT), or several that differ only
// in case (refused, naming them).
Status findName(const std::string& dir, std::string_view name, std::string& path);

enum class Access { kRead, kWrite };

// Opens the entry, index and sort files of dir (read-only, or for writing through files), never
// creating them and refusing any that is not a regular file, and sets db.dir to the directory
// they really lie in, following symbolic links: the three must lead to one directory. With
// allowMissing, a file that is not there is marked absent instead (path: where it would go).
Status openDatabase(Database& db, const std::string& dir, FileLayer& files, Access access,
                    bool allowMissing = false);

// True when each open file is still the one its name gives in the directory.
bool stillInDirectory(const Database& db);

// Takes a shared or exclusive advisory lock on the entry file (nothing when it is absent), held
// until it is closed or unlocked, without waiting. 0, or the errno value (EWOULDBLOCK: another
// program holds it).
int lockDatabase(Database& db, bool exclusive);
void unlockDatabase(Database& db);

// Reads each open file whole into its image and sets the headword count; forCommit, also each
// file's checksum, which a commit's journal records. A file longer than any read of the format
// can reach (16,777,469 bytes of entries, 16,383 records, 16,383 slots) is refused, or for a
// reader read only that far, with a warning (db.warnings) and the rest counted in its unread.
Status readDatabase(Database& db, bool forCommit = false, bool reader = false);

// Closes the three files, through the layer they were opened with.
void closeDatabase(Database& db);

// The 5 bytes the reads so far leave in the shared buffer, where they lie now.
inline const uint8_t* sharedBufferBytes(const Database& db) {
  return db.bufferRecord != 0 ? db.index.bytes.data() + indexRecordOffset(db.bufferRecord)
                              : db.indexBuffer;
}

// The shared buffer, holding those bytes, for a read into it (which keeps what it does not
// cover) or before an image they came from is rewritten or replaced.
inline uint8_t* sharedBuffer(Database& db) {
  if (db.bufferRecord != 0) {
    std::memcpy(db.indexBuffer, sharedBufferBytes(db), kIndexRecordSize);
    db.bufferRecord = 0;
  }
  return db.indexBuffer;
}

// Reads record n into the shared buffer and decodes it.
[[gnu::always_inline]] inline IndexRecord readIndexRecord(Database& db, int32_t n) {
  const int64_t at = indexRecordOffset(n);
  if (holds(db.index, at, kIndexRecordSize)) {
    db.bufferRecord = n;
    return decodeIndexRecord(db.index.bytes.data() + at);
  }
  uint8_t* buffer = sharedBuffer(db);
  readPartly(db.index, at, buffer, kIndexRecordSize);
  return decodeIndexRecord(buffer);
}

// Writes record n: the low 24 bits of position, then the two length bytes (low 8 bits each).
// Every index write of a run goes through here, so that the headword index can follow it.
void writeIndexRecord(Database& db, int32_t n, uint32_t position, int32_t headwordLength,
                      int32_t entryLength);

// length (0..255) bytes of the entry file from position into out, spaces where it ends. When the
// image holds them rounded up to 16, they are copied 16 at a time (out has room for that). The
// bytes of out past those rounded 16 stay as they were: a copy of an entry whose headword length
// passes its entry length (a damaged record) takes them.
inline void readEntryText(const Database& db, uint32_t position, int length, SlotText& out) {
  out.size = uint8_t(length);
  const int64_t offset = int64_t(position) - 1;
  const size_t rounded = (size_t(length) + 15) & ~size_t(15);
  if (holds(db.entries, offset, rounded)) {
    const uint8_t* from = db.entries.bytes.data() + offset;
    for (size_t i = 0; i < rounded; i += 16) std::memcpy(out.bytes + i, from + i, 16);
    return;
  }
  ImageView(db.entries).readText(offset, out.bytes, length);
}

// length bytes of the entry file from position into out, spaces where it ends.
inline void readEntryText(const Database& db, uint32_t position, int length, std::string& out) {
  const int64_t offset = int64_t(position) - 1;
  if (holds(db.entries, offset, size_t(length))) {
    out.assign(reinterpret_cast<const char*>(db.entries.bytes.data()) + offset, size_t(length));
    return;
  }
  out.resize(size_t(length));
  ImageView(db.entries).readText(offset, out.data(), length);
}

// Writes bytes to the entry file at position (offset position - 1). Every write of a run over
// bytes the entry image holds goes through here, so that the headword index can follow it;
// appends go through appendEntryBytes.
void writeEntryBytes(Database& db, int64_t position, std::string_view bytes);

// Appends n bytes to the entry file, to be filled at the place returned before anything else
// touches the entry image. Appended bytes hold no headword text yet, so the index need not know.
inline uint8_t* appendEntryBytes(Database& db, size_t n) { return appendSpace(db.entries, n); }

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

// Whether trimmedText would cut text: it ends in a space or a NUL byte.
inline bool endsUntrimmed(std::string_view text) {
  return !text.empty() && (text.back() == ' ' || text.back() == '\0');
}

// Finds word by bisection over the sort file (or through the headword index, to the same
// outcome) and loads the entry it ends on (see lookup.cpp). hit, when given, is what the index
// found of word before, and gets what it finds now when the index answers (see TableHit).
void lookupHeadword(DbState& state, std::string_view word, TableHit* hit = nullptr);

// The last lookup's last probe. For a word found through the headword index it is the sort slot
// that names the word's record (the index is exact only while each record is named once), looked
// for now: asked before the sort image or the headword count changes, it is the bisection's.
int32_t lastProbeOf(const DbState& state);

// Loads record's entry into the current entry and its record number into slot 0 of the synonym
// table (whose text is the entry's headword bytes), as the end of a lookup does; the shared
// buffer holds the record after.
void loadRecordEntry(DbState& state, int16_t record);

// lookupHeadword for a caller that never reads the current entry or slot 0 as this lookup would
// leave them: the entry is not loaded, and only its index record is read again, since that read
// sets the shared buffer. The current entry and the synonym table stay as they were (a synonym
// addition relies on that). hit: as for lookupHeadword.
void findHeadword(DbState& state, std::string_view word, TableHit* hit = nullptr);

// Fills slots 1..count of the synonym table from the current entry's references.
void loadSynonyms(DbState& state);

// Slot k's text, read now if it was not yet (see SynonymDetail).
const SlotText& synonymText(DbState& state, int k);

// The first slot k >= 1 whose trimmed text equals word, or 0 when there is none. Texts shorter
// than word are not read. hit, when given, gets what the headword index found of word, for a
// findHeadword of it that follows.
int findSynonym(DbState& state, std::string_view word, TableHit* hit = nullptr);

}  // namespace mendex

#endif  // MENDEX_DATABASE_DATABASE_H_
