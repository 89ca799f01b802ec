// The whole run of mendex: open the database and the modification log, explain, ask Y/N, replay
// every log line against the database, write the changes back, report, and exit.
//
// Each log line is looked up and its synonyms loaded, then dispatched:
//   headword found,   "A"  -> "Adding TARGET to HEADWORD"       synonym addition
//   headword found,   "D"  -> "Deleting TARGET from HEADWORD"   synonym deletion
//   headword missing, "*"  -> "Adding HEADWORD to database."    new headword
//   anything else          -> no message, no change
// Lines whose result would not fit the database are refused; they and a summary are reported
// on standard error once the screen has been cleared at the end.
#ifndef MENDEX_RUN_RUN_DRIVER_H_
#define MENDEX_RUN_RUN_DRIVER_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "console/console.h"
#include "database/database.h"
#include "database/file_layer.h"
#include "run/mod_log.h"

namespace mendex {

struct Refusal {
  int64_t line = 0;  // 1-based ordinal in the log
  const char* reason = "";
  std::string_view text;  // the line, within the log
};

struct RunTally {
  int64_t lines = 0;
  int64_t applied = 0;
  int64_t noEffect = 0;
  int64_t refused = 0;
};

struct RunState {
  std::string dir = ".";
  FileLayer systemFiles;
  FileLayer* files = &systemFiles;  // what commits and rollbacks write through
  Console console;
  DbState db;
  ModLog log;
  RunTally tally;
  std::vector<Refusal> refusals;
};

// Replays one log line against state.db, printing its progress message.
void replayLine(RunState& state, std::string_view line);

// Replays the log lines of state.log against state.db.
void replayLog(RunState& state);

// The whole program; returns the exit code.
int runMaintenance(RunState& state);

}  // namespace mendex

#endif  // MENDEX_RUN_RUN_DRIVER_H_
