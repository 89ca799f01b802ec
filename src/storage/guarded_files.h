// Which files are the database's own: the three files, the log, the journal and the undo record.
// A file a command writes besides them (mendex's report, an export's two files, the log an edit
// appends to) must be none of them. A file is one of them when it is the same file (device and
// inode), or when its name, in a directory that is the database's or the log's (the same
// directory by device and inode), is one of theirs in any case (a case-insensitive file system
// takes "quillery.dat" for QUILLERY.DAT; a file still to be made has only its name to go by).
#ifndef MENDEX_STORAGE_GUARDED_FILES_H_
#define MENDEX_STORAGE_GUARDED_FILES_H_

#include <cstdint>
#include <string>

#include "base/status.h"
#include "thesaurus/database.h"

namespace mendex {

// What the written file may be besides a file of its own.
enum class Output {
  kOther,  // a report or an export: none of the six files
  kLog,    // the log an edit appends to: the log itself, but no database file or journal
};

// Ok, or a refusal naming both files, label (as "--report 'QUILLERY.DAT'") and the database
// file, log or journal that the file of this device and inode is.
// db: open, as start-up left it; dir: where the log lies (the directory given to the command).
Status guardIdentity(const Database& db, const std::string& dir, uint64_t device, uint64_t inode,
                     const std::string& label, Output kind);

// The same by name: a refusal when name, in the directory of this device and inode, is the name
// of one of them there.
Status guardName(const Database& db, const std::string& dir, uint64_t device, uint64_t inode,
                 const std::string& name, const std::string& label, Output kind);

// guardIdentity of the file open as fd (a file put in a checked name's place between the check
// and the open is caught here).
Status guardOpened(const Database& db, const std::string& dir, int fd, const std::string& label,
                   Output kind = Output::kOther);

}  // namespace mendex

#endif  // MENDEX_STORAGE_GUARDED_FILES_H_
