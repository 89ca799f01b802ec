// add, remove, new: one change, made exactly as mendex makes it when it replays the one log line
// 'HEADWORD (A) SYNONYM', 'HEADWORD (D) SYNONYM' or 'WORD (*)'; with --log, the line appended to
// QUILLERY.MOD in the same commit.
#ifndef MENDEX_QUILLERY_DB_EDIT_H_
#define MENDEX_QUILLERY_DB_EDIT_H_

#include <string>
#include <vector>

#include "quillery_db/tool.h"

namespace mendex {

// --log, which every edit takes.
extern const Option kEditLog;

// What an edit command does once it has its words (the database's bytes, tool.codePage open):
// the edit of name ("add", "remove" or "new") on words (HEADWORD and SYNONYM, or WORD), appending
// its log line with log, its commit's record naming commandLine; made, when given, gets the
// line's report. Returns the exit code.
struct LineReport;
int editWords(Tool& tool, const std::string& name, const std::string& commandLine,
              const std::vector<std::string>& words, bool log, bool force,
              LineReport* made = nullptr);

extern const Command kAddCommand;
extern const Command kRemoveCommand;
extern const Command kNewCommand;

}  // namespace mendex

#endif  // MENDEX_QUILLERY_DB_EDIT_H_
