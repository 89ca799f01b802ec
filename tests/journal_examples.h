// What the journal format tests share (journal_format_test.cpp, journal_format_earlier_test.cpp):
// little-endian bytes and checksums spelt as the byte table spells them, a journal that every
// byte counts in, and the files of the worked example 2, a create of "ale".
#ifndef MENDEX_TESTS_JOURNAL_EXAMPLES_H_
#define MENDEX_TESTS_JOURNAL_EXAMPLES_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/checksum.h"
#include "storage/journal_format.h"
#include "storage/saved_journal.h"

namespace mendex::testing {

using namespace journal;

inline std::string le(uint64_t v, int bytes) {
  std::string s;
  for (int i = 0; i < bytes; ++i) s.push_back(char(uint8_t(v >> (8 * i))));
  return s;
}

inline std::string crcOf(const std::string& b) { return le(crc32c(0, b.data(), b.size()), 4); }

inline std::string bytesOf(const std::vector<uint8_t>& j) {
  return std::string(j.begin(), j.end());
}

// Any byte short, or any byte changed, and journal j is no journal to act on.
inline void expectEveryByteCounts(const std::vector<uint8_t>& j) {
  SavedFiles files;
  for (size_t cut : {size_t(1), size_t(4), size_t(13), j.size() - 1})
    EXPECT_EQ(parseJournal({j.begin(), j.end() - ptrdiff_t(cut)}, files), JournalForm::kDamaged);
  for (size_t at : {size_t(0), size_t(8), size_t(16), size_t(60), j.size() - 1}) {
    std::vector<uint8_t> changed = j;
    changed[at] ^= 0x04;
    EXPECT_EQ(parseJournal(changed, files), JournalForm::kDamaged) << at;
  }
}

// Example 2's files: an entry file "ale", an index file 01 00 00 03 03, a sort file 01 00, made as
// inodes 12, 13 and 14 of generation 7, born at 1,700,000,000 s and 5, 6 and 7 ns.
inline const char* const kExample2Files[] = {"ale", "\x01\x00\x00\x03\x03", "\x01\x00"};
inline const size_t kExample2Sizes[] = {3, 5, 2};
inline FileIdentity example2Identity(int i) {
  return {uint64_t(12 + i), 7, 1700000000, uint32_t(5 + i)};
}

}  // namespace mendex::testing

#endif  // MENDEX_TESTS_JOURNAL_EXAMPLES_H_
