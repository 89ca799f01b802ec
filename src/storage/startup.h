// Start-up of a program that uses the database: open, lock, deal with a journal, read; and the
// messages of a start-up that failed.
#ifndef MENDEX_STORAGE_STARTUP_H_
#define MENDEX_STORAGE_STARTUP_H_

#include <string>

#include "base/file_layer.h"
#include "base/status.h"
#include "storage/start_outcome.h"
#include "thesaurus/database.h"

namespace mendex {

// Opens the three files of dir (again, when they are open already but are no longer the files
// in the directory), locks, deals with a journal, and reads the images (except for kPrepare).
// A reader that finds a journal needing action becomes a writer for the recovery when it can;
// when it cannot, it goes on without it, unless the journal must be rolled back.
StartOutcome startDatabase(Database& db, const std::string& dir, FileLayer& files, Use use);

// The message for a start-up that failed, without the program's name.
std::string describeStartFailure(const StartOutcome& outcome, Use use);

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

#endif  // MENDEX_STORAGE_STARTUP_H_
