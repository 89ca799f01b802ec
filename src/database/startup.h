// The parts of start-up (internal to database/startup.cpp and database/recovery.cpp): opening
// and locking the files, in startup.cpp; dealing with a journal found, in recovery.cpp.
#ifndef MENDEX_DATABASE_STARTUP_H_
#define MENDEX_DATABASE_STARTUP_H_

#include <string>

#include "database/commit.h"

namespace mendex {

// Opens the three files (when not open, or no longer the directory's files) as use reads or
// writes them, and takes the lock use takes: exclusive for kWrite and kCreate, else shared.
StartOutcome openAndLock(Database& db, const std::string& dir, FileLayer& files, Use use);

// The outcome of a failed open, and of a failed lock (the database closed).
StartOutcome openFailure(const Status& s);
StartOutcome lockFailure(Database& db, int err);

// Deals with the journal in the database's directory as the table at the top of recovery.cpp
// says for use, the database open and locked as openAndLock leaves it. kOk, with what recovery
// did, when the start-up goes on (the database open and locked as before, opened again when a
// reader recovered as a writer); else the database is closed.
StartOutcome dealWithJournal(Database& db, const std::string& dir, FileLayer& files, Use use);

// Whether a commit in db's directory can keep its undo record: ok when QUILLERY.UND is not
// there or is a regular file of one name (the commit point renames the journal over it); else
// refused, naming it: "QUILLERY.UND is a directory; a commit could not keep its undo record;
// nothing was changed" (or "is not a regular file", or "has N names (hard links)"). A writer's
// start-up (kWrite, kCreate, kPrepare) asks before anything else is done.
Status checkUndoPlace(const Database& db);

// The start-up of quillery-db undo, which reads the record itself and refuses one it cannot use
// by what it is: a creator's (kCreate's) that does not ask checkUndoPlace first; with show, a
// reader's instead (kRead's: the shared lock, the files opened read-only, a journal dealt with
// as dump does), which takes the files that are not there as absent, as a create's undo leaves
// them, and reads each with its checksum, which the record is compared with.
StartOutcome startUndo(Database& db, const std::string& dir, FileLayer& files, bool show);

}  // namespace mendex

#endif  // MENDEX_DATABASE_STARTUP_H_
