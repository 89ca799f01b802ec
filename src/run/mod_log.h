// The modification log QUILLERY.MOD: read only, start to end, once.
//
// A line is   headword " (" action-code ") " target [" [" trailer]
// e.g. 'brisk (A) lively', 'brisk (D) lively', 'zestful (*)'. Lines end in CR LF, CR or LF; a
// Ctrl-Z may end the last line. The whole log is held in memory and lines are views into it.
#ifndef MENDEX_RUN_MOD_LOG_H_
#define MENDEX_RUN_MOD_LOG_H_

#include <cstddef>
#include <string>
#include <string_view>

#include "base/status.h"

namespace mendex {

struct ModLog {
  std::string bytes;
  size_t position = 0;
  // The first CR and the first LF at or after some earlier read position (bytes.size() when
  // none), each searched again only once the read position has passed it, so that the log is
  // scanned once in all, whichever line ends it has.
  bool lineEndKnown = false;
  size_t nextCr = 0;
  size_t nextLf = 0;
};

struct ModLine {
  std::string_view headword;
  std::string_view action;  // at most one byte
  std::string_view target;
};

// Opens QUILLERY.MOD in dir (upper case, or its one case-insensitive match) and reads it whole.
Status openModLog(ModLog& log, const std::string& dir);

// Whether QUILLERY.MOD in dir can be opened for reading, as openModLog opens it.
Status checkModLog(const std::string& dir);

// True when no byte can be read at the read position.
inline bool atEnd(const ModLog& log) { return log.position >= log.bytes.size(); }

// The next line without its terminator. It runs to the first CR or LF (CR LF is consumed as
// one terminator); when the rest of the log holds neither, to the first Ctrl-Z, the read
// position moving two bytes past it; when there is none either, to the end of the log.
std::string_view readModLine(ModLog& log);

// About the number of lines the log holds (its LF bytes, or without them its CR bytes, and one
// more), up to most, for a replay to plan its work by: it stops counting there.
int64_t lineEstimate(const ModLog& log, int64_t most);

// Splits a line into its fields, by 0-based byte indexes: p = first " (" (or -1), q = first
// " [" (or the length). Headword: the first p bytes (the whole line when p is -1). Action code:
// the byte at p + 2, if any. Target: from p + 5, q - p - 5 bytes, or to the end when that count
// is negative; empty when p + 5 is at or past the end.
ModLine parseModLine(std::string_view line);

}  // namespace mendex

#endif  // MENDEX_RUN_MOD_LOG_H_
