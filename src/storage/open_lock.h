// Opening and locking the database's files as a start-up uses them, again while the directory
// no longer holds the files opened.
#ifndef MENDEX_STORAGE_OPEN_LOCK_H_
#define MENDEX_STORAGE_OPEN_LOCK_H_

#include <string>

#include "base/file_layer.h"
#include "base/status.h"
#include "storage/start_outcome.h"
#include "thesaurus/database.h"

namespace mendex {

// Opens the three files (when not open, or no longer the directory's files) as use reads or
// writes them, and takes the lock use takes: exclusive for kWrite and kCreate, else shared.
StartOutcome openAndLock(Database& db, const std::string& dir, FileLayer& files, Use use);

// The outcome of a failed open, and of a failed lock (the database closed).
StartOutcome openFailure(const Status& s);
StartOutcome lockFailure(Database& db, int err);

}  // namespace mendex

#endif  // MENDEX_STORAGE_OPEN_LOCK_H_
