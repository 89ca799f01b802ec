// mendex and the character sets: the log is replayed as the bytes it holds (the program that
// wrote it wrote the database's code page); --log-charset NAME converts a hand-written log to
// the database's code page first, a line that does not convert being refused; --charset NAME
// (or QUILLERY_CHARSET) names that code page, and the words of the progress messages, of the
// per-line report, of the refusal lines and of the summary are then shown in the locale's
// character set (without it, as the bytes they are). When the log's text does not fit
// the database's, one warning line says so: lines that are UTF-8 (wholly, with a character of
// more than one byte) whose headword the database as read does not hold as they write it but
// holds converted to its code page (without a code page named: whose headword it does not hold,
// a line that adds a headword and the headwords that earlier lines add left out, when its words
// are not UTF-8); else lines with bytes that are not valid in the named code page. Its advice
// is what converts the log. A log that quillery-db's edits or diff --as-log wrote is never
// warned of.
#ifndef MENDEX_RUN_LOG_CHARSET_H_
#define MENDEX_RUN_LOG_CHARSET_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/file_layer.h"
#include "cli/code_page.h"
#include "run/mod_log.h"
#include "run/options.h"
#include "thesaurus/database.h"

namespace mendex {

struct LogCharset {
  bool hasLogCharset = false;  // --log-charset given: the log is converted
  std::string logCharset;      // its argument
  CodePage codePage;           // the database's, once opened (not given without a name)
  CodePage logPage;            // --log-charset's, for the lines left as they were
  std::string reason;          // why a line was not converted, for its refusal
  // The byte ranges of the converted log that hold lines left as they were, in log order, and
  // the first that a line being replayed may lie in.
  std::vector<std::pair<size_t, size_t>> unconverted;
  size_t nextUnconverted = 0;
  const char* converted = nullptr;  // the converted log's first byte
};

// Opens the code page that --charset or QUILLERY_CHARSET names, and checks that iconv converts
// from --log-charset to it; invalid, with the message, when it cannot.
Status openLogCharset(LogCharset& charset, const RunOptions& options);

// With --log-charset, log's bytes converted a line at a time (a line being what lies between
// CR and LF bytes, which stay as they are); a line that does not convert is left as it was and
// noted, for its refusal.
void convertLog(LogCharset& charset, ModLog& log);

// Whether line (a view into log) was left unconverted: replayed lines come in log order.
bool unconvertedLine(LogCharset& charset, std::string_view line, const ModLog& log);

// A log line's text (a view into the log) appended to out for the report and the refusal
// lines: through the code page when one is named (a line left unconverted through
// --log-charset's), else escaped as dump escapes, as always.
void appendLogText(LogCharset& charset, std::string& out, std::string_view text);

// The one-line warning (without "mendex: ") that the log's text does not fit db, as read before
// the replay, or empty when it fits or --log-charset converted it.
std::string logFitWarning(LogCharset& charset, const Database& db, const ModLog& log);

// The same warning for the run that is about to ask Y/N: the database and the log of dir read
// for it alone, through files (empty when they cannot be read: the run says why itself).
std::string logFitWarningBeforePrompt(LogCharset& charset, const std::string& dir,
                                      FileLayer& files);

// Whether some headword holds bytes of 128 or more that are no UTF-8 character.
bool holdsNonUtf8Words(const Database& db);

}  // namespace mendex

#endif  // MENDEX_RUN_LOG_CHARSET_H_
