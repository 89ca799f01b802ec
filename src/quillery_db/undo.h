// undo: the database put back exactly as it was before the last command that wrote it, from the
// record that command's commit left (storage/undo_record.h), as one commit of its own; with
// --show, what undo would change, writing nothing.
#ifndef MENDEX_QUILLERY_DB_UNDO_H_
#define MENDEX_QUILLERY_DB_UNDO_H_

#include "quillery_db/tool.h"

namespace mendex {

// --show: say what undo would change, writing nothing.
extern const Option kUndoShow;

// The command, which the served page's undo runs too.
int undoCommand(Tool& tool, const Command& command, const CommandLine& line);

extern const Command kUndoCommand;

}  // namespace mendex

#endif  // MENDEX_QUILLERY_DB_UNDO_H_
