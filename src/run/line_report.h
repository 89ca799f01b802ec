// The per-line report: one line for each log line, TAB-separated, ended by LF:
//   number TAB outcome TAB reason TAB line
// number counts log lines from 1; outcome is "applied", "without effect", "not a log line" or
// "not applied"; reason is one of
//   applied:         synonym added | synonym deleted | headword added
//   without effect:  already a synonym | not a synonym | headword not in the database |
//                    headword already in the database | action code 'X' not acted upon |
//                    empty line
//   not a log line:  what the line is and probably meant (run/line_check.h)
//   not applied:     the refusal's reason, as on standard error
// a reason may end with the mistakes of a log line that the replay took as the rules say ("; no
// space after '(A)'; the synonym taken is 'chloss'; probably meant 'Haus (A) Schloss'", "; the
// synonym 'peppy ' ends with a space") and with what mendex adds of the database ("; 'haus' is
// not a headword; 'Haus' is", run/case_hint.h); and line is the log line escaped as quillery-db
// dump escapes (base/escape.h).
// Example:
//   3	without effect	already a synonym	brisk (A) lively
//
// A line's report is what its replay returned (update/replay_line.h) with what the line itself
// adds: mendex writes it with --dry-run on standard output and with --report FILE in FILE, and
// quillery-db's edits give it for their one line.
#ifndef MENDEX_RUN_LINE_REPORT_H_
#define MENDEX_RUN_LINE_REPORT_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "run/line_check.h"
#include "update/replay_line.h"

namespace mendex {

// What became of one log line.
struct LineReport : LineOutcome {
  std::string note;          // what the line is, when it is no log line, or its mistakes and
                             //   hints; empty for most lines
  bool notALogLine = false;  // a line without effect that is reported as "not a log line"
};

// The report of a line whose fields' replay gave outcome, with what it adds of the line itself
// (run/line_check.h): for a line without effect that is no log line at all, that; else a code
// with no space after it and which of its fields end in a space (and for an empty line, its
// reason). line is the number-th of the log, and outcome's fields are its own; words are quoted
// by quote.
LineReport checkLine(const LineOutcome& outcome, std::string_view line, int64_t number,
                     const WordQuote& quote = {});

// Appends the report line of log line `number` to out.
void appendReportLine(std::string& out, int64_t number, const LineReport& report,
                      std::string_view line);

// The same line's fields before the line itself: number, outcome and reason, each with its TAB.
void appendReportFields(std::string& out, int64_t number, const LineReport& report);

}  // namespace mendex

#endif  // MENDEX_RUN_LINE_REPORT_H_
