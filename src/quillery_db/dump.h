// dump: every headword in sort order with its synonyms, in the dump format, which create reads
// back (quillery_db/dump_input.h).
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
#ifndef MENDEX_QUILLERY_DB_DUMP_H_
#define MENDEX_QUILLERY_DB_DUMP_H_

#include <string>

#include "cli/code_page.h"
#include "console/console.h"
#include "quillery_db/tool.h"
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

extern const Command kDumpCommand;

}  // namespace mendex

#endif  // MENDEX_QUILLERY_DB_DUMP_H_
