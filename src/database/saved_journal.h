// A journal read back (its layout is database/journal_format.h's): what a commit saved of each
// file and of the log, and what it leaves them. The rollback and the recovery read QUILLERY.JNL
// through parseJournal, undo QUILLERY.UND (the journal of the last commit).
#ifndef MENDEX_DATABASE_SAVED_JOURNAL_H_
#define MENDEX_DATABASE_SAVED_JOURNAL_H_

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "database/journal_format.h"

namespace mendex::journal {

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
  // The log's length once the commit is through.
  int64_t lengthAfter() const { return cuts() ? length - int64_t(size) : length + int64_t(size); }
};

// What the files are once the commit is through (MDXJRNL4 only), and what made it.
struct SavedAfter {
  bool present = false;
  AfterHead head;
  std::string command;
};

enum class JournalForm {
  kDamaged,  // incomplete, failing its checksum, or no journal of ours: never acted on
  kOlder,    // a complete journal of the first format, which names no files to check against
  kComplete  // MDXJRNL4 or MDXJRNL3, or MDXJRNL2 (whose created files are not identified)
};

// Reads journal j; the saved ranges and the log's bytes point into j.
JournalForm parseJournal(const std::vector<uint8_t>& j, SavedFiles& files, SavedLog* log = nullptr,
                         SavedAfter* after = nullptr);

}  // namespace mendex::journal

#endif  // MENDEX_DATABASE_SAVED_JOURNAL_H_
