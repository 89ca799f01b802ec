// mendex's --report FILE: where the per-line report goes during a run as well. FILE's directory
// is opened once and FILE is checked in it before it is opened there (none of the database's
// files, the log or the journal, by name or by file), opened without blocking, and must be a
// regular file or a terminal; "-" is standard output. A run that ends before its replay leaves a
// file that was there as it was, and removes one it made. Before the commit point, the room the
// whole report needs is reserved on the disk, so that a nearly full disk refuses the run rather
// than lose the report of a run that went through.
#ifndef MENDEX_RUN_REPORT_FILE_H_
#define MENDEX_RUN_REPORT_FILE_H_

#include <string>
#include <string_view>

#include "base/buffered_writer.h"
#include "base/status.h"
#include "cli/output_guard.h"
#include "thesaurus/database.h"

namespace mendex {

// The report's lines go through the writer to fd (-1 while no file is open); from the first
// failed write on, the rest of the report is dropped.
struct ReportFile : BufferedWriter {
  std::string name;
  bool toStandardOutput = false;  // "-": the report goes with what standard output gets
  bool created = false;           // the file was not there before the run
  OutputPlace place;              // its directory, held, and its name there
};

// Opens name as the report file, without emptying it yet; db: open, to check name against.
Status openReport(ReportFile& file, const std::string& name, const Database& db,
                  const std::string& dir);

// The replay starts: a regular report file is emptied.
void startReport(ReportFile& file);

// Adds a report line, written out through the buffer.
inline void writeReport(ReportFile& file, std::string_view text) { append(file, text); }

// The run ends before its replay: the file is left as it was (one made for the run is removed).
void abandonReport(ReportFile& file);

// The replay is over and the commit comes next: the room for all of the report (what is written
// and what the buffer holds) is reserved in a regular file (or, where the file system cannot
// reserve, the buffer is written out now). Ok, or why the room is not there.
Status reserveReport(ReportFile& file);

// Writes what the buffer holds and closes the file; false when some of the report was lost.
bool closeReport(ReportFile& file);

}  // namespace mendex

#endif  // MENDEX_RUN_REPORT_FILE_H_
