// diff --as-log's proof: the log replayed as mendex replays it onto the base read afresh, and
// what that leaves read back as diff reads it; and the log written with what the proof found.
#ifndef MENDEX_QUILLERY_DB_DIFF_PROOF_H_
#define MENDEX_QUILLERY_DB_DIFF_PROOF_H_

#include <string>
#include <vector>

#include "quillery_db/diff.h"
#include "quillery_db/tool.h"

namespace mendex {

// What a replay of a log onto a database gives, as a user who checks the log sees it: mendex,
// started afresh, replays every line; its commit leaves the images' bytes as the files; diff,
// started afresh, reads them back.
struct Proof {
  std::vector<std::string> notApplied;  // each line the replay does not apply: how, and the line
  bool read = false;                    // replayed is the content read back; else twice is a
  DbContent replayed;                   //   headword the sort file then names twice
  std::string twice;
};

// The proof of log on the database in dir; false, with the exit code, when it cannot be made.
bool proveLog(Tool& tool, const std::string& dir, const std::string& log, Proof& out, int& code);

// diff --as-log: the log that turns the database in baseDir into one of the content here,
// written and proved: it says it all (exit 0) only when the proof finds nothing left and
// quillery-db check finds no fault in either database.
int writeRebuiltLog(Tool& tool, const DbContent& here, const std::string& baseDir);

}  // namespace mendex

#endif  // MENDEX_QUILLERY_DB_DIFF_PROOF_H_
