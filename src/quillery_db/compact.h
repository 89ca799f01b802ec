// compact: the entry file without the superseded copies that every added synonym leaves behind,
// written as one commit.
#ifndef MENDEX_QUILLERY_DB_COMPACT_H_
#define MENDEX_QUILLERY_DB_COMPACT_H_

#include "quillery_db/tool.h"
#include "thesaurus/database.h"

namespace mendex {

// Lays the entries of records 1..count end to end in record order and repoints their index
// records; the superseded copies are gone. Only for a database without faults.
void compactEntries(Database& db);

extern const Command kCompactCommand;

}  // namespace mendex

#endif  // MENDEX_QUILLERY_DB_COMPACT_H_
