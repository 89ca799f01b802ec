// A commit's journal as a file in the database's directory (its layout is storage/
// journal_format.h's): building it from a commit's images, the identity that ties a file the
// commit creates to its journal, deleting it or setting it aside; and what the commit and its
// recovery share while they write. Internal to the commit (storage/commit.cpp), its rollback
// (storage/rollback.cpp) and its recovery (storage/recovery.cpp).
#ifndef MENDEX_STORAGE_JOURNAL_H_
#define MENDEX_STORAGE_JOURNAL_H_

#include <signal.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "storage/commit.h"
#include "storage/journal_format.h"
#include "storage/saved_journal.h"
#include "thesaurus/database.h"

namespace mendex::journal {

// The identity of the file at fd, the file label names (see FileIdentity): its inode number, the
// file system's generation of that inode and its birth time, each 0 where the file system gives
// none.
Status identify(int fd, const std::string& label, FileIdentity& id);

// What a commit's journal is built from besides the images.
struct JournalPlan {
  std::array<FileIdentity, 3> made;     // image i absent: the file the commit creates for it
  std::array<bool, 3> remove = {};      // the files the commit removes,
  std::array<FileIdentity, 3> removed;  //   and which they are
  const LogAppend* log = nullptr;       // the log's change, when there is one:
  int64_t logLength = 0;                //   the log's length before,
  uint64_t logFrom = 0;                 //   and its bytes from logFrom to that length
  std::string logRead;
  int64_t seconds = 0;  // when the commit is made
  uint32_t nanoseconds = 0;
  std::string command;  // what makes it (at most kMaxCommandSize bytes)
  uint8_t flags = 0;    // the AfterHead's
};

// Where the log's bytes that a journal keeps or checks begin: 4 KiB before the first byte the
// change appends or cuts off (all of the log for its removal).
uint64_t logReadFrom(const LogAppend& log, int64_t logLength);

// The journal for the images' changes as plan says, the original bytes read from the files.
// Refused (EFBIG, reading no more) when the journal would be larger than kMaxJournalSize.
Status buildJournal(Database& db, const JournalPlan& plan, std::vector<uint8_t>& j);

// Reads n bytes at offset of fd, the file label names, into dest (failing with EIO when the
// file is shorter).
Status readExactly(int fd, const std::string& label, uint8_t* dest, size_t n, int64_t offset);

// The database's three images, in the journal's order.
inline std::array<FileImage*, 3> imagesOf(Database& db) {
  return {&db.entries, &db.index, &db.sort};
}

// Deletes the journal and flushes the directory: the deletion is durable.
Status removeJournal(const Database& db, FileLayer& files);

// Renames the journal to QUILLERY.UND, over the record there, and flushes the directory: the
// journal of the commit just through is the undo record. When the flush fails, the journal has
// its name again.
Status keepJournalAsUndoRecord(const Database& db, FileLayer& files);

// Renames the journal to the first free name of QUILLERY.JNL.stale, .stale.2, ... (never over
// an earlier one) and flushes the directory; name is the name it now has.
Status setAsideJournal(const Database& db, FileLayer& files, std::string& name);

// A file opened through the layer, closed (and so unlocked) when it goes out of scope.
struct OpenedFile {
  FileLayer& files;
  int fd = -1;
  explicit OpenedFile(FileLayer& layer) : files(layer) {}
  ~OpenedFile() {
    if (fd >= 0) files.closeFile(fd);
  }
  OpenedFile(const OpenedFile&) = delete;
  OpenedFile& operator=(const OpenedFile&) = delete;
};

// Holds back the signals that end the program (kEndingSignals) while it lives: a commit, or a
// recovery's writes, runs to its end.
struct HeldSignals {
  sigset_t previous;
  HeldSignals();
  ~HeldSignals();
  HeldSignals(const HeldSignals&) = delete;
  HeldSignals& operator=(const HeldSignals&) = delete;
};

}  // namespace mendex::journal

#endif  // MENDEX_STORAGE_JOURNAL_H_
