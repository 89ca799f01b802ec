// The whole run of mendex: open the database and the modification log, explain, ask Y/N, replay
// every log line against the database, write the changes back, report, and exit.
//
// Each log line is replayed by update/replay_line.h, which also gives the per-line report's
// format (with --dry-run on standard output, with --report FILE in FILE). Lines whose result
// would not fit the database are refused; they, the first lines that are not log lines, and a
// summary are reported on standard error once the screen has been cleared at the end. With a
// code page named (--charset, QUILLERY_CHARSET) the words of the progress messages, of the
// report and of these lines are shown in the locale's character set; without, as their bytes.
#ifndef MENDEX_RUN_RUN_DRIVER_H_
#define MENDEX_RUN_RUN_DRIVER_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/file_layer.h"
#include "console/console.h"
#include "run/case_hint.h"
#include "run/log_charset.h"
#include "run/mod_log.h"
#include "run/options.h"
#include "run/report_file.h"
#include "thesaurus/database.h"
#include "update/replay_line.h"
#include "update/update.h"

namespace mendex {

// A refused line.
struct Refusal {
  int64_t line = 0;  // 1-based ordinal in the log
  const char* reason = "";
  std::string_view text;  // the line, in the log (held until the run ends); empty for a line
                          //   replayed from elsewhere (replayLine)
  std::string hint;       // what the line missed by case (run/case_hint.h), or empty
};

// A line that is not a log line, as the summary names it.
struct NotALogLine {
  int64_t line = 0;
  std::string why;
};
inline constexpr int64_t kNamedNotLogLines = 3;  // the summary names the first few

struct RunTally {
  int64_t lines = 0;
  int64_t applied = 0;
  int64_t noEffect = 0;
  int64_t refused = 0;
  int64_t notLogLines = 0;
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
  std::vector<NotALogLine> notLogLines;  // the first kNamedNotLogLines of them
  LogCharset charset;                    // --charset and --log-charset (run/log_charset.h)
  CaseIndex caseIndex;                   // the headwords, for the hints of words missed by case
  std::string shownLine;                 // a progress line shown through the code page
};

// Replays one log line against state.db, printing its progress message (run/replay_log.cpp).
LineReport replayLine(RunState& state, std::string_view line);

// Replays the log lines of state.log against state.db.
void replayLog(RunState& state);

// Reads mendex's command line into state.options, state.dir and state.charset (run/options.h),
// and opens the code pages it names.
bool parseArguments(int argc, char** argv, RunState& state, int& code);

// The whole program; returns the exit code.
int runMaintenance(RunState& state);

// The exit code once the run has ended with code: trouble (2) when standard output was lost
// and nothing said so yet, or when standard error could not be written.
int finishProgram(RunState& state, int code);

}  // namespace mendex

#endif  // MENDEX_RUN_RUN_DRIVER_H_
