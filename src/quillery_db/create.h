// create: a new database from a dump-format text; and the writing of a new database, which
// import-mythes shares.
#ifndef MENDEX_QUILLERY_DB_CREATE_H_
#define MENDEX_QUILLERY_DB_CREATE_H_

#include "quillery_db/dump_input.h"
#include "quillery_db/tool.h"
#include "storage/commit.h"

namespace mendex {

// For the commands that build a new database (create, import-mythes): the refusal of a database
// already there, naming its first file as the directory spells it (else -1); and the new files
// written under the lock as one commit made by the command by names, replacing what is there only
// with force (-1 when done, else the exit code).
int refuseExistingDatabase(Tool& tool);
int writeNewDatabase(Tool& tool, const BuiltDatabase& built, bool force, const CommandName& by);

extern const Command kCreateCommand;

}  // namespace mendex

#endif  // MENDEX_QUILLERY_DB_CREATE_H_
