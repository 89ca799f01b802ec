// Rolling a commit back from its journal (the rule is storage/commit.h's, under "Rolling
// back"): whether the journal rolls back onto exactly the files it was made for, and putting the
// files and the log back. The commit rolls back at once when a step after its first fails
// (storage/commit.cpp); the recovery, at start-up, a commit that an earlier run did not finish
// (storage/recovery.cpp).
#ifndef MENDEX_STORAGE_ROLLBACK_H_
#define MENDEX_STORAGE_ROLLBACK_H_

#include <array>
#include <string>

#include "base/file_layer.h"
#include "storage/journal_format.h"
#include "storage/saved_journal.h"
#include "thesaurus/database.h"

namespace mendex::journal {

// Whether rolling back gives exactly the files the journal was made for, in exact; the failure
// (naming the entry file, whichever file it reads) when a file cannot be read, exact then false.
Status rollsBackExactly(Database& db, const SavedFiles& saved, bool& exact);

// Puts the saved bytes back, cuts each file to its saved length, makes anew under its name (never
// over a file there) each file the commit removed that is gone (opening it for its image, and
// locking the entry file), and removes the files the commit created (those marked in remove: the
// others never had a name), flushing each file, and the directory when it made or removed one. A
// created file is removed only while its name still leads to the very file the journal names.
Status rollBack(Database& db, const SavedFiles& saved, const std::array<bool, 3>& remove,
                FileLayer& files);

// Cuts the log back to what it was before the commit appended to it (removing it when the
// commit made it), or puts back what the commit cut off (making it anew when the commit removed
// it), when it holds exactly what that commit could have left; else leaves it. The log is the
// one open as held under heldName in the database's directory (a commit's own, rolled back at
// once), or else the one found there now.
Status rollBackLog(const Database& db, const SavedLog& log, FileLayer& files, int held = -1,
                   const std::string& heldName = {});

}  // namespace mendex::journal

#endif  // MENDEX_STORAGE_ROLLBACK_H_
