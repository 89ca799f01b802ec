// The undo record, QUILLERY.UND: the journal of the last commit, kept by its commit point
// (storage/commit.h), which holds what that commit overwrote and what it left. Read back here,
// checked against the files as they are now, and turned into what takes them back to what they
// were before that commit: the images, the files to remove, the log's change, for a commit of
// their own. quillery-db's undo command (quillery_db/undo.cpp) is its one user.
#ifndef MENDEX_STORAGE_UNDO_RECORD_H_
#define MENDEX_STORAGE_UNDO_RECORD_H_

#include <array>
#include <string>
#include <vector>

#include "storage/commit.h"
#include "storage/saved_journal.h"
#include "thesaurus/database.h"

namespace mendex {

struct UndoRecord {
  std::vector<uint8_t> bytes;  // the record as read; what follows points into it
  journal::SavedFiles files;
  journal::SavedLog log;
  journal::SavedAfter after;
};

// Reads QUILLERY.UND of db's directory (never one larger than kMaxJournalSize, never through a
// symbolic link) into record. Ok when it is there; Status::Error(kUndoFileName, ENOENT) when
// there is none (no commit has left one); the failure when it cannot be read; refused, saying
// what it is, when it is no record to use: damaged, of an earlier release (which says nothing of
// the files after its commit), or saying more than the format can address ("QUILLERY.UND: saved
// length N is more than the format can address").
Status readUndoRecord(const Database& db, UndoRecord& record);

// How the files, read into db, and the log differ from what the record's commit left them, one
// phrase each ("QUILLERY.DAT holds 12 bytes, not 10"); none when they are exactly that. A log
// that cannot be read is one too.
std::vector<std::string> changesSince(const Database& db, const UndoRecord& record);

// What an undo commits besides the images.
struct Undoing {
  std::array<bool, 3> remove = {};  // the files the record's commit made, removed
  bool changesLog = false;
  LogAppend log;  // what the record's commit appended, cut off; or what it cut off, appended
};

// Puts db's images (the files as the record's commit left them) back to what they were before
// it, and says what else the undo does. Invalid, saying so, when the record does not give back
// the files it was made from.
Status undoImages(Database& db, const UndoRecord& record, Undoing& out);

// Opens the log that u's change cuts or appends to (in the database's directory), once, for the
// commit to write through; u.log.fd stays -1 when the commit makes the log. Closed by the
// caller (files.closeFile) when it is open.
Status openLogToChange(const Database& db, FileLayer& files, Undoing& u);

// The command an undo of the record's commit is named by: "quillery-db undo of X", and for the
// undo of that, "quillery-db undo (redoing X)", and so on by turns.
std::string undoCommandName(const std::string& undone);

}  // namespace mendex

#endif  // MENDEX_STORAGE_UNDO_RECORD_H_
