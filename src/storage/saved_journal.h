// A journal read back (its layout is storage/journal_format.h's): what a commit saved of each
// file and of the log, and what it leaves them. The rollback and the recovery read QUILLERY.JNL
// through parseJournal, undo QUILLERY.UND (the journal of the last commit), each checked against
// the format's bounds.
#ifndef MENDEX_STORAGE_SAVED_JOURNAL_H_
#define MENDEX_STORAGE_SAVED_JOURNAL_H_

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "storage/journal_format.h"

namespace mendex::journal {

// ---- The format's bounds, which every length, position and count read is checked against ------

// The most of each database file the format can address, as the database's readers read it: an
// entry of 255 bytes at position 16,777,215 (offset 16,777,214) ends at 16,777,469; 16,383
// records of 5 bytes and the 4 of one more cut short, 81,919; 16,383 slots of 2 bytes and the one
// of one more, 32,767. No file length, before or after, nor any saved range's end, goes past it.
inline constexpr std::array<uint64_t, 3> kAddressableLength = {
    uint64_t(kMaxEntryPosition) - 1 + kMaxEntryLength,
    uint64_t(kMaxHeadwords) * kIndexRecordSize + kIndexRecordSize - 1,
    uint64_t(kMaxHeadwords) * kSortSlotSize + kSortSlotSize - 1};
static_assert(kAddressableLength[0] == 16777469 && kAddressableLength[1] == 81919 &&
              kAddressableLength[2] == 32767);

// The log grows with every logged edit, and the format sets no end to it; what a journal says of
// it is bounded by the largest journal instead. Its bytes appended or cut off are the journal's
// own; a length before or after leaves room below the largest file offset for them
// (kMaxLogLength); the checksum after covers at most the 4,096 bytes before the first byte
// appended or cut off and the bytes appended (kMaxLogChecked).
inline constexpr uint64_t kLogContext = 4096;
inline constexpr uint64_t kMaxLogLength = uint64_t(INT64_MAX) - kMaxJournalSize;
inline constexpr uint64_t kMaxLogChecked = kLogContext + kMaxJournalSize;

// ---- The journal read back ------------------------------------------------------------------

// One saved range of a database file; bytes point into the journal read.
struct SavedRange {
  int64_t offset;
  const uint8_t* bytes;
  uint32_t size;
};

struct SavedFile {
  uint8_t kind = kExisted;  // kExisted, kCreated or kRemoved
  bool identified = false;  // kinds 0 and 2: the journal names the file (MDXJRNL2 did not)
  FileIdentity identity;
  int64_t length = 0;
  uint32_t checksum = 0;
  std::vector<SavedRange> ranges;
};
using SavedFiles = std::array<SavedFile, 3>;

// The journal's log part: what a commit appends to the log or cuts off its end, which a rollback
// cuts off again or puts back.
struct SavedLog {
  bool present = false;
  uint8_t kind = kLogAppended;  // kLogMade, kLogAppended, kLogCut or kLogRemoved
  int64_t length = 0;           // the log's length before
  const uint8_t* bytes = nullptr;
  uint32_t size = 0;
  bool cuts() const { return kind == kLogCut || kind == kLogRemoved; }
  // The log's length once the commit is through (length and size are bounded: no overflow).
  int64_t lengthAfter() const { return cuts() ? length - int64_t(size) : length + int64_t(size); }
};

// What the files are once the commit is through (MDXJRNL4 only), and what made it.
struct SavedAfter {
  bool present = false;
  AfterHead head;
  std::string command;
};

enum class JournalForm {
  kDamaged,       // incomplete, failing its checksum, or no journal of ours: never acted on
  kOlder,         // a complete journal of the first format, which names no files to check against
  kBeyondFormat,  // a length, position or size in it is past the format's bounds (above): no
                  // journal of ours, whatever its checksum says
  kComplete       // MDXJRNL4 or MDXJRNL3, or MDXJRNL2 (whose created files are not identified)
};

// Reads journal j; the saved ranges and the log's bytes point into j. Every length, position and
// count is checked against the format's bounds before it is used. With kBeyondFormat, beyond
// (when given) names the first field past them, as a phrase: "saved length 1099511627776 is more
// than the format can address". Only with kComplete do files, log and after say what the journal
// holds; otherwise they say nothing a rollback would act on: each file one the commit made but
// did not name (kCreated, not identified, as MDXJRNL2 gives them: no rollback takes such a file
// for its own, nor removes it), no log part, no AfterHead.
JournalForm parseJournal(const std::vector<uint8_t>& j, SavedFiles& files, SavedLog* log = nullptr,
                         SavedAfter* after = nullptr, std::string* beyond = nullptr);

}  // namespace mendex::journal

#endif  // MENDEX_STORAGE_SAVED_JOURNAL_H_
