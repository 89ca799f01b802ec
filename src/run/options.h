// mendex's command line: -n/--dry-run, -y/--yes, --report FILE, --strict, --charset NAME,
// --log-charset NAME, -C DIR, -h/--help and -V/--version, declared once in a table
// (cli/option_table.h) that reads them and makes the help; a usage error says what is wrong and
// where the help is. A -C DIR that is no directory is refused there, before anything in it is
// opened.
#ifndef MENDEX_RUN_OPTIONS_H_
#define MENDEX_RUN_OPTIONS_H_

#include <string>

#include "console/console.h"

namespace mendex {

struct RunOptions {
  bool dryRun = false;      // replay in memory only, report on standard output
  bool yes = false;         // answer Y without asking
  bool strict = false;      // a line that is not a log line makes the exit status 1
  std::string report;       // a file for the per-line report ("-": standard output)
  bool hasCharset = false;  // --charset NAME: the database's code page
  std::string charset;
  bool hasLogCharset = false;  // --log-charset NAME: the log's, converted before the replay
  std::string logCharset;
};

// Reads mendex's command line into options and dir; false when the program is to end at once
// (help, version, a usage error, a -C DIR that is no directory: written to console) with the
// exit code in code.
bool parseArguments(int argc, char** argv, RunOptions& options, std::string& dir, Console& console,
                    int& code);

}  // namespace mendex

#endif  // MENDEX_RUN_OPTIONS_H_
