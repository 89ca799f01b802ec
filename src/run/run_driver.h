// The whole run of mendex: open the database and the modification log, explain, ask Y/N, replay
// every log line against the database (run/replay_log.h), write the changes back, report, and
// exit. A dry run (--dry-run) takes the same road without the question and without the commit:
// the database is read under a shared lock and only the images in memory change.
//
// The per-line report (run/line_report.h) goes with --dry-run to standard output, with --report
// FILE to FILE. Lines whose result would not fit the database are refused; they, the first lines
// that are not log lines, and a summary are reported on standard error once the screen has been
// cleared at the end. With a code page named (--charset, QUILLERY_CHARSET) the words of the
// progress messages, of the report and of these lines are shown in the locale's character set;
// without, as their bytes.
#ifndef MENDEX_RUN_RUN_DRIVER_H_
#define MENDEX_RUN_RUN_DRIVER_H_

#include "run/run_state.h"

namespace mendex {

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
