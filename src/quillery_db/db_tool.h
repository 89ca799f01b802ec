// quillery-db: see, check, build and compact a thesaurus database, with the same database code
// as mendex.
//
// The dump format, one line per headword in sort order:
//   headword TAB synonym TAB synonym ... LF
// with the synonyms in reference order. Bytes stand as they are except backslash, TAB, LF, CR
// and the other control bytes (0x00-0x1F, 0x7F), written \\ \t \n \r and \xNN; so a dump reads
// back losslessly, and `create` takes the same format.
#ifndef MENDEX_QUILLERY_DB_DB_TOOL_H_
#define MENDEX_QUILLERY_DB_DB_TOOL_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "database/database.h"

namespace mendex {

// A field of the dump format, escaped.
void appendEscaped(std::string& out, std::string_view field);

// Undoes appendEscaped; false on a malformed escape.
bool unescapeField(std::string_view field, std::string& out);

// Every headword in sort order with its synonyms, in the dump format.
std::string dumpDatabase(DbState& state);

// The three files built from a dump-format text: the line headwords get record numbers 1, 2, ...
// in line order, then every synonym that is no line headword gets the next number, in order of
// first appearance, as a headword without synonyms. False, with a message naming the line,
// on a malformed line, a duplicate, or more than the format holds.
struct BuiltDatabase {
  std::string dat, ndx, srt;
};
bool buildFromDump(std::string_view text, BuiltDatabase& out, std::string& error);

struct CheckReport {
  std::vector<std::string> faults;
  std::vector<std::string> warnings;
  int64_t headwords = 0;
  int64_t references = 0;
  int64_t unreferencedBytes = 0;
};

// Every rule of the format that mendex relies on, checked on the images.
CheckReport checkDatabase(const Database& db);

// Lays the entries of records 1..count end to end in record order and repoints their index
// records; the superseded copies are gone. Only for a database without faults.
void compactEntries(Database& db);

// The whole command; returns the exit code.
int runDbTool(const std::vector<std::string>& args);

}  // namespace mendex

#endif  // MENDEX_QUILLERY_DB_DB_TOOL_H_
