// The recovery at start-up: what a program does with a journal it finds in the database's
// directory (storage/commit.h gives the recovery's steps and their reasons). The journal is
// first looked at, not a byte written, under the lock the command took; then each kind of
// command does with it what this table says (kPlans below lays it out row by row; the test
// Recovery.EachCommandDoesWithEachJournalWhatTheTableSays tries each cell):
//
//   journal found          reader            inspector         writer, creator
//                          (dump, check)     (--dry-run)       (mendex, compact, edits; create)
//   ---------------------  ----------------  ----------------  --------------------------------
//   none                   goes on           goes on           goes on
//   held by a live commit  busy              busy              busy
//   not a file             refused           refused           refused
//   unreadable             cannot recover    cannot recover    cannot recover
//   shared                 warns, goes on    warns, goes on    refused
//   too large              as a writer *     goes on           set aside unread
//   torn                   as a writer *     goes on           deleted
//   older format           as a writer *     goes on           set aside
//   hot and foreign        as a writer *     goes on           set aside
//   hot and ours           as a writer **    needs recovery    rolled back
//
// The journal found:
//   none                   no QUILLERY.JNL; or one no longer in the directory once its lock is
//                          had (a commit that ended meanwhile).
//   held by a live commit  its lock cannot be had: a commit going on (a new database's, which
//                          has no entry file to lock yet).
//   not a file             a symbolic link, a directory, or not a regular file.
//   unreadable             it, or a database file it is checked against, cannot be read.
//   shared                 it has more than one name (hard links): a rollback from it here would
//                          not be the only one.
//   too large              larger than kMaxJournalSize (journal_format.h): no journal of ours;
//                          never read.
//   torn                   incomplete, or failing its checksum: never acted on.
//   older format           a complete journal of the first format, MDXJRNL1, which names no
//                          files to check against.
//   hot and foreign        complete, but it does not roll back onto exactly the files it was
//                          made for (a database installed over an interrupted one, a journal
//                          from elsewhere; one of MDXJRNL2 that would remove a file; or one
//                          that says more than the format can address).
//   hot and ours           complete, and it rolls back onto exactly the files it was made for.
//
// What is done:
//   goes on                the database is read; a journal is left as it is, and no notice.
//   busy, refused,         the start-up fails (kBusy, kRefused, kCannotRecover), nothing
//   cannot recover         changed; the message names the journal and why.
//   warns, goes on         the refusal as a warning (db.warnings), then it goes on.
//   deleted, set aside,    under the exclusive lock (kPrepare takes it for the recovery and
//   rolled back            lets it go after), the journal is looked at again (it may have
//                          changed meanwhile) and dealt with as commit.h's recovery steps 2 to
//                          5 say; a notice for a journal set aside or rolled back.
//   as a writer            the reader lets go of its lock, opens the files for writing under the
//                          exclusive lock and does what the writer's column says, then opens
//                          and locks them anew as a reader (the rollback may have rewritten or
//                          removed what was open). Where the files cannot be written (EACCES,
//                          EROFS, EPERM), *: it goes on; **: needs recovery.
//   needs recovery         the start-up fails (kNeedsRecovery): an interrupted earlier run must
//                          be rolled back first, which this command cannot do here.
#include "storage/recovery.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include "storage/commit.h"
#include "storage/journal.h"
#include "storage/open_lock.h"
#include "storage/rollback.h"

namespace mendex {

using namespace journal;

namespace {

// ---- The table ------------------------------------------------------------------------------

enum class Command { kReader, kInspector, kWriter, kCreator };

Command commandOf(Use use) {
  switch (use) {
    case Use::kRead:
      return Command::kReader;
    case Use::kInspect:
      return Command::kInspector;
    case Use::kWrite:
    case Use::kPrepare:
      return Command::kWriter;
    case Use::kCreate:
      return Command::kCreator;
  }
  return Command::kWriter;
}

enum class Found {
  kNone,
  kHeld,  // held by a live commit
  kNotAFile,
  kUnreadable,
  kShared,
  kTooLarge,
  kTorn,
  kOlder,    // older format
  kForeign,  // hot and foreign
  kOurs,     // hot and ours
};
inline constexpr size_t kFoundCount = size_t(Found::kOurs) + 1;

enum class Do {
  kGoOn,
  kWarnAndGoOn,
  kFail,  // busy, refused or cannot recover, as the look found
  kNeedsRecovery,
  kRecover,          // deleted, set aside or rolled back, as the look under the lock finds
  kRecoverAsWriter,  // as a writer
};

struct Plan {
  Do what;
  Do cannotWrite = Do::kGoOn;  // kRecoverAsWriter: what instead where the files cannot be written
};

using enum Do;
// clang-format off
inline constexpr Plan kPlans[kFoundCount][4] = {
    // reader                             inspector         writer      creator
    {{kGoOn},                             {kGoOn},          {kGoOn},    {kGoOn}},    // none
    {{kFail},                             {kFail},          {kFail},    {kFail}},    // held
    {{kFail},                             {kFail},          {kFail},    {kFail}},    // not a file
    {{kFail},                             {kFail},          {kFail},    {kFail}},    // unreadable
    {{kWarnAndGoOn},                      {kWarnAndGoOn},   {kFail},    {kFail}},    // shared
    {{kRecoverAsWriter, kGoOn},           {kGoOn},          {kRecover}, {kRecover}}, // too large
    {{kRecoverAsWriter, kGoOn},           {kGoOn},          {kRecover}, {kRecover}}, // torn
    {{kRecoverAsWriter, kGoOn},           {kGoOn},          {kRecover}, {kRecover}}, // older
    {{kRecoverAsWriter, kGoOn},           {kGoOn},          {kRecover}, {kRecover}}, // foreign
    {{kRecoverAsWriter, kNeedsRecovery},  {kNeedsRecovery}, {kRecover}, {kRecover}}, // ours
};
// clang-format on

Plan planFor(Command command, Found found) { return kPlans[size_t(found)][size_t(command)]; }

// What a writer does for each journal found that it acts on.
JournalAction actionFor(Found found) {
  switch (found) {
    case Found::kTorn:
      return JournalAction::kDeleted;
    case Found::kOurs:
      return JournalAction::kRolledBack;
    case Found::kTooLarge:
    case Found::kOlder:
    case Found::kForeign:
      return JournalAction::kSetAside;
    default:
      return JournalAction::kNone;
  }
}

// ---- Looking at the journal, and acting on it -----------------------------------------------

// What a look at the journal found: its state, what recovery will do or failed at, and the
// journal read, kept open and locked until recovery is done.
struct Look {
  explicit Look(FileLayer& files) : journal(files) {}
  Found found = Found::kNone;
  RecoveryOutcome outcome;
  OpenedFile journal;
  std::vector<uint8_t> bytes;
  SavedFiles saved;
  SavedLog savedLog;

  // The journal found is s's: refused (not a file), held by a live commit, or unreadable.
  void failed(Status s) {
    found = s.refused()                ? Found::kNotAFile
            : s.error == EWOULDBLOCK ? Found::kHeld
                                     : Found::kUnreadable;
    outcome = {};
    outcome.status = std::move(s);
  }
  void foundIt(Found f) {
    found = f;
    outcome.action = actionFor(f);
  }
};

// Looks at the journal of db's directory, writing nothing; shared, under a shared lock of it.
void lookAtJournal(Database& db, FileLayer& files, bool shared, Look& look) {
  struct stat st;
  if (fstatat(db.dirFd, kJournalFileName, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno != ENOENT) look.failed(Status::Error(kJournalFileName, errno));
    return;
  }
  if (S_ISLNK(st.st_mode))
    return look.failed(Status::Refused(kJournalFileName,
                                       "is a symbolic link, not a journal of "
                                       "this database; nothing was changed"));
  if (S_ISDIR(st.st_mode))
    return look.failed(Status::Refused(kJournalFileName,
                                       "is a directory, where the journal of "
                                       "an interrupted run would be; nothing "
                                       "was changed"));
  Status s = openRegular(files, db.dirFd, kJournalFileName, kJournalFileName, O_RDONLY | O_NOFOLLOW,
                         look.journal.fd);
  if (!s.ok()) {
    if (s.refused())
      s.reason += ", where a journal of an interrupted run would be; nothing was changed";
    return look.failed(s);
  }
  // A commit going on holds its journal locked (EWOULDBLOCK: the database is in use). Taken
  // once the commit is over, the file is no longer the directory's QUILLERY.JNL (deleted, or
  // renamed to QUILLERY.UND at the commit point): nothing to do. The lock is kept until recovery
  // is done.
  if (flock(look.journal.fd, (shared ? LOCK_SH : LOCK_EX) | LOCK_NB) != 0 ||
      fstat(look.journal.fd, &st) != 0)
    return look.failed(Status::Error(kJournalFileName, errno));
  struct stat named;
  if (st.st_nlink == 0 || fstatat(db.dirFd, kJournalFileName, &named, AT_SYMLINK_NOFOLLOW) != 0 ||
      named.st_ino != st.st_ino || named.st_dev != st.st_dev)
    return;
  if (st.st_nlink > 1) {  // a journal under two names would roll back under both
    look.failed(Status::Refused(kJournalFileName,
                                "has " + std::to_string(st.st_nlink) +
                                    " names (hard links): a rollback from it here would not be the "
                                    "only one; nothing was changed (remove its other name)"));
    look.found = Found::kShared;
    return;
  }
  // A journal larger than any a commit writes is no journal of ours: it is not read at all.
  if (uint64_t(st.st_size) > kMaxJournalSize) {
    look.foundIt(Found::kTooLarge);
    look.outcome.tooLarge = int64_t(st.st_size);
    return;
  }
  // Never more than the largest journal, whatever the file grows to since it was measured.
  if (Status s = readFirst(look.journal.fd, kJournalFileName, look.bytes, size_t(st.st_size) + 1);
      !s.ok())
    return look.failed(s);
  if (look.bytes.size() > kMaxJournalSize) {
    look.bytes.clear();
    look.foundIt(Found::kTooLarge);
    look.outcome.tooLarge = int64_t(kMaxJournalSize) + 1;
    return;
  }
  std::string beyond;
  switch (parseJournal(look.bytes, look.saved, &look.savedLog, nullptr, &beyond)) {
    case JournalForm::kDamaged:
      return look.foundIt(Found::kTorn);
    case JournalForm::kOlder:
      return look.foundIt(Found::kOlder);
    case JournalForm::kBeyondFormat:  // no journal of ours, whatever its checksum says
      look.foundIt(Found::kForeign);
      look.outcome.beyondFormat = beyond;
      return;
    case JournalForm::kComplete:
      break;
  }
  bool exact;
  if (Status s = rollsBackExactly(db, look.saved, exact); !s.ok()) return look.failed(s);
  look.foundIt(exact ? Found::kOurs : Found::kForeign);
}

// Does what look's outcome says: deletes the journal, sets it aside, or rolls back from it.
Status act(Database& db, FileLayer& files, Look& look) {
  HeldSignals held;
  switch (look.outcome.action) {
    case JournalAction::kDeleted:
      return removeJournal(db, files);
    case JournalAction::kSetAside:
      return setAsideJournal(db, files, look.outcome.setAsideAs);
    case JournalAction::kRolledBack: {
      Status s = rollBack(db, look.saved, {true, true, true}, files);
      if (s.ok() && look.savedLog.present) s = rollBackLog(db, look.savedLog, files);
      if (s.ok()) s = removeJournal(db, files);
      return s;
    }
    case JournalAction::kNone:
      break;
  }
  return Status::Ok();
}

// recoverJournal, telling also what it found.
RecoveryOutcome recover(Database& db, FileLayer& files, bool readOnly, Found& found) {
  Look look(files);
  lookAtJournal(db, files, readOnly, look);
  found = look.found;
  if (!look.outcome.status.ok() || look.outcome.action == JournalAction::kNone) return look.outcome;
  if (readOnly) {
    look.outcome.done = false;
    return look.outcome;
  }
  look.outcome.status = act(db, files, look);
  return look.outcome;
}

// ---- At start-up ----------------------------------------------------------------------------

bool cannotWrite(int err) { return err == EACCES || err == EROFS || err == EPERM; }

// A recovery that failed: a journal held by a commit going on is the database in use.
StartResult recoveryFailure(const Status& s) {
  if (s.refused()) return StartResult::kRefused;
  return s.error == EWOULDBLOCK ? StartResult::kBusy : StartResult::kCannotRecover;
}

// For a reader: the recovery done by a writer's open of the same files; kNeedsRecovery when the
// files cannot be written here.
StartOutcome recoverAsWriter(const std::string& dir, FileLayer& files) {
  Database w;
  Status s = openDatabase(w, dir, files, Access::kWrite, true);
  if (!s.ok()) {
    closeDatabase(w);
    if (s.refused() || !cannotWrite(s.error)) return openFailure(s);
    return {StartResult::kNeedsRecovery, s};
  }
  if (int err = lockDatabase(w, true); err != 0) return lockFailure(w, err);
  StartOutcome done;
  done.recovery = recoverJournal(w, files, false);
  closeDatabase(w);
  return done;
}

}  // namespace

RecoveryOutcome recoverJournal(Database& db, FileLayer& files, bool readOnly) {
  Found found;
  return recover(db, files, readOnly, found);
}

StartOutcome dealWithJournal(Database& db, const std::string& dir, FileLayer& files, Use use) {
  Found found;
  RecoveryOutcome r = recover(db, files, true, found);  // the look, its lock let go again
  const Plan plan = planFor(commandOf(use), found);
  switch (plan.what) {
    case kGoOn:
      return {};
    case kWarnAndGoOn:
      db.warnings.push_back(describe(r.status, "open"));
      return {};
    case kFail:
      closeDatabase(db);
      return {recoveryFailure(r.status), r.status};
    case kNeedsRecovery:
      closeDatabase(db);
      return {StartResult::kNeedsRecovery, Status::Refused(kJournalFileName, "")};
    case kRecover:
      if (int err = lockDatabase(db, true); err != 0) return lockFailure(db, err);
      r = recoverJournal(db, files, false);
      break;
    case kRecoverAsWriter: {
      unlockDatabase(db);
      const StartOutcome done = recoverAsWriter(dir, files);
      if (done.result == StartResult::kNeedsRecovery && plan.cannotWrite == kGoOn) {
        r = {};  // nothing to roll back: the reader goes on beside the journal
      } else if (done.result != StartResult::kOk) {
        closeDatabase(db);
        return done;
      } else {
        r = done.recovery;
      }
      closeDatabase(db);  // the rollback may have removed or rewritten what was open
      if (StartOutcome again = openAndLock(db, dir, files, use); again.result != StartResult::kOk)
        return again;
      break;
    }
  }
  if (!r.status.ok()) {
    closeDatabase(db);
    return {recoveryFailure(r.status), r.status, r};
  }
  return {StartResult::kOk, {}, r};
}

std::string describeRecovery(const RecoveryOutcome& r) {
  if (!r.done || !r.status.ok()) return {};
  switch (r.action) {
    case JournalAction::kRolledBack:
      return "rolled back an interrupted earlier run";
    case JournalAction::kSetAside:
      if (!r.beyondFormat.empty())
        return std::string(kJournalFileName) + ": " + r.beyondFormat + "; kept it as " +
               r.setAsideAs + " and left the database as it is";
      if (r.tooLarge > 0)
        return std::string(kJournalFileName) + " holds " + std::to_string(r.tooLarge) +
               " bytes, more than any journal of this database (at most " +
               std::to_string(kMaxJournalSize) + "); kept it unread as " + r.setAsideAs +
               " and left the database as it is";
      return std::string(kJournalFileName) + " was not made for these database files; kept it as " +
             r.setAsideAs + " and left the database as it is";
    default:
      return {};
  }
}

}  // namespace mendex
