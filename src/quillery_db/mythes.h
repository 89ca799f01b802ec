// The MyThes thesaurus format of the office suites (LibreOffice, Apache OpenOffice), which
// export-mythes writes (quillery_db/mythes_export.h) and import-mythes reads
// (quillery_db/mythes_import.h): its limits, as constants.
//
// The data file (.dat): text lines ended by LF. The first line names the encoding; then, for
// each entry, the line "entry|number of meanings" and that many meaning lines
// "part of speech|term|term|...". The index file (.idx): the encoding line, the number of
// entries, then "entry|byte offset of its line in the data file" for each entry, in byte order
// of the entries; the engine finds an entry there by bisection. Entries are lower case: the
// engine does not lower-case, its callers look words up in lower case.
//
// The engine reads the index a line at a time into a buffer of MAX_WD_LEN (200) bytes with
// fgets: a line of 199 bytes leaves its LF to be read as the next line, which shifts every later
// entry, and a longer one is cut. So an index line may hold at most 198 bytes before its LF.
// The data file's lines are read the same way into MAX_LN_LEN - 1 (16,383) bytes: at most 16,381
// before the LF.
#ifndef MENDEX_QUILLERY_DB_MYTHES_H_
#define MENDEX_QUILLERY_DB_MYTHES_H_

#include <cstddef>

namespace mendex {

inline constexpr size_t kMythesIndexLineBytes = 198;
inline constexpr size_t kMythesDataLineBytes = 16381;

// The headwords import-mythes leaves free by default, of the 16,383 a database holds, for the
// customisations a replay or the edits add later.
inline constexpr size_t kImportHeadroom = 1000;

}  // namespace mendex

#endif  // MENDEX_QUILLERY_DB_MYTHES_H_
