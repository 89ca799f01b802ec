// diff --as-log: the log lines that make one database's content out of another's when mendex
// replays them, each chosen by replaying it with mendex's own code; and what such a log still
// leaves different, each with why no log line makes it.
#ifndef MENDEX_QUILLERY_DB_DIFF_LOG_H_
#define MENDEX_QUILLERY_DB_DIFF_LOG_H_

#include <map>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "cli/code_page.h"
#include "quillery_db/diff.h"
#include "thesaurus/database.h"

namespace mendex {

// What --as-log made: the log lines (each ended by CR LF) that, replayed onto the base, give the
// content of here as far as log lines can; why each line that would have been wanted was left
// out (by its action, headword and target); and the differences a replay of the log still
// leaves, each with why no log line makes it (nameLeft).
struct RebuiltLog {
  std::string log;
  std::map<std::tuple<char, std::string, std::string>, std::string> refused;
  std::vector<std::pair<Difference, std::string>> left;
};

// Works the log out for target from the base database, whose content is base and which replay
// holds as a fresh start-up reads it, as mendex's does. Each line is replayed there by mendex's
// own code as it is chosen, and only the lines the replay applied are kept; the lookups made to
// choose them, and those of a line left out, are undone, so that replay ends as mendex leaves
// the base when it replays the log. The reasons quote words through codePage; the log holds the
// databases' bytes as they are.
RebuiltLog rebuildLog(const DbContent& target, const DbContent& base, DbState& replay,
                      CodePage& codePage);

// Fills rebuilt.left with the differences between target and replayed, the base's content after
// a replay of the log as diff reads it, each with its reason.
void nameLeft(RebuiltLog& rebuilt, const DbContent& target, const DbContent& base,
              const DbContent& replayed, CodePage& codePage);

}  // namespace mendex

#endif  // MENDEX_QUILLERY_DB_DIFF_LOG_H_
