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

}  // namespace mendex

#endif  // MENDEX_DATABASE_STARTUP_H_
