// What a log line that did nothing was: a log line that found nothing to do (already listed, not
// listed, no such headword), or no log line at all (no " (" where the code goes, a code that is
// none, a byte order mark, a Ctrl-Z), with what it probably meant. And the mistakes of a log
// line that the replay takes as the rules say: a code with no space after it, whose synonym then
// starts a byte late, and fields that end in a space, which the replay keeps as part of the word.
//
// An empty line is a log line: a log the old program wrote ends in one when its DOS text ends in
// a Ctrl-Z. The replay itself is not changed by any of this: it only says what a line was.
// Words are quoted as dump escapes them, or through the code page that a WordQuote names.
#ifndef MENDEX_RUN_LINE_CHECK_H_
#define MENDEX_RUN_LINE_CHECK_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "cli/code_page.h"

namespace mendex {

// How a message quotes a word of the log: as quoted() does (base/escape.h), or through a
// code page, in the locale's character set.
struct WordQuote {
  CodePage* page = nullptr;
  std::string operator()(std::string_view word) const;
};

// Why line (the number-th of the log, without its line end) is no log line, with what it
// probably meant; empty when it is one.
std::string notALogLine(std::string_view line, int64_t number, const WordQuote& quote = {});

// For a log line whose code (A) or (D) has no space after it, what the replay takes and what it
// probably meant: "no space after '(A)'; the synonym taken is 'chloss'; probably meant
// 'Haus (A) Schloss'"; else empty.
std::string codeSpacing(std::string_view line, const WordQuote& quote = {});

// "the headword 'brisk ' ends with a space" (and the same of the target), or empty.
std::string spacedFields(std::string_view headword, std::string_view target, bool hasTarget,
                         const WordQuote& quote = {});

}  // namespace mendex

#endif  // MENDEX_RUN_LINE_CHECK_H_
