// The replay against the reference replay on databases of thousands of headwords and logs of
// thousands of lines, where a lookup's shortcut is built and followed for long: damage that
// keeps the sort order (so that the shortcut survives its build) but hits what it must follow,
// and headwords that tie on their first bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "db_fixture.h"
#include "replay_compare.h"

namespace mendex {
namespace {

using testing::DbFiles;
using testing::expectAsTheReference;

struct Large {
  DbFiles files;
  std::vector<std::string> words;  // the headwords, in record order (record r at r - 1)
};

// n distinct words from pick, each listing up to 8 others, laid out in a shuffled record order.
template <class Pick>
Large largeDatabase(std::mt19937& rng, int n, Pick pick) {
  std::set<std::string> names;
  while (int(names.size()) < n) names.insert(pick());
  std::vector<testing::Word> list;
  for (const std::string& w : names) list.push_back({w, {}});
  std::shuffle(list.begin(), list.end(), rng);
  for (testing::Word& w : list)
    for (int k = int(rng() % 9); k > 0; --k) w.synonyms.push_back(list[rng() % list.size()].headword);
  Large large{testing::buildDatabase(list), {}};
  for (const testing::Word& w : list) large.words.push_back(w.headword);
  return large;
}

std::string plainWord(std::mt19937& rng) {
  std::string w;
  for (int k = 3 + int(rng() % 9); k > 0; --k) w += char('a' + rng() % 26);
  return w;
}

// Words that share their first 8 bytes (and often 12), some ending in spaces or NULs, some
// holding a NUL, one empty.
std::string tiedWord(std::mt19937& rng) {
  static const std::string stems[] = {"abcdefgh", "abcdefghijkl", "abcdefg", "", "abcdefgh\0x"};
  std::string w = stems[rng() % 5];
  if (w.empty() && rng() % 2) w = std::string("abcdefgh\0x", 10);
  for (int k = int(rng() % 4); k > 0; --k) w += "a\0z "[rng() % 4];
  return w;
}

struct Record {
  uint32_t position;
  int headwordLength, entryLength;
};

Record recordOf(const DbFiles& f, size_t r) {
  const auto b = [&](size_t i) { return uint32_t(uint8_t(f.ndx[(r - 1) * 5 + i])); };
  return {b(0) | b(1) << 8 | b(2) << 16, int(b(3)), int(b(4))};
}

void setRecord(DbFiles& f, size_t r, const Record& x) {
  const std::string bytes = {char(x.position), char(x.position >> 8), char(x.position >> 16),
                             char(x.headwordLength), char(x.entryLength)};
  f.ndx.replace((r - 1) * 5, 5, bytes);
}

// Damage that leaves every headword where the sort order wants it, noting the records it hits.
void damageKeepingOrder(std::mt19937& rng, Large& large, std::vector<size_t>& hit) {
  DbFiles& f = large.files;
  const size_t records = large.words.size();
  for (int d = 0; d < 24; ++d) {
    const size_t r = 1 + rng() % records, e = 1 + rng() % records;
    const Record x = recordOf(f, r), at = recordOf(f, e);
    // e's references as far as the entry file holds them
    const size_t refs = at.position - 1 + size_t(at.headwordLength);
    const int room = std::min(at.entryLength - at.headwordLength,
                              int(std::min(f.dat.size() - std::min(f.dat.size(), refs), size_t(255))));
    switch (d % 4) {
      case 0:  // r's headword text moved into e's references, which a deletion there overwrites
        if (r != e && room >= x.headwordLength && x.headwordLength > 0) {
          const uint32_t to = uint32_t(refs) + 1;
          f.dat.replace(to - 1, size_t(x.headwordLength),
                        f.dat.substr(x.position - 1, size_t(x.headwordLength)));
          setRecord(f, r, {to, x.headwordLength, x.headwordLength});
          hit.insert(hit.end(), {r, e});
        }
        break;
      case 1:  // a reference to a record past the index file's end
        if (room >= 2) {
          const int v = int(records) + 2 + int(rng() % 40);
          f.dat[refs] = char(v);
          f.dat[refs + 1] = char(v >> 8);
          hit.push_back(e);
        }
        break;
      case 2:  // a reference byte flipped
        if (room >= 1) {
          f.dat[refs + rng() % size_t(room)] ^= char(1 << (rng() % 8));
          hit.push_back(e);
        }
        break;
      case 3:  // an entry whose references run past the entry file's end (its headword inside)
        if (at.position - 1 + size_t(at.entryLength) == f.dat.size() && room >= 1) {
          f.dat.resize(f.dat.size() - 1);
          hit.push_back(e);
        } else if (x.entryLength < 255) {
          setRecord(f, r, {x.position, x.headwordLength, 255});
          hit.push_back(r);
        }
        break;
    }
  }
}

// lines lines on the database's words, on the words in aimed, and on new words.
template <class Pick>
std::string largeLog(std::mt19937& rng, const Large& large, const std::vector<size_t>& aimed,
                     int lines, Pick pick) {
  static const char* const codes[] = {"A", "D", "*", "A", "D", "*", "A"};
  const auto word = [&] {
    const unsigned k = rng() % 8;
    if (k == 0) return pick();
    if (k < 3 && !aimed.empty()) return large.words[aimed[rng() % aimed.size()] - 1];
    return large.words[rng() % large.words.size()];
  };
  std::string log;
  for (int i = 0; i < lines; ++i) {
    const char* code = codes[rng() % 7];
    std::string line = word() + " (" + code + ")";
    if (*code != '*') line += " " + word();
    log += line + "\r\n";
  }
  return log;
}

TEST(ReplayLargeAgainstTheRules, SoundDatabases) {
  std::mt19937 rng(31);
  int indexed = 0;
  for (int round = 0; round < 4; ++round) {
    const auto pick = [&] { return plainWord(rng); };
    const Large large = largeDatabase(rng, 2000 + int(rng() % 4000), pick);
    expectAsTheReference(large.files, largeLog(rng, large, {}, 3000 + int(rng() % 3000), pick),
                         "round " + std::to_string(round), indexed);
    if (HasFatalFailure()) return;
  }
  EXPECT_EQ(indexed, 4);  // the index held through every run
}

TEST(ReplayLargeAgainstTheRules, DamageTheIndexMustFollow) {
  std::mt19937 rng(57);
  int indexed = 0;
  for (int round = 0; round < 8; ++round) {
    const auto pick = [&] { return plainWord(rng); };
    Large large = largeDatabase(rng, 1500 + int(rng() % 2500), pick);
    std::vector<size_t> hit;
    damageKeepingOrder(rng, large, hit);
    expectAsTheReference(large.files, largeLog(rng, large, hit, 2000 + int(rng() % 2000), pick),
                         "round " + std::to_string(round), indexed);
    if (HasFatalFailure()) return;
  }
}

TEST(ReplayLargeAgainstTheRules, HeadwordsThatTie) {
  std::mt19937 rng(83);
  int indexed = 0;
  for (int round = 0; round < 6; ++round) {
    const auto pick = [&] { return rng() % 3 == 0 ? plainWord(rng) : tiedWord(rng); };
    Large large = largeDatabase(rng, 800 + int(rng() % 1200), pick);
    std::vector<size_t> hit;
    if (round % 2 == 1) damageKeepingOrder(rng, large, hit);
    expectAsTheReference(large.files, largeLog(rng, large, hit, 2000 + int(rng() % 2000), pick),
                         "round " + std::to_string(round), indexed);
    if (HasFatalFailure()) return;
  }
}

}  // namespace
}  // namespace mendex
