// Reading the thesaurus database: the three files as in-memory images, the headword count, the
// primitive record reads, and the state every lookup and synonym load shares (lookup.h,
// synonyms.h). The byte formats are in thesaurus/format.h. The lookups' interface, with every
// write a run makes to the images, is thesaurus/lookup.h, which comes with this header; the
// headword index behind it is held here only as a member, its type from headword_index.h.
//
// All operations share one state for the whole run (DbState): every lookup overwrites the
// current entry, the lookup result and slot 0 of the synonym table; every load of synonyms
// overwrites the synonym count and slots 1 and on. Callers rely on that order.
#ifndef MENDEX_THESAURUS_DATABASE_H_
#define MENDEX_THESAURUS_DATABASE_H_

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "base/file_layer.h"
#include "base/status.h"
#include "thesaurus/file_image.h"
#include "thesaurus/format.h"
#include "thesaurus/headword_index.h"
#include "thesaurus/lookup.h"

namespace mendex {

struct Database {
  std::string dir;             // the directory that really holds the three files (and the journal)
  int dirFd = -1;              // that directory, held open from the open: every name the commit,
                               // the recovery and undo make, rename or remove is taken in it
  FileLayer* files = nullptr;  // what the files were opened through
  FileImage entries{kEntryFileName};
  FileImage index{kIndexFileName};
  FileImage sort{kSortFileName};
  int32_t headwordCount = 0;
  // The one shared index-record buffer: every index record read goes into it, and a short read
  // keeps its previous bytes past what it reads.
  uint8_t indexBuffer[kIndexRecordSize] = {};

  HeadwordIndex headwords;  // the lookups' shortcut, while it is exact (lookup.cpp's alone)
  // What a reader's open found amiss and went on with (a writer refuses it): files with more
  // than one name, two names of one file, files longer than the format can address.
  std::vector<std::string> warnings;
  int lockWaitMs = 0;  // how long lockDatabase waits for a lock another program holds
};

// Up to 255 bytes held in place: a headword's full text, or a whole entry (an index record's
// headword length and entry length each allow 255 bytes).
struct SlotText {
  uint8_t size = 0;
  char bytes[kMaxEntryLength] = {};
  std::string_view view() const { return {bytes, size}; }
  operator std::string_view() const { return view(); }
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
  int32_t lastProbe = 0;     // sort slot of the last probe; a missing word goes at lastProbe + 1
  int16_t recordNumber = 0;  // the record number last read from a sort slot
};

// Slot 0 is the current headword; slots 1..count its synonyms in reference order. An entry holds
// at most 127 references, so the table never overflows. Slot 0's text is the current entry's
// headword bytes (headwordOfEntry). A synonym's text is read where its index record, read at the
// load, put it (position, length): its bytes there are the load's as long as the entry image is
// not written, and every search of a line comes before the line's first write.
inline constexpr int kSynonymSlots = 128;
struct SynonymTable {
  int count = 0;
  int16_t records[kSynonymSlots] = {};
  uint32_t positions[kSynonymSlots] = {};
  uint8_t lengths[kSynonymSlots] = {};
  std::vector<SlotText> texts = std::vector<SlotText>(kSynonymSlots);  // as synonymText read them
};

// The current entry, read as the format reads an entry.
inline EntryView entryOf(const CurrentEntry& current) {
  return EntryView{current.bytes.view(), current.headwordLength};
}

// The current entry's headword bytes, as far as the entry holds them: slot 0's text.
inline std::string_view headwordOfEntry(const CurrentEntry& current) {
  return entryOf(current).headword();
}

struct DbState {
  Database db;
  CurrentEntry current;
  LookupResult lookup;
  SynonymTable synonyms;
  std::string scratch;         // reused buffer for probed headwords and synonyms
  std::vector<uint8_t> block;  // reused buffer for moved sort slots
};

// The directory entry to open for a fixed upper-case name: the name itself if it exists, else
// the one entry that equals it ignoring ASCII case. Empty when there is none, or several.
std::string resolveName(const std::string& dir, std::string_view name);

// What a message on a database file that is not there adds: " (looked in '/abs/dir'; PROGRAM -C
// DIR names another directory)"; empty for any other failure s.
std::string missingDatabaseHint(const Status& s, const std::string& dir, const char* program);

// path with every symbolic link followed, or empty when that fails (realpath(3)).
std::string realPath(const std::string& path);

// resolveName's path, or why there is none: no such entry (ENOENT), or several that differ only
// in case (refused, naming them).
Status findName(const std::string& dir, std::string_view name, std::string& path);

enum class Access { kRead, kWrite };

// Opens the entry, index and sort files of dir (read-only, or for writing through files), never
// creating them and refusing any that is not a regular file, and sets db.dir to the directory
// they really lie in, following symbolic links: the three must lead to one directory, which is
// then opened as db.dirFd (that each file lies in it under its entry name is stillInDirectory's
// to check, under the lock). With
// allowMissing, a file that is not there is marked absent instead (path: where it would go).
Status openDatabase(Database& db, const std::string& dir, FileLayer& files, Access access,
                    bool allowMissing = false);

// True when each open file is still the one its name gives in the directory, and the one its
// entry name gives in the directory held open.
bool stillInDirectory(const Database& db);

// Takes a shared or exclusive advisory lock on the entry file (nothing when it is absent), held
// until it is closed or unlocked, waiting at most db.lockWaitMs for another program's (the
// commands: not at all). 0, or the errno value (EWOULDBLOCK: another program holds it).
int lockDatabase(Database& db, bool exclusive);
void unlockDatabase(Database& db);

// Reads each open file whole into its image and sets the headword count; forCommit, also each
// file's checksum, which a commit's journal records. A file longer than any read of the format
// can reach (16,777,469 bytes of entries, 16,383 records, 16,383 slots) is refused, or for a
// reader read only that far, with a warning (db.warnings) and the rest counted in its unread.
Status readDatabase(Database& db, bool forCommit = false, bool reader = false);

// Closes the three files and the directory, through the layer they were opened with.
void closeDatabase(Database& db);

// The shared index-record buffer (see Database).
inline uint8_t* sharedBuffer(Database& db) { return db.indexBuffer; }
inline const uint8_t* sharedBufferBytes(const Database& db) { return db.indexBuffer; }

// Reads record n into the shared buffer and decodes it.
inline IndexRecord readIndexRecord(Database& db, int32_t n) {
  readAt(db.index, indexRecordOffset(n), db.indexBuffer, kIndexRecordSize);
  return decodeIndexRecord(db.indexBuffer);
}

// length (0..255) bytes of the entry file from position into out, spaces where it ends.
inline void readEntryText(const Database& db, uint32_t position, int length, SlotText& out) {
  out.size = uint8_t(length);
  ImageView(db.entries).readText(int64_t(position) - 1, out.bytes, length);
}

// length bytes of the entry file from position, spaces where it ends: a view of the image where
// it holds them whole, else of spill, which they are then read into.
inline std::string_view entryText(const Database& db, uint32_t position, int length,
                                  std::string& spill) {
  const int64_t offset = int64_t(position) - 1;
  if (holds(db.entries, offset, size_t(length)))
    return {reinterpret_cast<const char*>(db.entries.bytes.data()) + offset, size_t(length)};
  spill.resize(size_t(length));
  ImageView(db.entries).readText(offset, spill.data(), length);
  return spill;
}

// length bytes of the entry file from position into out, spaces where it ends.
inline void readEntryText(const Database& db, uint32_t position, int length, std::string& out) {
  const std::string_view text = entryText(db, position, length, out);
  if (text.data() != out.data()) out.assign(text);  // a view of the image
}

// Reads sort slot s into value; a short read leaves value as it was.
inline void readSortSlot(const Database& db, int32_t s, int16_t& value) {
  uint8_t b[kSortSlotSize];
  encodeInt16(value, b);
  readAt(db.sort, sortSlotOffset(s), b, kSortSlotSize);
  value = decodeInt16(b);
}

// A slot's text without trailing spaces and NUL bytes.
std::string_view trimmedText(std::string_view text);

// Whether trimmedText would cut text: it ends in a space or a NUL byte.
inline bool endsUntrimmed(std::string_view text) {
  return !text.empty() && (text.back() == ' ' || text.back() == '\0');
}

}  // namespace mendex

#endif  // MENDEX_THESAURUS_DATABASE_H_
