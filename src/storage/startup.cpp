// Start-up of a program that uses the database: open, lock, deal with a journal (as the table
// of storage/recovery.cpp says), read.
//
// Locks: readers (dump, check, undo --show) hold a shared lock on the entry file while they
// read, writers the exclusive lock from before they read to after they commit. mendex checks its
// files and deals with a journal before its prompt under a lock it then lets go, and takes the
// exclusive lock after the answer, opening the files again when the directory no longer holds
// the ones it opened (a database replaced meanwhile).
//
// A writer first asks whether its commit could keep its undo record (checkUndoPlace): a
// QUILLERY.UND that the commit point could not, or should not, rename the journal over is named
// before anything is done, rather than found at the commit point, which would roll back.
#include "storage/startup.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "storage/commit.h"
#include "storage/journal_format.h"
#include "storage/open_lock.h"
#include "storage/recovery.h"

namespace mendex {


namespace {

// How a start-up goes, besides its use's lock and open.
struct Way {
  bool checksUndoPlace;  // a writer's: QUILLERY.UND asked about before anything is done
  bool allowsMissing;    // files not there marked absent (a creator's)
  bool checksums;        // each file read with its checksum (undo's, which compares them with
                         // its record's; a commit works out what it needs when it journals)
};

Way wayOf(Use use) {
  const bool reader = use == Use::kRead || use == Use::kInspect;
  return {!reader, use == Use::kCreate, false};
}

StartOutcome start(Database& db, const std::string& dir, FileLayer& files, Use use,
                   const Way& way) {
  StartOutcome out = openAndLock(db, dir, files, use);
  if (out.result != StartResult::kOk) return out;
  if (way.checksUndoPlace)
    if (Status s = checkUndoPlace(db); !s.ok()) {
      closeDatabase(db);
      return openFailure(s);
    }
  out = dealWithJournal(db, dir, files, use);
  if (out.result != StartResult::kOk) return out;
  const RecoveryOutcome& r = out.recovery;

  if (!way.allowsMissing)
    for (const FileImage* image : {&db.entries, &db.index, &db.sort})
      if (image->absent) {
        closeDatabase(db);
        return {StartResult::kCannotOpen, Status::Error(image->name, ENOENT), r};
      }
  if (use == Use::kPrepare) {
    unlockDatabase(db);
    return out;
  }
  if (Status s = readDatabase(db, way.checksums, use == Use::kRead); !s.ok()) {
    closeDatabase(db);
    return {StartResult::kCannotRead, s, r};
  }
  return out;
}

}  // namespace

Status checkUndoPlace(const Database& db) {
  struct stat st;
  if (fstatat(db.dirFd, kUndoFileName, &st, AT_SYMLINK_NOFOLLOW) != 0)
    return errno == ENOENT ? Status::Ok() : Status::Error(kUndoFileName, errno);
  std::string what;
  if (S_ISDIR(st.st_mode))
    what = "is a directory; a commit could not keep its undo record";
  else if (S_ISLNK(st.st_mode))
    what =
        "is a symbolic link; a commit would replace the link, not keep its undo record where "
        "it leads";
  else if (!S_ISREG(st.st_mode))
    what = "is not a regular file; a commit would put its undo record in its place";
  else if (st.st_nlink > 1)
    what = "has " + std::to_string(st.st_nlink) +
           " names (hard links); a commit would keep its undo record under this name only, the "
           "old one under the other";
  else
    return Status::Ok();
  return Status::Refused(kUndoFileName, what + "; nothing was changed");
}

StartOutcome startDatabase(Database& db, const std::string& dir, FileLayer& files, Use use) {
  return start(db, dir, files, use, wayOf(use));
}

StartOutcome startUndo(Database& db, const std::string& dir, FileLayer& files, bool show) {
  if (show) return start(db, dir, files, Use::kRead, {false, true, true});
  return start(db, dir, files, Use::kCreate, {false, true, true});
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

}  // namespace mendex
