// What a run of mendex holds from its start to its end: its options, the database and the log,
// the report file, and what the replay has counted and kept of the lines for the summary. Types
// only.
#ifndef MENDEX_RUN_RUN_STATE_H_
#define MENDEX_RUN_RUN_STATE_H_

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

}  // namespace mendex

#endif  // MENDEX_RUN_RUN_STATE_H_
