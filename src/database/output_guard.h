// Files a command writes besides the database (mendex's report, an export's two files, the log an
// edit appends to) are checked before anything is written: none may be one of the database's
// files, the log, the journal or the undo record. Each is reached through its directory, opened
// once (placeOutput) and held: every create, rename and removal is made relative to it, so that a
// directory or a link put in its place later changes nothing. A file is the same as one of those
// when it is the same file (device and inode), or when its name, in a directory that is the
// database's or the log's (the same directory by device and inode), is one of theirs in any case
// (a case-insensitive file system takes "quillery.dat" for QUILLERY.DAT; a file still to be made
// has only its name to go by).
#ifndef MENDEX_DATABASE_OUTPUT_GUARD_H_
#define MENDEX_DATABASE_OUTPUT_GUARD_H_

#include <string>
#include <string_view>

#include "database/database.h"
#include "database/file_layer.h"
#include "database/status.h"

namespace mendex {

// What the written file may be besides a file of its own.
enum class Output {
  kOther,  // a report or an export: none of the five files
  kLog,    // the log an edit appends to: the log itself, but no database file or journal
};

// Whether two names are the same ignoring the case of ASCII letters.
bool sameNameIgnoringCase(std::string_view a, std::string_view b);

// Where a file named by path is written: its directory, held open, and its name in it. A path
// whose last component is a symbolic link is resolved once, here, to the name it leads to (which
// need not exist yet); the directories on the way are followed as the path gives them, once.
struct OutputPlace {
  int dirFd = -1;
  std::string name;
};

// Opens path's directory through files into place. Ok, or why not (label names the file).
Status placeOutput(FileLayer& files, const std::string& path, const std::string& label,
                   OutputPlace& place);

// Closes place's directory, through files.
void closePlace(FileLayer& files, OutputPlace& place);

// Ok, or a refusal naming both files: label (as "--report 'QUILLERY.DAT'") and the database
// file, log or journal that name in the held directory dirFd would be, by its name or, when it
// is there, as the very file or the file a link there leads to.
// db: open, as start-up left it; dir: where the log lies (the directory given to the command).
Status guardOutput(const Database& db, const std::string& dir, int dirFd, const std::string& name,
                   const std::string& label, Output kind = Output::kOther);

// The same check of a file already opened for writing as fd (a file put in the name's place
// between the check and the open is caught here): Ok or the refusal.
Status guardOpened(const Database& db, const std::string& dir, int fd, const std::string& label,
                   Output kind = Output::kOther);

}  // namespace mendex

#endif  // MENDEX_DATABASE_OUTPUT_GUARD_H_
