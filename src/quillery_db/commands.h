// quillery-db's commands as functions that the commands and the tests call: the dump (and its
// format, below), building a database from a dump, the check, the compaction, show's lines, and
// the whole command line (runDbTool). What the commands share is in quillery_db/tool.h.
//
// The dump format, one line per headword in sort order:
//   headword TAB synonym TAB synonym ... LF
// with the synonyms in reference order. Bytes stand as they are except backslash, TAB, LF, CR
// and the other control bytes (0x00-0x1F, 0x7F), written \\ \t \n \r and \xNN; so a dump reads
// back losslessly, and `create` takes the same format.
//
// Lines are split at LF and fields at TAB before any escape is read. A text ending without LF
// still ends its last line; an empty text has no lines, and an empty line is the empty headword.
// A valid line is short: its headword and each synonym hold at most 255 bytes once unescaped (at
// most 4 * 255 bytes escaped), and it lists at most 40 synonyms.
#ifndef MENDEX_QUILLERY_DB_COMMANDS_H_
#define MENDEX_QUILLERY_DB_COMMANDS_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/escape.h"
#include "cli/code_page.h"
#include "console/console.h"
#include "thesaurus/database.h"

namespace mendex {

// Every headword in sort order with its synonyms, in the dump format, handed to the console's
// standard output a field at a time: the memory used stays that of the database's images,
// however long the dump. With sortSynonyms, each line's synonyms are in byte order (headword
// order) instead of reference order.
// Each word shown through codePage (cli/code_page.h).
void dumpDatabase(DbState& state, Console& console, CodePage& codePage, bool sortSynonyms = false);

// The same dump as one string, of the bytes as they are, for tests.
std::string dumpDatabase(DbState& state, bool sortSynonyms = false);

// The three files built from a dump-format text: the line headwords get record numbers 1, 2, ...
// in line order, then every synonym that is no line headword gets the next number, in order of
// first appearance, as a headword without synonyms. False, with a message "line N: ..." naming
// the line, on a malformed line, a duplicate, or more than the format holds.
//
// The text is read once, front to back, and a refusal is made as soon as the bytes read show
// it, so that no input needs more memory than the database it would make:
//   - while a field is read: a malformed escape, and a field passing 255 bytes once unescaped
//     (a headword: "the entry of 'H' would be longer than 255 bytes"; a synonym: "synonym 'S' is
//     longer than 255 bytes");
//   - when a synonym ends: the same synonym listed twice on its line;
//   - when the 41st synonym of a line starts: the headword appearing again on an earlier line,
//     else more than 40 synonyms;
//   - when a line ends: the headword appearing again, then an entry of more than 255 bytes
//     (headword and 2 bytes a synonym), then the 16,384th line headword;
//   - when the text ends: more than 16,383 headwords counting the synonyms that are no line
//     headword, named at the line where the word that would get record number 16,384 first
//     appears.
// A raw control byte other than TAB and LF, which dump never writes as it is, is refused when
// it is read ("line N: raw control byte 0x1A (Ctrl-Z); dump writes it as \x1A"), a CR followed by
// LF as a CR LF line end; unless the field already holds a malformed escape, which is refused
// first. Kept with a warning: an empty line (the empty headword, which a database can hold) or
// another line of the empty headword, and a UTF-8 byte order mark at the start of the text, kept
// as bytes of the first headword.
// Only the first refusal is reported. Once the text holds more than 16,383 different words, the
// synonyms that first appear after that are not kept: that refusal is sure by then.
struct BuiltDatabase {
  std::string dat, ndx, srt;
  std::vector<std::string> warnings;  // "line N: ...", for what is kept but likely a mistake
};
// The words a refusal names are quoted through codePage when it is given.
bool buildFromDump(std::string_view text, BuiltDatabase& out, std::string& error,
                   CodePage* codePage = nullptr);

// buildFromDump for the text read from fd (a file or a pipe) to its end, in blocks. A read that
// fails gives "cannot read: <strerror>" (the caller names the source). With a code page, the
// text is in the locale's set, as dump writes it through that code page: each line's fields are
// converted to the code page between their escapes (which stand for the database's bytes), and
// a text that does not convert is refused with its line ("line N: 'x' has no equivalent in
// CP850, ..."), and the words a refusal names are shown through it.
bool buildFromDumpFile(int fd, BuiltDatabase& out, std::string& error,
                       CodePage* codePage = nullptr);

struct CheckReport {
  std::vector<std::string> faults;
  std::vector<std::string> warnings;
  std::vector<std::string> oneWayLinks;  // "'A' (record 1) lists 'B' (record 2), which ..."
  int64_t headwords = 0;
  int64_t references = 0;
  int64_t unreferencedBytes = 0;
};

// Every rule of the format that mendex relies on, checked on the images, and warnings of what
// the format allows but is likely a mistake: an empty headword, a headword with a leading or
// trailing space or with control bytes, a headword that lists itself, a headword listed twice
// or headwords that differ only in case, fewer than kFewHeadwordsFree headwords free, and with a
// code page words whose bytes it does not hold; and the one-way links between sound records (A
// lists B, B does not list A). Words are quoted through codePage; without it, as their bytes.
inline constexpr int64_t kFewHeadwordsFree = 100;
CheckReport checkDatabase(const Database& db);
CheckReport checkDatabase(const Database& db, CodePage& codePage);

// check's summary line, without its LF: counts in plain English ("1 fault", "2 faults").
std::string checkSummary(const CheckReport& report);

// "1 " + one, or n and many.
std::string counted(int64_t n, const std::string& one, const std::string& many);

// Lays the entries of records 1..count end to end in record order and repoints their index
// records; the superseded copies are gone. Only for a database without faults.
void compactEntries(Database& db);

// show's output for words (the database's bytes): each found word's line (its headword and
// synonyms, or with listedBy the word and the headwords whose synonyms hold it), shown through
// codePage, in the order of words; the indexes of the words that are not headwords go to
// missing instead.
std::string showLines(DbState& state, CodePage& codePage, const std::vector<std::string>& words,
                      bool listedBy, std::vector<size_t>& missing);

// The whole command; returns the exit code. Writers write through files.
int runDbTool(const std::vector<std::string>& args);
int runDbTool(const std::vector<std::string>& args, FileLayer& files);

}  // namespace mendex

#endif  // MENDEX_QUILLERY_DB_COMMANDS_H_
