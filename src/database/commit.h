// Writing a run's changes back as one all-or-nothing commit, with a rollback journal, and
// rolling back a commit that an earlier run did not finish.
//
// The journal, QUILLERY.JNL in the database's directory, holds what the commit will overwrite:
//
//   magic     8 bytes   "MDXJRNL1"
//   length    u64       bytes in body
//   body      for each database file, in the order QUILLERY.DAT, QUILLERY.NDX, QUILLERY.SRT:
//               length before the run   u64
//               range count             u32
//               ranges                  offset u64, size u32, then size original bytes
//   checksum  u32       CRC-32 (IEEE 802.3) of magic, length and body
//
// All integers little-endian. A journal is complete when its file size is 8 + 8 + length + 4
// and the checksum holds. Example: an entry file of 9 bytes that only grew, an index file of 5
// bytes whose record 1 was rewritten, an unchanged sort file of 2 bytes:
//   4D 44 58 4A 52 4E 4C 31  35 00 00 00 00 00 00 00
//   09 00 00 00 00 00 00 00  00 00 00 00
//   05 00 00 00 00 00 00 00  01 00 00 00  00 00 00 00 00 00 00 00  05 00 00 00  01 00 00 03 03
//   02 00 00 00 00 00 00 00  00 00 00 00
//   (checksum, 4 bytes)
//
// Commit, when any image changed (else nothing is written and there is no journal):
//   1. Read from the files the original bytes of every range the write-back will overwrite or
//      cut off and write them to the journal; flush the journal and the directory.
//   2. Write the changed ranges and appended tails to the three files; flush each.
//   3. Delete the journal and flush the directory. This is the commit point.
// SIGINT, SIGTERM and SIGHUP are held back from step 1 to step 3. A failure in step 1 leaves
// the database untouched; a failure in step 2 or 3 rolls back from the journal at once.
//
// Recovery, at start-up under the lock and before the images are read:
//   1. No journal: nothing to do.
//   2. A journal that is incomplete or fails its checksum was never acted on: delete it.
//   3. A complete journal: write its ranges back, cut each file to its saved length, flush the
//      files, delete the journal, flush the directory.
#ifndef MENDEX_DATABASE_COMMIT_H_
#define MENDEX_DATABASE_COMMIT_H_

#include <string>

#include "database/database.h"
#include "database/file_layer.h"

namespace mendex {

inline constexpr char kJournalFileName[] = "QUILLERY.JNL";

enum class CommitResult {
  kDone,            // every change is on disk (or there was none)
  kNotStarted,      // the journal could not be made; the files were not touched
  kRolledBack,      // a database write failed; the files are as they were before the run
  kLeftForRecovery  // the rollback failed too; the journal stays for the next run
};

struct CommitOutcome {
  CommitResult result = CommitResult::kDone;
  Status status;  // the failure: which file and why
};

CommitOutcome commitChanges(Database& db, const std::string& dir, FileLayer& files);

struct RecoveryOutcome {
  bool rolledBack = false;
  Status status;
};

// Rolls back an interrupted commit with the database's files open (images not yet read).
RecoveryOutcome recoverJournal(Database& db, const std::string& dir, FileLayer& files);

// Start-up of a program that uses the database: open the three files, lock, roll back an
// interrupted commit, read the images.
enum class StartResult { kOk, kCannotOpen, kBusy, kCannotLock, kCannotRecover, kCannotRead };
struct StartOutcome {
  StartResult result = StartResult::kOk;
  Status status;
  bool rolledBack = false;
};
StartOutcome startDatabase(Database& db, const std::string& dir, FileLayer& files);

// The message for a start-up that failed, without the program's name.
std::string describeStartFailure(const StartOutcome& outcome);

// The message for a commit that failed, without the program's name.
std::string describeCommitFailure(const CommitOutcome& outcome);

// CRC-32 (IEEE 802.3, reflected, as zlib computes it).
uint32_t crc32(const void* bytes, size_t n);

}  // namespace mendex

#endif  // MENDEX_DATABASE_COMMIT_H_
