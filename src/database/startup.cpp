// Start-up of a program that uses the database: open, lock, deal with a journal, read.
//
// Locks: readers (dump, check) hold a shared lock on the entry file while they read, writers the
// exclusive lock from before they read to after they commit. mendex checks its files and deals
// with a journal before its prompt under a lock it then lets go, and takes the exclusive lock
// after the answer, opening the files again when the directory no longer holds the ones it
// opened (a database replaced meanwhile).
#include <cerrno>
#include <string>

#include "database/commit.h"
#include "database/journal.h"

namespace mendex {

using journal::kMaxJournalSize;

namespace {

bool anyOpen(const Database& db) {
  return db.entries.fd >= 0 || db.index.fd >= 0 || db.sort.fd >= 0;
}

bool cannotWrite(int err) { return err == EACCES || err == EROFS || err == EPERM; }

StartOutcome lockFailure(Database& db, int err) {
  closeDatabase(db);
  return {err == EWOULDBLOCK ? StartResult::kBusy : StartResult::kCannotLock,
          Status::Error(db.entries.name, err)};
}

// A recovery that failed: a journal held by a commit going on is the database in use.
StartResult recoveryFailure(const Status& s) {
  if (s.refused) return StartResult::kRefused;
  return s.error == EWOULDBLOCK ? StartResult::kBusy : StartResult::kCannotRecover;
}

StartOutcome openFailure(const Status& s) {
  return {s.refused ? StartResult::kRefused : StartResult::kCannotOpen, s};
}

// Opens (when not open, or no longer the directory's files) and locks.
StartOutcome openAndLock(Database& db, const std::string& dir, FileLayer& files, Use use) {
  const bool exclusive = use == Use::kWrite || use == Use::kCreate;
  for (int attempt = 0;; ++attempt) {
    if (anyOpen(db) && !stillInDirectory(db)) closeDatabase(db);
    if (!anyOpen(db)) {
      const bool reader = use == Use::kRead || use == Use::kInspect;
      Status s = openDatabase(db, dir, files, reader ? Access::kRead : Access::kWrite, true);
      if (!s.ok) {
        closeDatabase(db);
        return openFailure(s);
      }
    }
    if (int err = lockDatabase(db, exclusive); err != 0) return lockFailure(db, err);
    // A file replaced between the open and the lock: open the new one.
    if (stillInDirectory(db) || attempt == 3) return {};
    unlockDatabase(db);
  }
}

// For a reader: the recovery done by a writer's open of the same files.
RecoveryOutcome recoverAsWriter(const std::string& dir, FileLayer& files, StartResult& failure,
                                Status& why) {
  Database w;
  failure = StartResult::kOk;
  Status s = openDatabase(w, dir, files, Access::kWrite, true);
  if (!s.ok) {
    closeDatabase(w);
    why = s;
    failure = s.refused || !cannotWrite(s.error) ? openFailure(s).result : StartResult::kNeedsRecovery;
    return {};
  }
  if (int err = lockDatabase(w, true); err != 0) {
    closeDatabase(w);
    failure = err == EWOULDBLOCK ? StartResult::kBusy : StartResult::kCannotLock;
    why = Status::Error(w.entries.name, err);
    return {};
  }
  RecoveryOutcome r = recoverJournal(w, files, false);
  closeDatabase(w);
  return r;
}

}  // namespace

StartOutcome startDatabase(Database& db, const std::string& dir, FileLayer& files, Use use) {
  StartOutcome out = openAndLock(db, dir, files, use);
  if (out.result != StartResult::kOk) return out;

  RecoveryOutcome r = recoverJournal(db, files, true);
  if (r.sharedJournal && (use == Use::kRead || use == Use::kInspect)) {
    db.warnings.push_back(describe(r.status, "open"));
    r = {};
  }
  if (!r.status.ok) {
    closeDatabase(db);
    return {recoveryFailure(r.status), r.status};
  }
  if (r.action != JournalAction::kNone && use == Use::kInspect) {
    if (r.action == JournalAction::kRolledBack) {
      closeDatabase(db);
      return {StartResult::kNeedsRecovery, Status::Refused(kJournalFileName, "")};
    }
    r = {};  // nothing to roll back: the journal is left for a run that writes
  }
  if (r.action != JournalAction::kNone) {
    if (use == Use::kRead) {
      unlockDatabase(db);
      StartResult failure;
      Status why;
      RecoveryOutcome done = recoverAsWriter(dir, files, failure, why);
      if (failure == StartResult::kNeedsRecovery && r.action != JournalAction::kRolledBack) {
        r = {};  // nothing to roll back: the reader goes on beside the journal
      } else if (failure != StartResult::kOk) {
        closeDatabase(db);
        return {failure, why};
      } else {
        r = done;
      }
      closeDatabase(db);  // the rollback may have removed or rewritten what was open
      out = openAndLock(db, dir, files, use);
      if (out.result != StartResult::kOk) return out;
    } else {
      if (int err = lockDatabase(db, true); err != 0) return lockFailure(db, err);
      r = recoverJournal(db, files, false);
    }
    if (!r.status.ok) {
      closeDatabase(db);
      return {recoveryFailure(r.status), r.status, r};
    }
  }
  out.recovery = r;

  if (use != Use::kCreate)
    for (const FileImage* image : {&db.entries, &db.index, &db.sort})
      if (image->absent) {
        closeDatabase(db);
        return {StartResult::kCannotOpen, Status::Error(image->name, ENOENT), r};
      }
  if (use == Use::kPrepare) {
    unlockDatabase(db);
    return out;
  }
  if (Status s = readDatabase(db, use != Use::kRead && use != Use::kInspect, use == Use::kRead);
      !s.ok) {
    closeDatabase(db);
    return {StartResult::kCannotRead, s, r};
  }
  return out;
}

std::string describeStartFailure(const StartOutcome& o, Use use) {
  const Status& s = o.status;
  switch (o.result) {
    case StartResult::kOk:
      return {};
    case StartResult::kCannotOpen:
      return describe(s, "open");
    case StartResult::kRefused:
      return describe(s, "open");
    case StartResult::kBusy:
      return use == Use::kRead || use == Use::kInspect
                 ? "the database is being changed by another program; try again when it is done"
                 : "the database is in use by another program; nothing was changed";
    case StartResult::kCannotLock:
      return describe(s, "lock");
    case StartResult::kCannotRecover:
      return "cannot roll back an interrupted earlier run: " + describe(s, "write");
    case StartResult::kNeedsRecovery:
      if (use == Use::kInspect)
        return "an interrupted earlier run must be rolled back first, which a dry run does not "
               "do; run mendex without --dry-run, or quillery-db check";
      return "an interrupted earlier run must be rolled back first, and " + s.file +
             " cannot be written here (" + s.reason +
             "); run quillery-db check where the database can be written";
    case StartResult::kCannotRead:
      return describe(s, "read");
  }
  return {};
}

std::string describeRecovery(const RecoveryOutcome& r) {
  if (!r.done || !r.status.ok) return {};
  switch (r.action) {
    case JournalAction::kRolledBack:
      return "rolled back an interrupted earlier run";
    case JournalAction::kSetAside:
      if (r.tooLarge > 0)
        return std::string(kJournalFileName) + " holds " + std::to_string(r.tooLarge) +
               " bytes, more than any journal of this database (at most " +
               std::to_string(kMaxJournalSize) + "); kept it unread as " + r.setAsideAs +
               " and left the database as it is";
      return std::string(kJournalFileName) +
             " was not made for these database files; kept it as " + r.setAsideAs +
             " and left the database as it is";
    default:
      return {};
  }
}

std::string describeCommitFailure(const CommitOutcome& o, const std::string& program) {
  const Status& f = o.status;
  switch (o.result) {
    case CommitResult::kDone:
      return {};
    case CommitResult::kNotStarted:
      return (f.file == kJournalFileName ? "cannot write " : "cannot read ") + f.file + ": " +
             f.reason + "; nothing was changed";
    case CommitResult::kRolledBack:
      return "cannot write " + f.file + ": " + f.reason + "; the database was left as it was";
    case CommitResult::kLeftForRecovery:
      return "cannot write " + f.file + ": " + f.reason + "; the next run of " + program +
             " will restore the database";
  }
  return {};
}

}  // namespace mendex
