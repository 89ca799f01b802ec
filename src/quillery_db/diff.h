// diff: two databases compared by content, their headwords and each headword's synonym list, not
// by the bytes that hold them; and --as-log, the log lines that make one database's content out
// of another's when mendex replays them.
//
// A difference is one line, the words escaped as dump escapes them (and, with a code page, shown
// in the locale's character set):
//   + HEADWORD            a headword only here (then a "+ HEADWORD<TAB>SYNONYM" line for each
//   - HEADWORD              of its synonyms), or only there ("-" likewise)
//   + HEADWORD<TAB>SYN    listed by HEADWORD here and not there (counted: a synonym listed twice
//   - HEADWORD<TAB>SYN      here and once there is one "+" line)
//   ~ HEADWORD            the same synonyms in another order (only when order counts)
// in headword byte order; within a headword, its own line, then the "-" lines in the order of
// there's list, then the "+" lines in the order of here's. The log of --as-log is worked out by
// quillery_db/diff_log.h and proved by quillery_db/diff_proof.h.
#ifndef MENDEX_QUILLERY_DB_DIFF_H_
#define MENDEX_QUILLERY_DB_DIFF_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cli/code_page.h"
#include "quillery_db/tool.h"
#include "thesaurus/database.h"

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

// A difference's line, ended by LF, its words shown through codePage (as their bytes without one).
void appendDifference(std::string& out, const Difference& d, CodePage& codePage);

// A difference as a message names it: its sign, then the headword and the synonym quoted.
std::string describeDifference(const Difference& d, CodePage& codePage);

// Starts the database in dir as a reader: a fresh start-up, which reads the files anew into
// state. False, with the exit code, when it cannot. tell: say what the start-up found besides a
// recovery (its warnings), which a second start-up of the same database need not say again.
// Every message names the directory, since there are two databases.
bool startAt(Tool& tool, DbState& state, const std::string& dir, bool tell, int& code);

// startAt, then the content read into content; false, with the exit code, when it cannot.
// requireOrder: refuse a database whose sort slots are out of order (a replay onto it would not
// find every headword).
bool loadContent(Tool& tool, DbState& state, const std::string& dir, DbContent& content,
                 bool requireOrder, int& code);

extern const Command kDiffCommand;

}  // namespace mendex

#endif  // MENDEX_QUILLERY_DB_DIFF_H_
