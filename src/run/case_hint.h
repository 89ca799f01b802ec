// The words of a log line that the database holds in another case: a hint for the line that
// misses them ("'haus' is not a headword; 'Haus' is"). The replay itself is not changed: the
// headwords are read from the database's images, never through a lookup, which would change
// what the replay's next lookup reads.
//
// Words are compared case-folded: through the code page when one is named (each of its bytes
// as iconv gives its lower case), else their ASCII letters and, in a word that is UTF-8, its
// Latin, Greek and Cyrillic letters.
#ifndef MENDEX_RUN_CASE_HINT_H_
#define MENDEX_RUN_CASE_HINT_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "run/line_check.h"
#include "run/line_report.h"
#include "thesaurus/database.h"

namespace mendex {

// Calls take(word) for the headword of each index record from..to of db's images (as far as
// the images hold them), the text read as a lookup reads it.
template <typename Take>
void eachHeadword(const Database& db, int32_t from, int32_t to, Take&& take) {
  const int64_t records = imageSize(db.index) / kIndexRecordSize;
  std::string spill;
  for (int32_t r = from < 1 ? 1 : from; r <= to && r <= records; ++r) {
    const IndexRecord x = decodeIndexRecord(db.index.bytes.data() + indexRecordOffset(r));
    if (x.position == 0) continue;
    take(entryText(db, x.position, x.headwordLength, spill));
  }
}

class CaseFold {
 public:
  // Folds through the code page named (none: ASCII, and UTF-8 words).
  void open(const std::string& codePage);
  std::string fold(std::string_view word) const;

 private:
  bool byTable_ = false;  // a code page of one byte a character
  unsigned char lower_[256] = {};
};

// The database's headwords, exact and folded, taken in as far as the hints need them.
struct CaseIndex {
  bool opened = false;
  CaseFold fold;
  int32_t taken = 0;  // records 1..taken are in
  std::unordered_set<std::string> exact;
  std::unordered_map<std::string, std::string> folded;  // the first headword of each fold
};

// What a line replayed by replayFields (its report, with its words) missed by case, for the
// report's reason and the refusal line: empty when nothing. headwordsBefore: the database's
// headword count before the line; state: as the replay left it.
std::string caseHint(CaseIndex& index, const std::string& codePage, DbState& state,
                     const LineReport& report, int32_t headwordsBefore, const WordQuote& quote);

}  // namespace mendex

#endif  // MENDEX_RUN_CASE_HINT_H_
