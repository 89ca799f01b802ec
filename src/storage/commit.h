// Writing a run's changes back as one all-or-nothing commit, with a rollback journal tied to the
// files it was made for, kept once the commit is through as the record undo takes it back by;
// and rolling back a commit that an earlier run did not finish.
//
// The journal, QUILLERY.JNL in the directory that really holds the database files (where their
// symbolic links lead), holds what the commit will overwrite, what the files were before, which
// files the commit creates or removes (by their identity: inode, generation, birth time), the
// log's change (the line an edit appends, or what undo cuts off), and what the files and the log
// are once the commit is through (lengths and CRC-32C of the images), when and by what command.
// At the commit point it becomes QUILLERY.UND, the undo record, replacing the one before. Its
// byte table, its sizes (kMaxJournalSize: 17,205,018 bytes) and worked examples are
// storage/journal_format.h's.
//
// That directory is opened once, when the database is opened (Database::dirFd), and held: the
// journal, the record, the files the commit makes (named or unnamed), renames and removes, and the
// log's change are all made relative to it, never through its name again; the log is the
// descriptor the caller opened and checked, which the commit reads, appends to and flushes.
//
// Where each part is:
//   storage/journal_format.h, .cpp  the journal's layout: a struct a part, with its encode,
//                                    decode and size (the fields: journal_fields.h); reading a
//                                    whole journal back (saved_journal.h)
//   storage/journal.h, .cpp         a commit's journal as a file: built from the images, the
//                                    identity of a file made, its deletion, its rename to the
//                                    record
//   storage/commit.cpp              the commit: steps 1 to 4 below, a function each
//   storage/rollback.h, .cpp        rolling back from a journal, by the rule below: the
//                                    commit's on a failure, the recovery's
//   storage/recovery.cpp            the recovery at start-up: a table of each kind of command
//                                    and each state of the journal found, and steps 1 to 5 below
//   storage/startup.cpp             start-up: open, lock, the recovery, read
//   storage/undo_record.h, .cpp     the record read back, checked against the files, and the
//                                    images that take them back (quillery_db/undo.cpp commits)
//
// Rolling back gives, for a file of kind 1, its present bytes with every range written over them
// and cut to the saved length; for kind 0, no file; for kind 2 (a file the commit removes), the
// very file still there rolled back as kind 1, or, once removed, a file made anew under its name
// of the saved bytes (its whole content). The log is cut back to its saved length (or removed,
// when the commit made it) only when it holds exactly what the commit could have left: the saved
// length, then a part of the appended bytes, each of them or zero; what a commit cut off is put
// back (the log made anew, when the commit removed it) only when the log holds the length it was
// cut to, then a part of the bytes cut off, each of them or zero; else the log is left as it is
// (the database's files alone decide whether a journal is rolled back). A journal is only
// rolled back when that is exactly what the files were before: each kind 1 and 2 result has the
// saved length and checksum (a kind 2 file still there being the very file), and each kind 0
// file present is the one the commit made: the identity is
// the journal's, and it is no longer than the new content, each byte either the new content's or
// zero, as a write lost to a power cut leaves it. A file of the same bytes put in its place since
// (even under the same inode number) is not the commit's, and the journal is then set aside. What
// cannot be told apart is the very file the commit made, rewritten in place with bytes that fit.
// A journal of the previous format, "MDXJRNL2" (the same but for the identity, which it lacks),
// is read as before but cannot tell its files from others: it is rolled back only when no file
// it marks as made (kind 0) is there, so that it removes none, and is otherwise set aside.
//
// Commit, when any image changed, a file is to be created or removed, or the log changed (else
// nothing is written), in commit.cpp's functions of the steps' names:
//   1. (journalTheOriginals) Make each file to be created with no name in the directory (open(dir,
//      O_TMPFILE)), the entry file locked (flock) at once, and take its identity, and that of
//      each file to be removed. Read from the files the original bytes of every range the
//      write-back will overwrite or cut off (all of a file to be removed), and the checksum of
//      each file as it was; from the log, the bytes a cut takes off (they must be the ones the
//      caller found) and the 4 KiB before the change; work out what each file is after (the
//      length and CRC-32C of its image) and the log's end after; write the journal, created
//      anew (never through a link, never over a file that is there) and locked at once, kept
//      open and locked until the commit is over. Flush the journal: its bytes are durable. Flush
//      the directory: its name is durable. A cut before the journal is durable leaves no file made:
//      an unnamed file has no name to find.
//   2. (writeTheFiles) Write the changed ranges (with the unchanged bytes of gaps under 4 KiB
//      between them, which rewrite what is there) and appended tails, cut the files that shrank;
//      flush each file: its bytes are durable. Give each new file, once flushed, its name (linkat
//      through /proc/self/fd, which fails rather than replace a file there: never over a file that
//      is there). Remove each file to be removed, while its name leads to it.
//   3. (makeTheNamesAndLogDurable) When a file was created or removed, flush the directory: the
//      change of names is durable before the journal that would undo it goes. With a line for the
//      log, append it (making the log when it is not there) and flush the log, and the directory
//      for a log made: the line is durable before the journal that would cut it off goes. With
//      bytes to cut off the log, cut them and flush it, or remove the log they are all of and
//      flush the directory.
//   4. (keepTheJournal) Rename the journal to QUILLERY.UND, over the record there, and flush the
//      directory: the rename is durable. This is the commit point; until the directory flush has
//      returned, a power cut leaves the journal under its name, which rolls the commit back, and
//      the record before it. When the flush fails, the journal is renamed back and rolled back
//      (the record before it is gone then).
// Where no file can be made unnamed (a kernel or file system without O_TMPFILE: EOPNOTSUPP,
// EISDIR, EINVAL; or no /proc to name one through), step 1 makes each new file under its name
// at once, empty (O_EXCL: never over a file that is there), and takes its identity before the
// journal is written; step 2 then names nothing. The journal still names those files before any
// byte of theirs is written, so a rollback still removes only them; but a kill or a power cut
// before the journal is durable leaves those empty files with no journal (a create retried then
// finds them there, and --force replaces them).
// The signals that end the program (kEndingSignals: SIGINT, SIGQUIT, SIGTERM, SIGHUP) are held
// back from step 1 to step 4. A failure in step 1 leaves the database untouched (the files made
// are closed, or removed where they have a name); a failure later rolls back from the journal at
// once (rollBackAtOnce).
//
// Recovery, at start-up under the exclusive lock and before the images are read (what each kind
// of command does with each state of the journal found: the table of storage/recovery.cpp):
//   1. No journal: nothing to do; nor when the file opened is, once its lock is had, no longer
//      the one named QUILLERY.JNL (its commit went through meanwhile and renamed it). The record,
//      QUILLERY.UND, is never looked at. A journal that is a symbolic link, a directory or not a
//      regular file is refused and left alone. A journal whose lock cannot be had is a commit
//      going on (a new database's, which has no entry file to lock yet): the database is in
//      use. The lock is held to the end of recovery.
//   2. A journal larger than kMaxJournalSize is no journal of ours: it is not read, but renamed
//      as in step 4, with a notice that gives its size.
//   3. A journal that is incomplete or fails its checksum was never acted on: delete it and
//      flush the directory.
//   4. A complete journal that does not roll back onto exactly the files it was made for (a
//      database installed over an interrupted one, a journal from elsewhere, or one of the first
//      format, "MDXJRNL1"): change no database byte, rename it to QUILLERY.JNL.stale (or .stale.2,
//      .stale.3, ..., never over an earlier one), flush the directory, and go on.
//   5. Otherwise write its ranges back, cut each file to its saved length, make anew the files
//      the commit removed, flush each file, remove the files the commit created and flush the
//      directory; cut back the log, or put back what was cut off it, as above
//      and flush it; then delete the journal and flush the directory. Stopped anywhere, the next
//      recovery does the same again.
//
// The invariants the commit keeps (what is on disk at each step, what a power cut or a kill can
// leave), each with the tests that prove it (Commit.EachInvariantNamesTestsThatAreThere checks
// that each test named here is there):
//   1. No database byte is written before the journal holding every byte the commit overwrites
//      or cuts off, and the identity of every file it makes, is durable, and its name with it.
//      PowerLoss.ABuildWithoutTheJournalFlushIsCaught,
//      PowerLoss.ABuildWithoutTheDirectoryFlushAfterTheJournalIsCaught,
//      Commit.JournalHoldsOnlyOverwrittenBytesAndWhatTheFilesWere
//   2. A file the commit makes has no name until its content is durable: a cut before the
//      journal is durable leaves no file made (where no file can be made unnamed, the empty
//      files made under their names, and no journal).
//      PowerCutLayer.AnUnnamedFileSurvivesOnlyThroughANameMadeDurable,
//      PowerLoss.CreateEndsBeforeOrAfter,
//      PowerLoss.CreateWhereNoFileCanBeMadeUnnamedEndsBeforeOrAfterOrWithEmptyFiles
//   3. The names the commit makes (its new files', a log made) and the log's line are durable
//      before the journal that would remove them or cut it off goes.
//      PowerLoss.ABuildWithoutTheDirectoryFlushAfterTheCreatedFilesIsCaught,
//      PowerLoss.EditsEndBeforeOrAfter
//   4. The commit point is the directory flush after the journal's rename to the record: a cut
//      or a kill anywhere before it leaves what the next start-up rolls back to the files as they
//      were, with the record before; only from it on, the files as the commit leaves them, with
//      its own record.
//      PowerLoss.MendexCommitEndsBeforeOrAfter, PowerLoss.CompactEndsBeforeOrAfter,
//      PowerLoss.ImportMythesEndsBeforeOrAfter, Commit.StoppedAtEveryStepLeavesBeforeOrAfter,
//      Commit.KilledMidCommitIsRolledBackByTheNextRun
//   5. A rollback stopped or cut anywhere is done again by the next start-up, to the same end.
//      PowerLoss.RecoveryCutItselfIsRecoveredByTheNextStartUp,
//      PowerLoss.CreateRollbackCutItselfIsRecovered, Crash.TheRecoveryItself
//   6. A journal is rolled back only onto exactly the files it was made for, and removes only
//      the very files its commit made; any other complete journal is set aside, no database
//      byte changed. Crash.AJournalIsRolledBackOnlyOntoExactlyItsFiles,
//      Crash.ANewReleaseInstalledOverAnInterruptedRunIsLeftAsItIs,
//      Journal.ACreatesJournalNeverDeletesFilesInstalledSinceInItsPlace,
//      Journal.ACreatesJournalStillRemovesTheVeryFilesItMade, Journal.AnOlderJournalDeletesNoFile
//   7. A rollback cuts the log's line off only when the log holds exactly what the commit could
//      have left. Crash.AnInterruptedEditWithTheLogCutsOnlyItsOwnLineOff
//   8. An incomplete journal was never acted on: it is deleted, no database byte changed.
//      Commit.DamagedJournalIsDeletedWithoutTouchingTheDatabase
//   9. No journal is larger than kMaxJournalSize, and a larger one is never read.
//      Journal.ACommitWhoseJournalWouldBeLargerIsRefused,
//      Journal.AJournalLargerThanAnyOfOursIsKeptAsideUnread
//  10. While a commit goes on, its journal is locked: no other program starts, nor takes the
//      journal for an interrupted one. Commit.NoOtherProgramStartsDuringACommit,
//      Locks.ANewDatabasesCommitIsNotTakenForAnInterruptedOne
//  11. A failure in step 1 leaves the database untouched; a later one rolls back at once, or
//      leaves the journal for the next run of the program it names.
//      Commit.EveryFailureIsReportedAndLeavesTheDatabaseAsItWas,
//      Commit.FailedAppendLeavesEveryFileAsItWas, Crash.ACreateThatFailsChangesNothing,
//      Crash.ACommitThatCannotRollBackNamesTheProgramThatRestores
//  12. An ending signal that comes from step 1 to step 4 waits for the commit's end.
//      Commit.AnEndingSignalWaitsForTheCommitsEnd
//  13. The journal is laid out as journal_format.h's byte table shows.
//      JournalFormat.TheWorkedExamplesEncodeAsShown, JournalFormat.TheWorkedExamplesDecode,
//      Journal.ACreatesJournalNamesTheFilesItMakes,
//      Commit.JournalHoldsOnlyOverwrittenBytesAndWhatTheFilesWere,
//      JournalFormat.QuilleryDbsUndoOfTheThirdExampleWritesTheFourth
//  14. The record is the journal of the last commit that went through, and says exactly what the
//      files and the log's end are after it: once a cut writer is recovered, there is the record
//      before or its own, matching the files (each PowerLoss test that cuts a writer checks it).
//      PowerLoss.MendexCommitEndsBeforeOrAfter, PowerLoss.EditsEndBeforeOrAfter,
//      PowerLoss.CreateEndsBeforeOrAfter, Undo.TakesEachWriterBackByteForByteAndRedoesIt
//  15. Recovery never acts on the record, and never takes a journal renamed to it meanwhile for
//      an interrupted commit. Undo.RecoveryRollsBackAJournalAndLeavesTheRecordAlone,
//      Locks.ACommitThatEndsWhileARecoveryLooksIsNotTakenForAnInterruptedOne
//  16. Undo applies a record only onto exactly the files and the log's end its commit left, else
//      it changes nothing and says what it found; it gives the files back byte for byte, and the
//      undo of an undo redoes. Undo.RefusesFilesThatChangedSinceAndChangesNothing,
//      Undo.SaysWhatItFindsWhereThereIsNoRecordToUse,
//      Undo.TakesEachWriterBackByteForByteAndRedoesIt
//  17. Undo is one commit like any other: cut anywhere, it and its redo end before or after (files
//      it removed made anew, the log's end put back). PowerLoss.UndoAndRedoEndBeforeOrAfter
//  18. Every name the commit makes, renames or removes lies in the directory held since the open,
//      and the log it changes is the one its caller checked: a directory, a link or another
//      database put in their places meanwhile is never written through.
//      HeldDirectories.ALogSwappedForALinkToTheEntryFileIsNeverWritten,
//      HeldDirectories.FilesReplacedBetweenTheOpenAndTheLockAreOpenedAgain,
//      HeldDirectories.ARacingSwapOfTheLogNeverReachesTheEntryFile
#ifndef MENDEX_STORAGE_COMMIT_H_
#define MENDEX_STORAGE_COMMIT_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/checksum.h"
#include "base/file_layer.h"
#include "thesaurus/database.h"

namespace mendex {

enum class CommitResult {
  kDone,            // every change is on disk (or there was none)
  kNotStarted,      // the journal could not be made; the files were not touched
  kRolledBack,      // a database write failed; the files are as they were before
  kLeftForRecovery  // the rollback failed too; the journal stays for the next start-up
};

struct CommitOutcome {
  CommitResult result = CommitResult::kDone;
  Status status;  // the failure: which file and why
};

// A change of the log that goes with a commit: the line of quillery-db's edits with --log,
// appended at the log's end once the database files are durable, before the commit point, so
// that a rollback cuts it off again with the database's changes; or, for undo, the bytes such an
// edit appended, cut off the log's end (and appended again by the undo of that undo).
struct LogAppend {
  std::string name;     // the log's name in the directory that holds the database files
  int fd = -1;          // the log, opened once for reading and writing by the caller, who
                        // checked it and closes it; -1 when create (the commit makes it)
  bool create = false;  // the log is not there: the commit makes it; with cut: the commit
                        // removes it, bytes being all it holds
  std::string bytes;    // what the commit appends; with cut, what it cuts off the log's end
  bool cut = false;
};

// What the record of a commit names, which undo reads: the command that made it (as undo --show
// gives it: "mendex", "quillery-db add --log cat dog") and whether that command appends a line to
// the log, which a commit without the log's change then notes as appended apart from it.
struct CommandName {
  std::string command;
  bool logs = false;
};

// Writes the images back to the database's files (creating those marked absent, removing those
// marked in remove: entries, index, sort) as one commit made by the command by names, with the
// log changed as log says when it is given. The journal stays, once the commit is through, as
// the undo record QUILLERY.UND.
CommitOutcome commitChanges(Database& db, FileLayer& files, const CommandName& by,
                            const LogAppend* log = nullptr, const std::array<bool, 3>& remove = {});

// The message for a commit that failed, without the program's name; program is the command
// whose next run restores the database.
std::string describeCommitFailure(const CommitOutcome& outcome, const std::string& program);

}  // namespace mendex

#endif  // MENDEX_STORAGE_COMMIT_H_
