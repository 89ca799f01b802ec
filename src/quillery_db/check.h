// check: every rule of the format that mendex relies on, checked on a database's images, and
// warnings of what the format allows but is likely a mistake; and the check command's run (its
// declaration, with its options and help, is quillery_db/check_command.h's).
#ifndef MENDEX_QUILLERY_DB_CHECK_H_
#define MENDEX_QUILLERY_DB_CHECK_H_

#include <cstdint>
#include <string>
#include <vector>

#include "cli/code_page.h"
#include "quillery_db/tool.h"
#include "thesaurus/database.h"

namespace mendex {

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

// The check command: the faults, the warnings, with --verbose the one-way links, and the
// summary line.
int checkCommand(Tool& tool, const Command& command, const CommandLine& line);

}  // namespace mendex

#endif  // MENDEX_QUILLERY_DB_CHECK_H_
