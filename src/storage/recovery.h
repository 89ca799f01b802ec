// Recovery of a journal found in the database's directory (the table at the top of
// storage/recovery.cpp).
#ifndef MENDEX_STORAGE_RECOVERY_H_
#define MENDEX_STORAGE_RECOVERY_H_

#include <string>

#include "base/file_layer.h"
#include "storage/start_outcome.h"
#include "thesaurus/database.h"

namespace mendex {

// Deals with a journal left in the database's directory, with the database's files open for
// writing (those that exist). With readOnly, only works out what it would do.
RecoveryOutcome recoverJournal(Database& db, FileLayer& files, bool readOnly = false);

// Deals with the journal in the database's directory as the table at the top of recovery.cpp
// says for use, the database open and locked as openAndLock leaves it. kOk, with what recovery
// did, when the start-up goes on (the database open and locked as before, opened again when a
// reader recovered as a writer); else the database is closed.
StartOutcome dealWithJournal(Database& db, const std::string& dir, FileLayer& files, Use use);

// The one-line notice of what recovery did, or empty when there is nothing to say.
std::string describeRecovery(const RecoveryOutcome& outcome);

}  // namespace mendex

#endif  // MENDEX_STORAGE_RECOVERY_H_
