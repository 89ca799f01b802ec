// mendex's --report FILE: where the per-line report goes during a run as well. FILE is checked
// before it is opened (none of the database's files, the log or the journal, by name or by
// file), opened without blocking, and must be a regular file or a terminal; "-" is standard
// output. A run that ends before its replay leaves a file that was there as it was, and removes
// one it made.
#ifndef MENDEX_RUN_REPORT_FILE_H_
#define MENDEX_RUN_REPORT_FILE_H_

#include <string>
#include <string_view>

#include "database/database.h"
#include "database/status.h"

namespace mendex {

struct ReportFile {
  std::string name;
  bool toStandardOutput = false;  // "-": the report goes with what standard output gets
  int fd = -1;
  bool created = false;  // the file was not there before the run
  std::string buffer;
  int error = 0;  // errno of the first write that failed
};

// Opens name as the report file, without emptying it yet; db: open, to check name against.
Status openReport(ReportFile& file, const std::string& name, const Database& db,
                  const std::string& dir);

// The replay starts: a regular report file is emptied.
void startReport(ReportFile& file);

// Adds a report line, written out through the buffer.
void writeReport(ReportFile& file, std::string_view text);

// The run ends before its replay: the file is left as it was (one made for the run is removed).
void abandonReport(ReportFile& file);

// Writes what the buffer holds and closes the file; false when some of the report was lost.
bool closeReport(ReportFile& file);

}  // namespace mendex

#endif  // MENDEX_RUN_REPORT_FILE_H_
