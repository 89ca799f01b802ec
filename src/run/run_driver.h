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
//
// The per-line report, one line for each log line (with --dry-run on standard output, with
// --report FILE in FILE), TAB-separated, ended by LF:
//   number TAB outcome TAB reason TAB line
// number counts log lines from 1; outcome is "applied", "without effect" or "not applied";
// reason is one of
//   applied:         synonym added | synonym deleted | headword added
//   without effect:  already a synonym | not a synonym | headword not in the database |
//                    headword already in the database | action code 'X' not acted upon
//   not applied:     the refusal's reason, as on standard error
// and line is the log line escaped as quillery-db dump escapes (console/escape.h). Example:
//   3	without effect	already a synonym	brisk (A) lively
#ifndef MENDEX_RUN_RUN_DRIVER_H_
#define MENDEX_RUN_RUN_DRIVER_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "console/console.h"
#include "database/database.h"
#include "database/file_layer.h"
#include "run/log_charset.h"
#include "run/mod_log.h"
#include "run/report_file.h"
#include "update/update.h"

namespace mendex {

// A refused line.
struct Refusal {
  int64_t line = 0;  // 1-based ordinal in the log
  const char* reason = "";
  std::string_view text;  // the line, in the log (held until the run ends); empty for a line
                          //   replayed from elsewhere (replayLine)
};

// What became of one log line.
struct LineReport {
  Outcome outcome = Outcome::kNoEffect;
  const char* reason = nullptr;  // nullptr: the action code was not acted upon
  std::string_view action;       // that action code
};

// Appends the report line of log line `number` to out.
void appendReportLine(std::string& out, int64_t number, const LineReport& report,
                      std::string_view line);

// The same line's fields before the line itself: number, outcome and reason, each with its TAB.
void appendReportFields(std::string& out, int64_t number, const LineReport& report);

struct RunOptions {
  bool dryRun = false;  // replay in memory only, report on standard output
  bool yes = false;     // answer Y without asking
  std::string report;   // a file for the per-line report ("-": standard output)
};

struct RunTally {
  int64_t lines = 0;
  int64_t applied = 0;
  int64_t noEffect = 0;
  int64_t refused = 0;
};

struct RunState {
  std::string dir = ".";
  RunOptions options;
  ReportFile reportFile;
  FileLayer systemFiles;
  FileLayer* files = &systemFiles;  // what commits and rollbacks write through
  Console console;
  DbState thesaurus;  // the database and the lookups' state
  ModLog log;
  RunTally tally;
  std::vector<Refusal> refusals;
  LogCharset charset;  // --charset and --log-charset (run/log_charset.h)
};

// Replays one log line against state.db, printing its progress message.
LineReport replayLine(RunState& state, std::string_view line);

// Replays the log lines of state.log against state.db.
void replayLog(RunState& state);

// Reads mendex's command line into state.options and state.dir; false when the program is
// to end at once (help, version, a usage error) with the exit code in code.
bool parseArguments(int argc, char** argv, RunState& state, int& code);

// The whole program; returns the exit code.
int runMaintenance(RunState& state);

// The exit code once the run has ended with code: trouble (2) when standard output was lost
// and nothing said so yet, or when standard error could not be written.
int finishProgram(RunState& state, int code);

}  // namespace mendex

#endif  // MENDEX_RUN_RUN_DRIVER_H_
