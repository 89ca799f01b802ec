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
#include "run/replay_log.h"
#include "thesaurus/lookup.h"
#include "thesaurus/synonyms.h"

namespace mendex {
namespace {

using testing::toHex;

struct Replayed {
  RunTally tally;
  size_t entryBytes;
};

// Up to n distinct headwords "w0" .. "w<range-1>" (or another prefix), each listing up to
// maxSynonyms of them.
std::vector<testing::Word> randomWords(std::mt19937& rng, int n, int range, int maxSynonyms,
                                       const std::string& prefix = "w") {
  std::set<std::string> names;
  for (int i = 0; i < n; ++i) names.insert(testing::numbered(prefix, int(rng() % range)));
  std::vector<testing::Word> words;
  for (const std::string& name : names) words.push_back({name, {}});
  for (auto& w : words)
    for (int k = 1 + int(rng() % maxSynonyms); k > 0; --k)
      if (maxSynonyms == 1 || rng() % 2) w.synonyms.push_back(words[rng() % words.size()].headword);
  return words;
}

Replayed replayInMemory(const testing::DbFiles& files, const std::string& log) {
  RunState state;
  state.console.out.fd = -1;
  testing::loadImages(state.thesaurus, files);
  state.log.bytes = log;
  replayLog(state);
  return {state.tally, state.thesaurus.db.entries.bytes.size()};
}

TEST(ArbitraryBytes, RandomDatabasesAndLogs) {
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
    EXPECT_EQ(r.tally.applied + r.tally.noEffect + r.tally.notLogLines + r.tally.refused,
              r.tally.lines);
    EXPECT_LE(r.entryBytes, f.dat.size() + 16777215u + 510u);
  }
}

// The same database in two runs without output, the second without the headword index: its
// lookups always bisect.
void loadBoth(RunState& a, RunState& b, const testing::DbFiles& f) {
  a.console.out.fd = b.console.out.fd = -1;
  testing::loadImages(a.thesaurus, f);
  testing::loadImages(b.thesaurus, f);
  b.thesaurus.db.headwords.allowed = false;
}

// Everything a log line can leave behind for the next one to read.
void expectSameState(const RunState& a, const RunState& b, const std::string& where) {
  const DbState& x = a.thesaurus;
  const DbState& y = b.thesaurus;
  ASSERT_EQ(x.db.entries.bytes, y.db.entries.bytes) << where;
  ASSERT_EQ(x.db.index.bytes, y.db.index.bytes) << where;
  ASSERT_EQ(x.db.sort.bytes, y.db.sort.bytes) << where;
  ASSERT_EQ(x.db.headwordCount, y.db.headwordCount) << where;
  ASSERT_EQ(testing::bufferOf(x.db),
            testing::bufferOf(y.db)) << where;
  ASSERT_EQ(x.lookup.found, y.lookup.found) << where;
  ASSERT_EQ(x.lookup.lastProbe, y.lookup.lastProbe) << where;
  ASSERT_EQ(x.lookup.recordNumber, y.lookup.recordNumber) << where;
  ASSERT_EQ(x.current.position, y.current.position) << where;
  ASSERT_EQ(x.current.headwordLength, y.current.headwordLength) << where;
  ASSERT_EQ(x.current.entryLength, y.current.entryLength) << where;
  ASSERT_EQ(x.current.bytes, y.current.bytes) << where;
  ASSERT_EQ(x.synonyms.count, y.synonyms.count) << where;
  for (int k = 0; k <= x.synonyms.count; ++k) {
    ASSERT_EQ(x.synonyms.records[k], y.synonyms.records[k]) << where << " slot " << k;
    if (k == 0) continue;  // its text is the current entry's
    ASSERT_EQ(x.synonyms.positions[k], y.synonyms.positions[k]) << where << " slot " << k;
    ASSERT_EQ(x.synonyms.lengths[k], y.synonyms.lengths[k]) << where << " slot " << k;
  }
  ASSERT_EQ(a.tally.applied, b.tally.applied) << where;
  ASSERT_EQ(a.tally.refused, b.tally.refused) << where;
}

TEST(HeadwordIndexAgainstBisection, TheHeadwordIndexChangesNothing) {
  // The same log on the same damaged database, once with the headword index and once without:
  // after every line the two runs must hold the same state. The damage makes writes reach
  // headword texts: records pointing into another entry's references, past the end of the
  // entry file, or left half-written at the end of the index file; spare index records that a
  // new headword overwrites; duplicate and stray sort slots.
  std::mt19937 rng(99);
  int exactLines = 0, droppedLines = 0;
  const char* codes[] = {"A", "D", "*"};
  for (int round = 0; round < 400; ++round) {
    // Odd rounds: words sharing their first 12 bytes, which the prefixes alone cannot order.
    const std::string prefix = round % 2 ? "wordsmithery" : "w";
    testing::DbFiles f = testing::buildDatabase(randomWords(rng, 8, 10, 3, prefix));
    const int records = int(f.ndx.size() / 5);
    auto record = [&](int k) { return &f.ndx[size_t(k) * 5]; };
    for (int d = int(rng() % 4); d > 0; --d) {
      char* r = record(int(rng() % records));
      switch (rng() % 6) {
        case 0: {  // into another entry's reference slots
          const char* o = record(int(rng() % records));
          uint32_t at = uint8_t(o[0]) + uint8_t(o[3]) + uint32_t(rng() % 3);
          r[0] = char(at), r[1] = char(at >> 8), r[2] = 0;
          break;
        }
        case 1: {  // at or past the end of the entry file
          uint32_t at = uint32_t(f.dat.size() + 1 - rng() % 3 + rng() % 4);
          r[0] = char(at), r[1] = char(at >> 8), r[2] = 0;
          break;
        }
        case 2: f.ndx += f.ndx.substr(0, 5 * (1 + rng() % 2)); break;  // spare records
        case 3: f.ndx.resize(f.ndx.size() - 1 - rng() % 4); break;      // a half record
        case 4: f.srt[rng() % f.srt.size()] = char(rng() % 12); break;
        case 5: f.dat[rng() % f.dat.size()] = char(rng()); break;
      }
    }
    if (round % 10 == 0) f.srt.clear();  // no headwords: each lookup ends where the last one did
    RunState a, b;
    loadBoth(a, b, f);
    for (int line = 0; line < 30; ++line) {
      std::string text = testing::numbered(prefix, int(rng() % 12)) + " (" + codes[rng() % 3] +
                         ") " + testing::numbered(prefix, int(rng() % 14));
      replayLine(a, text);
      replayLine(b, text);
      expectSameState(a, b, "round " + std::to_string(round) + ": " + text);
      if (::testing::Test::HasFatalFailure()) return;
      const bool exact = a.thesaurus.db.headwords.state == HeadwordIndex::State::kExact;
      exactLines += exact;
      droppedLines += !exact;
    }
  }
  // Both roads were taken often: the index held, and the index given up.
  EXPECT_GT(exactLines, 2000);
  EXPECT_GT(droppedLines, 2000);
}

TEST(HeadwordIndexAgainstBisection, SynonymSearchWithTrailingBytesAndRecordsPastTheCount) {
  // A synonym search through the headword index looks for the word's own record among the
  // references. Headwords whose trimmed texts are another's ("w1 ", "w1\0") and references to
  // spare records past the headword count must send it back to reading the texts.
  std::mt19937 rng(17);
  const std::string stems[] = {"w0", "w1", "w2", "w3"};
  const std::string tails[] = {"", " ", std::string(1, '\0'), "  "};
  const char* codes[] = {"A", "D", "A", "*"};
  int searched = 0;
  for (int round = 0; round < 120; ++round) {
    std::vector<testing::Word> words;
    std::set<std::string> names;
    for (int i = 0; i < 6; ++i)
      names.insert(stems[rng() % 4] + (round % 3 == 0 ? tails[0] : tails[rng() % 4]));
    for (const std::string& name : names) words.push_back({name, {}});
    for (auto& w : words)
      for (int k = int(rng() % 4); k > 0; --k) w.synonyms.push_back(words[rng() % words.size()].headword);
    testing::DbFiles f = testing::buildDatabase(words);
    if (round % 2) {  // spare records, and a reference to one of them
      const int n = int(f.ndx.size() / 5);
      f.ndx += f.ndx.substr(0, 10);
      const char* r = &f.ndx[size_t(rng() % n) * 5];
      const size_t refs = uint8_t(r[0]) + size_t(uint8_t(r[1])) * 256 - 1 + uint8_t(r[3]);
      if (uint8_t(r[4]) >= uint8_t(r[3]) + 2 && refs + 1 < f.dat.size()) {
        const std::string v = testing::le16(n + 1 + int(rng() % 2) + 1);
        f.dat[refs] = v[0], f.dat[refs + 1] = v[1];
      }
    }
    RunState a, b;
    loadBoth(a, b, f);
    for (int line = 0; line < 20; ++line) {
      const std::string target = stems[rng() % 4] + tails[rng() % 2];
      const std::string text =
          words[rng() % words.size()].headword + " (" + codes[rng() % 4] + ") " + target;
      replayLine(a, text);
      replayLine(b, text);
      expectSameState(a, b, "round " + std::to_string(round) + ": " + toHex(text));
      if (::testing::Test::HasFatalFailure()) return;
      searched += a.thesaurus.db.headwords.state == HeadwordIndex::State::kExact;
    }
  }
  EXPECT_GT(searched, 500);
}

TEST(HeadwordIndexAgainstBisection, RunsOfInsertionsBetweenLookups) {
  // Long and short runs of new headwords between lookups of old and new ones must leave every
  // lookup where the bisection leaves it, the last probe of a found word included.
  std::mt19937 rng(23);
  for (int round = 0; round < 6; ++round) {
    const std::vector<testing::Word> start = randomWords(rng, 40, 400, 2);
    testing::DbFiles f = testing::buildDatabase(start);
    std::vector<std::string> known;
    for (const testing::Word& w : start) known.push_back(w.headword);
    RunState a, b;
    loadBoth(a, b, f);
    for (int line = 0; line < 600; ++line) {
      const int run = round % 2 ? 90 : 1 + int(rng() % 5);  // insertions in a row
      const bool insert = line % (run + 3) < run;
      // New words go first (each before the last), between the others and last.
      if (insert)
        known.push_back(line % 3 == 0   ? testing::numbered("a", 900000 - line)
                        : line % 3 == 1 ? testing::numbered("w", line + 1000)
                                        : testing::numbered("z", line));
      const std::string word = insert ? known.back() : known[rng() % known.size()];
      const std::string text = insert ? word + " (*)" : word + " (A) " + known[rng() % known.size()];
      replayLine(a, text);
      replayLine(b, text);
      expectSameState(a, b, "round " + std::to_string(round) + ": " + text);
      if (::testing::Test::HasFatalFailure()) return;
    }
    EXPECT_EQ(a.thesaurus.db.headwords.state, HeadwordIndex::State::kExact);
  }
}

TEST(HeadwordIndexAgainstBisection, ReplayMatchesLineByLineReplayWithoutTheIndex) {
  // The whole replay as mendex runs it, the headword index on, against each line replayed on
  // its own with the index off.
  std::mt19937 rng(5);
  const char* codes[] = {"A", "D", "*"};
  for (int round = 0; round < 150; ++round) {
    const std::string prefix = round % 2 ? "wordsmithery" : "w";
    testing::DbFiles f = testing::buildDatabase(randomWords(rng, 10, 14, 4, prefix));
    for (int d = int(rng() % 3); d > 0; --d) {
      char* r = &f.ndx[5 * (rng() % (f.ndx.size() / 5))];
      uint32_t at = uint32_t(rng() % (f.dat.size() + 3));
      r[0] = char(at), r[1] = char(at >> 8), r[2] = 0;
    }
    std::string log;
    for (int line = 0; line < 60; ++line)
      log += testing::numbered(prefix, int(rng() % 16)) + " (" + codes[rng() % 3] + ") " +
             testing::numbered(prefix, int(rng() % 18)) + "\r\n";
    RunState a, b;
    loadBoth(a, b, f);
    a.log.bytes = b.log.bytes = log;
    replayLog(a);
    while (!atEnd(b.log)) replayLine(b, readModLine(b.log));
    ASSERT_EQ(a.thesaurus.db.entries.bytes, b.thesaurus.db.entries.bytes) << "round " << round;
    ASSERT_EQ(a.thesaurus.db.index.bytes, b.thesaurus.db.index.bytes) << "round " << round;
    ASSERT_EQ(a.thesaurus.db.sort.bytes, b.thesaurus.db.sort.bytes) << "round " << round;
    ASSERT_EQ(a.tally.applied, b.tally.applied) << "round " << round;
    ASSERT_EQ(a.tally.noEffect, b.tally.noEffect) << "round " << round;
  }
}

TEST(ReadsByTheRules, SynonymLoadLeavesTheSharedBufferAsItsReadsInTurn) {
  // The buffer after a load must be what reading each reference's record in turn leaves, a
  // short read keeping the bytes before it. Short index files make the last reads partial.
  std::mt19937 rng(7);
  int partial = 0;
  for (int round = 0; round < 300; ++round) {
    testing::DbFiles f = testing::buildDatabase(randomWords(rng, 8, 10, 4));
    if (rng() % 2) f.ndx.resize(f.ndx.size() - 1 - rng() % 8);
    if (rng() % 3 == 0) f.dat[rng() % f.dat.size()] = char(rng() % 12);
    DbState state;
    testing::loadImages(state, f);
    lookupHeadword(state, testing::numbered("w", int(rng() % 10)));
    std::string expected = testing::bufferOf(state.db);
    const std::string_view entry = state.current.bytes.view();
    for (size_t o = state.current.headwordLength; o + 2 <= state.current.entryLength; o += 2) {
      const int r = int16_t(uint8_t(entry[o]) | uint8_t(entry[o + 1]) << 8) - 1;
      if (r <= 0) continue;
      const size_t at = size_t(r - 1) * 5;
      for (size_t i = 0; i < 5 && at + i < f.ndx.size(); ++i) expected[i] = f.ndx[at + i];
    }
    loadSynonyms(state);
    ASSERT_EQ(toHex(testing::bufferOf(state.db)), toHex(expected))
        << "round " << round;
    partial += f.ndx.size() % 5 != 0;
  }
  EXPECT_GT(partial, 50);
}

TEST(ReadsByTheRules, ProbesInPlaceAgreeWithProbesByTheRules) {
  // A bisection probe is made in place when its slot, record and 255 bytes of its headword are
  // held, and by the rules otherwise. An entry file under 255 bytes sends every probe by the
  // rules; the same file followed by 300 spaces reads the same bytes everywhere (a read past the
  // end finds spaces), and sends most probes in place. Both must come to the same lookup, on
  // damaged slots, records and texts.
  std::mt19937 rng(11);
  for (int round = 0; round < 400; ++round) {
    testing::DbFiles f = testing::buildDatabase(randomWords(rng, 1 + int(rng() % 12), 16, 3));
    if (f.dat.size() >= 255) continue;
    for (std::string* file : {&f.dat, &f.ndx, &f.srt})
      for (int k = int(rng() % 3); k > 0 && !file->empty(); --k)
        (*file)[rng() % file->size()] = char(rng() % 4 == 0 ? 0 : rng());
    if (rng() % 4 == 0 && !f.ndx.empty()) f.ndx.resize(rng() % f.ndx.size());
    if (rng() % 4 == 0 && !f.srt.empty()) f.srt.resize(rng() % f.srt.size());
    testing::DbFiles padded = f;
    padded.dat += std::string(300, ' ');
    DbState byRules, inPlace;
    testing::loadImages(byRules, f);
    testing::loadImages(inPlace, padded);
    byRules.db.headwords.allowed = inPlace.db.headwords.allowed = false;
    for (int q = 0; q < 12; ++q) {
      const std::string w = testing::numbered("w", int(rng() % 18));
      lookupHeadword(byRules, w);
      lookupHeadword(inPlace, w);
      const std::string where = "round " + std::to_string(round) + " " + w;
      ASSERT_EQ(byRules.lookup.found, inPlace.lookup.found) << where;
      ASSERT_EQ(byRules.lookup.lastProbe, inPlace.lookup.lastProbe) << where;
      ASSERT_EQ(byRules.lookup.recordNumber, inPlace.lookup.recordNumber) << where;
      ASSERT_EQ(byRules.current.bytes, inPlace.current.bytes) << where;
      ASSERT_EQ(toHex(testing::bufferOf(byRules.db)),
                toHex(testing::bufferOf(inPlace.db)))
          << where;
    }
  }
}

TEST(ArbitraryBytes, RecordsPointingFarAway) {
  // brisk's index record puts it at position 16,777,215 with entry length 255: every read finds
  // spaces, whose references (0x2020) point at records that do not exist; a deletion then
  // rewrites those slots in place, far past the end of the entry file.
  testing::DbFiles f = testing::buildDatabase({{"brisk", {}}});
  f.ndx = testing::hex("FF FF FF 05 FF");
  Replayed r = replayInMemory(f, "brisk (D) x\r\nbrisk (A) x\r\n");
  EXPECT_EQ(r.tally.lines, 2);
}

TEST(ArbitraryBytes, HugeLogWithoutALineEnd) {
  std::string log = "a*" + std::string(20 << 20, 'z');
  Replayed r = replayInMemory(testing::buildDatabase({{"ale", {}}}), log);
  EXPECT_EQ(r.tally.lines, 1);
  EXPECT_EQ(r.tally.refused, 1);  // a 20 MiB headword does not fit an entry
}

}  // namespace
}  // namespace mendex
