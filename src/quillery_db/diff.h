// diff: two databases compared by content, their headwords and each headword's synonym list, not
// by the bytes that hold them; and --as-log, the log lines that make one database's content out
// of another's when mendex replays them.
//
// A difference is one line, the words escaped as dump escapes them:
//   + HEADWORD            a headword only here (then a "+ HEADWORD<TAB>SYNONYM" line for each
//   - HEADWORD              of its synonyms), or only there ("-" likewise)
//   + HEADWORD<TAB>SYN    listed by HEADWORD here and not there (counted: a synonym listed twice
//   - HEADWORD<TAB>SYN      here and once there is one "+" line)
//   ~ HEADWORD            the same synonyms in another order (only when order counts)
// in headword byte order; within a headword, its own line, then the "-" lines in the order of
// there's list, then the "+" lines in the order of here's.
#ifndef MENDEX_QUILLERY_DB_DIFF_H_
#define MENDEX_QUILLERY_DB_DIFF_H_

#include <string>
#include <string_view>
#include <vector>

#include "database/database.h"
#include "run/run_driver.h"

namespace mendex {

// Every headword of a database with its synonyms in reference order, as dump reads them, in
// headword byte order.
struct DbContent {
  std::vector<std::string> headwords;
  std::vector<std::vector<std::string>> synonyms;  // by headword
  // The headword's index in headwords, or -1.
  int find(std::string_view word) const;
};

// Reads the content of the database in state. False when a headword is named by two sort slots,
// with that headword in twice. inOrder: whether the sort slots are in strictly ascending
// headword order, so that every lookup of a replay finds what dump lists; when not, outOfOrder
// is the first slot that is not.
bool readContent(DbState& state, DbContent& out, std::string& twice, bool& inOrder,
                 int32_t& outOfOrder);

// The texts of the synonyms the last loadSynonyms loaded into state, in order, into out.
void loadedSynonyms(DbState& state, std::vector<std::string>& out);

struct Difference {
  char sign = '+';         // '+', '-' or '~'
  bool ofHeadword = true;  // a headword's own line, or else a synonym's
  std::string headword;
  std::string synonym;
};

// The differences between here and there, as above; order: whether "~" lines count.
std::vector<Difference> compareContent(const DbContent& here, const DbContent& there, bool order);

// A difference's line, ended by LF.
void appendDifference(std::string& out, const Difference& d);

// A difference as a message names it: its sign, then the headword and the synonym quoted.
std::string describeDifference(const Difference& d);

// What --as-log made: the log lines (each ended by CR LF) that, replayed onto the base, give the
// content of here as far as log lines can; and the differences the replay still leaves, each
// with why no log line makes it.
struct RebuiltLog {
  std::string log;
  std::vector<std::pair<Difference, std::string>> left;
};

// Works the log out for target from the base database, whose content is base and which is loaded
// in replay.thesaurus with replay.console writing to nowhere. Each line is replayed there by
// mendex's own code as it is chosen, and only the lines the replay applied are kept, so that
// replay.thesaurus ends as mendex leaves the base when it replays the log.
RebuiltLog rebuildLog(const DbContent& target, const DbContent& base, RunState& replay);

}  // namespace mendex

#endif  // MENDEX_QUILLERY_DB_DIFF_H_
