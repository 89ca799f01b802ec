// Arbitrary bytes in the four files: the replay follows the format's rules whatever they hold,
// and never reads or writes outside its images (run these under the asan preset).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <random>
#include <string>

#include "db_fixture.h"
#include "run/run_driver.h"

namespace mendex {
namespace {

struct Replayed {
  RunTally tally;
  size_t entryBytes;
};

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
      std::vector<testing::Word> words;
      for (int i = 0; i < 12; ++i) words.push_back({testing::numbered("w", int(rng() % 40)), {}});
      std::sort(words.begin(), words.end(), [](auto& a, auto& b) { return a.headword < b.headword; });
      words.erase(std::unique(words.begin(), words.end(),
                              [](auto& a, auto& b) { return a.headword == b.headword; }),
                  words.end());
      for (auto& w : words)
        for (int k = int(rng() % 4); k > 0; --k) w.synonyms.push_back(words[rng() % words.size()].headword);
      f = testing::buildDatabase(words);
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
