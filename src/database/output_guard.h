// Files a command writes besides the database (mendex's report, an export's two files, the log an
// edit appends to) are checked before anything is opened for writing: none may be one of the
// database's files, the log, the journal or the undo record. A file is the same as one of those
// when it is the same file (device and inode, after following every symbolic link), or when its
// name, once its links are followed, is one of theirs in the database's directory or the log's,
// in any case (a case-insensitive file system takes "quillery.dat" for QUILLERY.DAT; a file still
// to be made has only its name to go by).
#ifndef MENDEX_DATABASE_OUTPUT_GUARD_H_
#define MENDEX_DATABASE_OUTPUT_GUARD_H_

#include <string>
#include <string_view>

#include "database/database.h"
#include "database/status.h"

namespace mendex {

// What the written file may be besides a file of its own.
enum class Output {
  kOther,  // a report or an export: none of the five files
  kLog,    // the log an edit appends to: the log itself, but no database file or journal
};

// Whether two names are the same ignoring the case of ASCII letters.
bool sameNameIgnoringCase(std::string_view a, std::string_view b);

// Ok, or a refusal naming both files: label (as "--report 'QUILLERY.DAT'") and the database
// file, log or journal it would write over. db: open, as start-up left it; dir: where the log
// lies (the directory given to the command).
Status guardOutput(const Database& db, const std::string& dir, const std::string& path,
                   const std::string& label, Output kind = Output::kOther);

// The same check of a file already opened for writing as fd (a file put in path's place between
// the check and the open is caught here): Ok or the refusal.
Status guardOpened(const Database& db, const std::string& dir, int fd, const std::string& label,
                   Output kind = Output::kOther);

}  // namespace mendex

#endif  // MENDEX_DATABASE_OUTPUT_GUARD_H_
