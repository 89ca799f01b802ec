// Files a command writes besides the database (mendex's report, an export's two files, the log an
// edit appends to) are checked before anything is written: none may be one of the database's
// own files (storage/guarded_files.h). Each is reached through its directory, opened once
// (placeOutput) and held: every create, rename and removal is made relative to it, so that a
// directory or a link put in its place later changes nothing.
#ifndef MENDEX_CLI_OUTPUT_GUARD_H_
#define MENDEX_CLI_OUTPUT_GUARD_H_

#include <string>

#include "base/file_layer.h"
#include "base/status.h"
#include "storage/guarded_files.h"
#include "thesaurus/database.h"

namespace mendex {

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

}  // namespace mendex

#endif  // MENDEX_CLI_OUTPUT_GUARD_H_
