// What a start-up (open, lock, recovery of a journal found, read) and a recovery report: types
// only (storage/startup.h, storage/recovery.h).
#ifndef MENDEX_STORAGE_START_OUTCOME_H_
#define MENDEX_STORAGE_START_OUTCOME_H_

#include <cstdint>
#include <string>

#include "base/status.h"

namespace mendex {

// What recovery found and did.
enum class JournalAction {
  kNone,        // no journal
  kDeleted,     // an incomplete journal, deleted
  kRolledBack,  // an interrupted commit, rolled back
  kSetAside,    // a journal not made for these files, renamed to setAsideAs
};

struct RecoveryOutcome {
  JournalAction action = JournalAction::kNone;
  bool done = true;            // false: what would be done, nothing having been written
  std::string setAsideAs;      // e.g. "QUILLERY.JNL.stale"
  int64_t tooLarge = 0;        // set aside unread: its size, larger than any journal of ours
  std::string beyondFormat;    // set aside: what it says past the format's bounds, as a phrase
  Status status;               // the failure, or the refusal (a journal of two names, ...)
};

// Start-up of a program that uses the database.
enum class Use {
  kRead,     // dump, check: files opened read-only and read under a shared lock
  kWrite,    // mendex after its prompt, compact: read under the exclusive lock, kept to the end
  kPrepare,  // mendex before its prompt: files checked, a journal dealt with, no lock kept
  kCreate,   // create: as kWrite, but files that are not there are marked absent
  kInspect,  // mendex --dry-run: as kRead, but never writing, not even to roll back
};
enum class StartResult {
  kOk,
  kCannotOpen,  // status: which file and why
  kRefused,     // status.reason says why (not a regular file, directories differ, ...)
  kBusy,
  kCannotLock,
  kCannotRecover,
  kNeedsRecovery,  // a reader found an interrupted commit and cannot roll it back
  kCannotRead
};
struct StartOutcome {
  StartResult result = StartResult::kOk;
  Status status = {};
  RecoveryOutcome recovery = {};
};

}  // namespace mendex

#endif  // MENDEX_STORAGE_START_OUTCOME_H_
