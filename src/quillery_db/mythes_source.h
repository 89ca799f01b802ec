// import-mythes's reading of a MyThes data file (the format is in mythes.h): its encoding line,
// its text converted whole to UTF-8, and its entries with their terms, each term without the
// marks in parentheses that end it ("Bude (ugs.)" is "Bude") and antonyms left out, whichever
// way the thesaurus marks them: a term's own mark ("(antonym)", "(antonim)") or the part of
// speech of a meaning that lists only antonyms ("(антоним)").
#ifndef MENDEX_QUILLERY_DB_MYTHES_SOURCE_H_
#define MENDEX_QUILLERY_DB_MYTHES_SOURCE_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"

namespace mendex {

class CodePage;

// The marks (folded as import-mythes folds words) that make a term, or a meaning, an antonym.
inline constexpr const char* kMythesAntonymMarks[] = {
    "antonym",    "antonyme",  "antonim", "antonimo", "antónimo",
    "antônimo",   "contrario", "антоним", "антонім",
    "antï¿½nimo",  // the Spanish thesaurus's own, once UTF-8 bytes read as ISO8859-1
};

struct SourceEntry {
  std::string_view text;  // in UTF-8, as the file spells it
  int64_t line = 0;
  std::vector<std::string_view> terms;  // of all its meanings, in order, without their marks
};

struct SourceFile {
  std::string encoding;  // as its first line names it
  std::string utf8;      // the lines after the first, in UTF-8: what the views point into
  std::vector<SourceEntry> entries;  // in file order, one for each "entry|count" line
  int64_t antonyms = 0;              // terms left out as antonyms
};

// Reads a data file's text (named name in messages) into file; invalid, with the message, on a
// file without an encoding line (a UTF-8 byte order mark before it is passed over), with an
// encoding iconv does not know, with bytes its encoding does not have (the first line then
// named as the probable cause), or with a malformed entry; and on an index file (its second
// line a bare number, or its name ending in .idx and its text no data file), naming the .dat to
// give instead. The file's text is quoted through shownAs (quotedUtf8).
Status readMythesSource(std::string_view text, const std::string& name, SourceFile& file,
                        CodePage* shownAs = nullptr);

// text, UTF-8, quoted for a message: through shownAs, a code page of UTF-8 that shows it in the
// locale's character set, when given; else as its bytes.
std::string quotedUtf8(CodePage* shownAs, std::string_view text);

// term without the marks in parentheses that end it, each with the spaces before it; false
// when one of them marks an antonym.
bool withoutMarks(std::string_view& term);

// Whether text, between parentheses, is an antonym mark.
bool isAntonymMark(std::string_view text);

// word case-folded: lower-cased character by character (lowerUtf8), or as it is when it cannot
// be.
std::string folded(std::string_view word);

}  // namespace mendex

#endif  // MENDEX_QUILLERY_DB_MYTHES_SOURCE_H_
