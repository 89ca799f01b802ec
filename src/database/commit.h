// Writing a run's changes back to the database files.
#ifndef MENDEX_DATABASE_COMMIT_H_
#define MENDEX_DATABASE_COMMIT_H_

#include "database/database.h"

namespace mendex {

// Writes the changed ranges and appended tails of the three images to their files and flushes
// them. When nothing changed, nothing is written.
Status commitChanges(Database& db);

}  // namespace mendex

#endif  // MENDEX_DATABASE_COMMIT_H_
