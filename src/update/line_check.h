// What a log line that did nothing was: a log line that found nothing to do (already listed, not
// listed, no such headword), or no log line at all (no " (" where the code goes, a code that is
// none, a byte order mark, a Ctrl-Z), with what it probably meant. And the fields of any line
// that end in a space, which the replay keeps as part of the word.
//
// An empty line is a log line: a log the old program wrote ends in one when its DOS text ends in
// a Ctrl-Z. The replay itself is not changed by any of this: it only says what a line was.
#ifndef MENDEX_UPDATE_LINE_CHECK_H_
#define MENDEX_UPDATE_LINE_CHECK_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace mendex {

// Why line (the number-th of the log, without its line end) is no log line, with what it
// probably meant; empty when it is one.
std::string notALogLine(std::string_view line, int64_t number);

// "the headword 'brisk ' ends with a space" (and the same of the target), or empty.
std::string spacedFields(std::string_view headword, std::string_view target, bool hasTarget);

}  // namespace mendex

#endif  // MENDEX_UPDATE_LINE_CHECK_H_
