// create's input: a dump-format text (quillery_db/dump.h) read front to back into the three
// files of a new database, refused as soon as the bytes read show a fault.
#ifndef MENDEX_QUILLERY_DB_DUMP_INPUT_H_
#define MENDEX_QUILLERY_DB_DUMP_INPUT_H_

#include <string>
#include <string_view>
#include <vector>

#include "cli/code_page.h"

namespace mendex {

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

}  // namespace mendex

#endif  // MENDEX_QUILLERY_DB_DUMP_INPUT_H_
