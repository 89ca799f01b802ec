// Arbitrary bytes in the four files: the replay follows the format's rules whatever they hold,
// and never reads or writes outside its images (run these under the asan preset).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>

#include "db_fixture.h"
#include "run/run_driver.h"

namespace mendex {
namespace {

struct Replayed {
  RunTally tally;
  size_t entryBytes;
};

// Up to n distinct headwords "w0" .. "w<range-1>", each listing up to maxSynonyms of them.
std::vector<testing::Word> randomWords(std::mt19937& rng, int n, int range, int maxSynonyms) {
  std::set<std::string> names;
  for (int i = 0; i < n; ++i) names.insert(testing::numbered("w", int(rng() % range)));
  std::vector<testing::Word> words;
  for (const std::string& name : names) words.push_back({name, {}});
  for (auto& w : words)
    for (int k = 1 + int(rng() % maxSynonyms); k > 0; --k)
      if (maxSynonyms == 1 || rng() % 2) w.synonyms.push_back(words[rng() % words.size()].headword);
  return words;
}

Replayed replayInMemory(const testing::DbFiles& files, const std::string& log) {
  RunState state;
  state.console.outFd = -1;
  testing::loadImages(state.db, files);
  state.log.bytes = log;
  replayLog(state);
  return {state.tally, state.db.db.entries.bytes.size()};
}

TEST(Hostile, RandomDatabasesAndLogs) {
  std::mt19937 rng(20261222);
  auto bytes = [&](size_t n) {
    std::string s(n, '\0');
    for (char& c : s) c = char(rng());
    return s;
  };
  const char* codes[] = {"A", "D", "*", "X"};
  for (int round = 0; round < 300; ++round) {
    testing::DbFiles f;
    if (round % 2 == 0) {
      f = {bytes(rng() % 300), bytes(rng() % 60), bytes(rng() % 30)};
    } else {
      // A sound database, then a few bytes damaged.
      f = testing::buildDatabase(randomWords(rng, 12, 40, 4));
      for (int k = 0; k < 3; ++k) {
        std::string* file = k == 0 ? &f.dat : k == 1 ? &f.ndx : &f.srt;
        if (!file->empty()) (*file)[rng() % file->size()] = char(rng());
      }
    }
    std::string log;
    for (int line = int(rng() % 12); line > 0; --line) {
      log += testing::numbered("w", int(rng() % 40)) + " (" + codes[rng() % 4] + ") " +
             (rng() % 5 == 0 ? bytes(rng() % 8) : testing::numbered("w", int(rng() % 40)));
      log += rng() % 3 == 0 ? "\n" : "\r\n";
    }
    if (round % 7 == 0) log += bytes(rng() % 40);
    Replayed r = replayInMemory(f, log);
    EXPECT_EQ(r.tally.applied + r.tally.noEffect + r.tally.refused, r.tally.lines);
    EXPECT_LE(r.entryBytes, f.dat.size() + 16777215u + 510u);
  }
}

TEST(Hostile, RepeatedLookupIsSkippedOnlyWhenItWouldChangeNothing) {
  // After a lookup and a synonym load, lookupHeadwordAgain must leave exactly the state that a
  // second real lookup leaves, short index files and stale shared buffers included.
  std::mt19937 rng(99);
  int skipped = 0, repeated = 0;
  for (int round = 0; round < 400; ++round) {
    testing::DbFiles f = testing::buildDatabase(randomWords(rng, 6, 9, 1));
    if (rng() % 2) f.ndx.resize(f.ndx.size() - rng() % 8);                     // short records
    if (rng() % 3 == 0) f.srt[rng() % f.srt.size()] = char(rng() % 12);         // odd slots
    DbState a;
    testing::loadImages(a, f);
    for (int q = 0; q < 6; ++q) {
      const std::string word = testing::numbered("w", int(rng() % 10));
      lookupHeadword(a, word);
      loadSynonyms(a);
      DbState b = a;
      const bool skips = a.lookup.whole;
      lookupHeadwordAgain(a, word);
      lookupHeadword(b, word);
      (skips ? skipped : repeated)++;
      ASSERT_EQ(a.lookup.found, b.lookup.found);
      ASSERT_EQ(a.lookup.lastProbe, b.lookup.lastProbe);
      ASSERT_EQ(a.lookup.recordNumber, b.lookup.recordNumber);
      ASSERT_EQ(std::string(a.db.indexBuffer, a.db.indexBuffer + 5),
                std::string(b.db.indexBuffer, b.db.indexBuffer + 5));
      ASSERT_EQ(a.current.position, b.current.position);
      ASSERT_EQ(a.current.headwordLength, b.current.headwordLength);
      ASSERT_EQ(a.current.entryLength, b.current.entryLength);
      ASSERT_EQ(a.current.bytes, b.current.bytes);
      ASSERT_EQ(a.synonyms.slots[0].text, b.synonyms.slots[0].text);
      ASSERT_EQ(a.synonyms.slots[0].recordNumber, b.synonyms.slots[0].recordNumber);
    }
  }
  EXPECT_GT(skipped, 100);  // both paths were taken
  EXPECT_GT(repeated, 100);
}

TEST(Hostile, RecordsPointingFarAway) {
  // brisk's index record puts it at position 16,777,215 with entry length 255: every read finds
  // spaces, whose references (0x2020) point at records that do not exist; a deletion then
  // rewrites those slots in place, far past the end of the entry file.
  testing::DbFiles f = testing::buildDatabase({{"brisk", {}}});
  f.ndx = testing::hex("FF FF FF 05 FF");
  Replayed r = replayInMemory(f, "brisk (D) x\r\nbrisk (A) x\r\n");
  EXPECT_EQ(r.tally.lines, 2);
}

TEST(Hostile, HugeLogWithoutALineEnd) {
  std::string log = "a*" + std::string(20 << 20, 'z');
  Replayed r = replayInMemory(testing::buildDatabase({{"ale", {}}}), log);
  EXPECT_EQ(r.tally.lines, 1);
  EXPECT_EQ(r.tally.refused, 1);  // a 20 MiB headword does not fit an entry
}

}  // namespace
}  // namespace mendex
