// The words of a log line that the database holds in another case: a hint for the line that
// misses them ("'haus' is not a headword; 'Haus' is"). The replay itself is not changed: the
// headwords are read from the database's images, never through a lookup, which would change
// what the replay's next lookup reads.
//
// Words are compared case-folded: through the code page when one is named (each of its bytes
// as iconv gives its lower case), else their ASCII letters and, in a word that is UTF-8, its
// Latin, Greek and Cyrillic letters. When several headwords fold alike, the hint names the first
// in record order.
//
// The headwords are taken in (CaseIndex) when the first hint asks for them, and those the log
// adds when a later hint does; a run that asks for no hint pays nothing. The index answers as a
// scan of the headwords would, because:
//   1. Each headword of records 1..taken is in it once, its text copied as eachHeadword read it
//      when it was taken in (a headword the replay writes over later is named as it was read).
//   2. A headword's hash is that of its folded text (CaseFold::hash): headwords that fold as the
//      word does share its hash, and so its bucket.
//   3. A bucket chains its headwords the last taken first: the last of the word's fold met in the
//      chain is the first in record order.
//   4. A hash proves nothing: a headword of the bucket is the word when its text is the word's,
//      and of the word's fold when folding it again gives the word's folded text.
// tests/case_hint_test.cpp proves them, each case also with every hash shared. Taking a
// headword in costs about 180 instructions and no allocation: one pass over its bytes copies and
// hashes them (16,383 headwords: about 3 million instructions and 480 KB).
#ifndef MENDEX_RUN_CASE_HINT_H_
#define MENDEX_RUN_CASE_HINT_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "run/line_check.h"
#include "run/line_report.h"
#include "thesaurus/database.h"

namespace mendex {

// Calls take(word) for the headword of each index record from..to of db's images (as far as
// the images hold them), the text read as a lookup reads it.
template <typename Take>
void eachHeadword(const Database& db, int32_t from, int32_t to, Take&& take) {
  const ImageView index(db.index);  // take writes no image
  const int64_t last = std::min<int64_t>(to, index.size / kIndexRecordSize);
  std::string spill;
  for (int64_t r = from < 1 ? 1 : from; r <= last; ++r) {
    const IndexRecord x = decodeIndexRecord(index.data + indexRecordOffset(int32_t(r)));
    if (x.position != 0) take(entryText(db, x.position, x.headwordLength, spill));
  }
}

// A folded text is never longer than 4 bytes a byte of the text: a character of n >= 1 bytes is
// written back as at most 4.
inline constexpr size_t kFoldedPerByte = 4;

class CaseFold {
 public:
  // Folds through the code page named (none: ASCII, and UTF-8 words).
  void open(const std::string& codePage);
  std::string fold(std::string_view word) const;
  // word folded into out, which holds kFoldedPerByte * word.size() bytes; a view of out.
  std::string_view fold(std::string_view word, char* out) const;
  // A hash of word's folded text with bit 5 of each byte set (so that an ASCII letter need not be
  // lowered first): words that fold alike hash alike. With copy (word.size() bytes), word is
  // copied there as it is read.
  uint32_t hash(std::string_view word, char* copy = nullptr) const;

 private:
  bool byTable_ = false;  // a code page of one byte a character
  unsigned char lower_[256] = {};
};

// The database's headwords as far as the hints have taken them in, each once in one buffer, and
// a hash table of their folded texts, chained through the headwords (the rules above).
struct CaseIndex {
  struct Taken {
    size_t text = 0;  // in texts: its length byte, then its bytes
    uint32_t hash = 0;
    int32_t next = -1;  // the headword of the same bucket taken before it, or -1
  };
  bool opened = false;
  CaseFold fold;
  int32_t taken = 0;               // records 1..taken are in
  uint32_t hashMask = 0xFFFFFFFF;  // the bits of a hash kept: a test keeps fewer, to make
                                   //   texts that fold apart share a hash
  std::unique_ptr<char[]> texts;
  size_t textBytes = 0, textRoom = 0;  // of texts: used, allocated
  std::vector<Taken> headwords;
  std::vector<int32_t> buckets;  // a power of two of them, no fewer than the headwords; each
                                 //   the last headword taken of the bucket, or -1
  int bucketShift = 32;          // 32 - log2 of the bucket count
};

// What a line replayed by replayFields (its report, with its words) missed by case, for the
// report's reason and the refusal line: empty when nothing. headwordsBefore: the database's
// headword count before the line; state: as the replay left it.
std::string caseHint(CaseIndex& index, const std::string& codePage, DbState& state,
                     const LineReport& report, int32_t headwordsBefore, const WordQuote& quote);

}  // namespace mendex

#endif  // MENDEX_RUN_CASE_HINT_H_
