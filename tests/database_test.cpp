#include "database/database.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <set>

#include "db_fixture.h"

namespace mendex {
namespace {

using testing::buildDatabase;
using testing::hex;
using testing::toHex;
using testing::loadImages;

// cat = 1, ale = 2, bee = 3; cat lists ale.
testing::DbFiles threeWords() { return buildDatabase({{"cat", {"ale"}}, {"ale", {}}, {"bee", {}}}); }

TEST(Fixture, WritesTheFormatByHand) {
  testing::DbFiles f = threeWords();
  EXPECT_EQ(f.dat, "cat" + hex("03 00") + "alebee");
  EXPECT_EQ(f.ndx, hex("01 00 00 03 05  06 00 00 03 03  09 00 00 03 03"));
  EXPECT_EQ(f.srt, hex("02 00 03 00 01 00"));
}

TEST(CompareText, UnsignedBytesThenShorterFirst) {
  EXPECT_LT(compareText("ale", "bee"), 0);
  EXPECT_LT(compareText("be", "bee"), 0);
  EXPECT_EQ(compareText("bee", "bee"), 0);
  EXPECT_GT(compareText("bee", "Bee"), 0);
  EXPECT_GT(compareText("\xe9", "z"), 0);  // 0xE9 > 'z' as unsigned
  EXPECT_LT(compareText("", "a"), 0);
}

struct LookupCase {
  std::string word;
  bool found;
  int lastProbe;
};

TEST(LookupHeadword, BisectsToTheInsertionPoint) {
  const std::vector<LookupCase> cases = {
      {"bee", true, 2}, {"ale", true, 1},      {"cat", true, 3},  {"bat", false, 1},
      {"aardvark", false, 0}, {"dog", false, 3}, {"Bee", false, 0}, {"bee ", false, 2},
  };
  for (const LookupCase& c : cases) {
    DbState state;
    loadImages(state, threeWords());
    lookupHeadword(state, c.word);
    EXPECT_EQ(state.lookup.found, c.found) << c.word;
    EXPECT_EQ(state.lookup.lastProbe, c.lastProbe) << c.word;
  }
}

TEST(LookupHeadword, LoadsTheEntryAndSlotZero) {
  DbState state;
  loadImages(state, threeWords());
  lookupHeadword(state, "cat");
  EXPECT_EQ(state.lookup.recordNumber, 1);
  EXPECT_EQ(state.current.position, 1u);
  EXPECT_EQ(state.current.headwordLength, 3);
  EXPECT_EQ(state.current.entryLength, 5);
  EXPECT_EQ(state.current.bytes, "cat" + hex("03 00"));
  EXPECT_EQ(synonymText(state, 0), "cat");
  EXPECT_EQ(state.synonyms.slots[0].recordNumber, 1);
}

TEST(LookupHeadword, FirstProbeOfBeeIsSlotTwo) {
  // Slot 2 must be read first: damage slot 1 and 3 and 'bee' is still found at once.
  DbState state;
  testing::DbFiles f = threeWords();
  f.srt = hex("7F 00 03 00 7F 00");
  loadImages(state, f);
  lookupHeadword(state, "bee");
  EXPECT_TRUE(state.lookup.found);
  EXPECT_EQ(state.lookup.lastProbe, 2);
}

TEST(LookupHeadword, EmptySortFileIsNotFoundAtSlotZero) {
  DbState state;
  loadImages(state, {});
  lookupHeadword(state, "ale");
  EXPECT_FALSE(state.lookup.found);
  EXPECT_EQ(state.lookup.lastProbe, 0);
  EXPECT_EQ(state.lookup.recordNumber, 0);
  EXPECT_EQ(state.current.bytes, "");
}

TEST(LookupHeadword, LongHeadwordFoundWholeAndHeldWhole) {
  const std::string longWord(30, 'q');
  DbState state;
  loadImages(state, buildDatabase({{"ale", {}}, {longWord, {}}}));
  lookupHeadword(state, longWord);
  EXPECT_TRUE(state.lookup.found);
  EXPECT_EQ(synonymText(state, 0), longWord);
  lookupHeadword(state, std::string(27, 'q'));
  EXPECT_FALSE(state.lookup.found);
}

TEST(LookupHeadword, EntryRunningPastTheFileEndIsSpaceFilled) {
  DbState state;
  testing::DbFiles f = buildDatabase({{"ale", {}}});
  f.ndx = hex("01 00 00 03 07");  // entry length 7, file holds 3 bytes
  loadImages(state, f);
  lookupHeadword(state, "ale");
  EXPECT_EQ(state.current.bytes, "ale    ");
}

TEST(LookupHeadword, PositionBytesDesignateOffsetMinusOne) {
  // 10 00 00 = position 16 = offset 15.
  DbState state;
  testing::DbFiles f;
  f.dat = std::string(15, '#') + "brisk";
  f.ndx = hex("10 00 00 05 05");
  f.srt = hex("01 00");
  loadImages(state, f);
  lookupHeadword(state, "brisk");
  EXPECT_TRUE(state.lookup.found);
  EXPECT_EQ(state.current.position, 16u);
}

TEST(LookupHeadword, ShortIndexReadKeepsTheSharedBufferBytes) {
  // Record 2 has only its 3 position bytes; its lengths are those of the record read before.
  DbState state;
  testing::DbFiles f;
  f.dat = "alebee";
  f.ndx = hex("01 00 00 03 03  04 00 00");
  f.srt = hex("01 00 02 00");
  loadImages(state, f);
  lookupHeadword(state, "bee");  // probes slot 1 (ale), then slot 2
  EXPECT_TRUE(state.lookup.found);
  EXPECT_EQ(state.current.position, 4u);
  EXPECT_EQ(state.current.entryLength, 3);
}

TEST(LookupHeadword, FindsEveryWordAndTheInsertionPointOfOthers) {
  // Words sharing prefixes around 8 bytes, bytes above 0x7F, and words at the very end of the
  // entry file (fewer than 8 bytes readable there).
  std::mt19937 rng(7);
  const std::string alphabet = std::string("ab") + '\xff' + '\x80';
  for (int round = 0; round < 40; ++round) {
    std::set<std::string> set;
    while (set.size() < 1 + rng() % 60) {
      std::string w = std::string(rng() % 10, 'a');
      for (int k = int(rng() % 5); k > 0; --k) w += alphabet[rng() % alphabet.size()];
      set.insert(w);
    }
    std::vector<testing::Word> words;
    for (const std::string& w : set) words.push_back({w, {}});
    std::shuffle(words.begin(), words.end(), rng);
    DbState state;
    loadImages(state, buildDatabase(words));
    std::vector<std::string> sorted;
    for (const std::string& w : set) sorted.push_back(w);
    std::sort(sorted.begin(), sorted.end(),
              [](const std::string& a, const std::string& b) { return compareText(a, b) < 0; });
    for (int q = 0; q < 80; ++q) {
      std::string w = q % 2 ? sorted[rng() % sorted.size()] : std::string(rng() % 11, 'a');
      if (q % 4 == 2) w += alphabet[rng() % alphabet.size()];
      lookupHeadword(state, w);
      int less = int(std::count_if(sorted.begin(), sorted.end(),
                                   [&](const std::string& x) { return compareText(x, w) < 0; }));
      bool present = set.count(w) > 0;
      ASSERT_EQ(state.lookup.found, present) << testing::toHex(w);
      if (present)
        EXPECT_EQ(state.current.bytes, w);
      else
        EXPECT_EQ(state.lookup.lastProbe, less) << testing::toHex(w);
    }
  }
}

TEST(LoadSynonyms, TakesUsedReferencesInOrder) {
  // Entry 'brisk' with slot values 5, 0, 3: records 4 and 2.
  DbState state;
  testing::DbFiles f = buildDatabase({{"brisk", {}}, {"quick", {}}, {"ale", {}}, {"lively", {}}});
  f.dat += "brisk" + hex("05 00 00 00 03 00");
  f.ndx.replace(0, 5, hex("14 00 00 05 0B"));  // brisk's copy at position 20
  loadImages(state, f);
  lookupHeadword(state, "brisk");
  ASSERT_TRUE(state.lookup.found);
  loadSynonyms(state);
  ASSERT_EQ(state.synonyms.count, 2);
  EXPECT_EQ(state.synonyms.slots[1].recordNumber, 4);
  EXPECT_EQ(synonymText(state, 1), "lively");
  EXPECT_EQ(state.synonyms.slots[2].recordNumber, 2);
  EXPECT_EQ(synonymText(state, 2), "quick");
}

TEST(LoadSynonyms, EmptyReferencePartGivesNone) {
  DbState state;
  loadImages(state, threeWords());
  lookupHeadword(state, "bee");
  loadSynonyms(state);
  EXPECT_EQ(state.synonyms.count, 0);
}

TEST(LoadSynonyms, LongSynonymHeldWholeAndTrimmed) {
  const std::string longWord = std::string(28, 'x') + "  ";
  DbState state;
  loadImages(state, buildDatabase({{"ale", {longWord}}, {longWord, {}}}));
  lookupHeadword(state, "ale");
  loadSynonyms(state);
  ASSERT_EQ(state.synonyms.count, 1);
  EXPECT_EQ(synonymText(state, 1), longWord);
  EXPECT_EQ(trimmedText(synonymText(state, 1)), std::string(28, 'x'));
  EXPECT_EQ(trimmedText(std::string("ab \0 \0", 6)), "ab");
}

TEST(LoadSynonyms, MoreThanFortyReferencesAllLoaded) {
  std::vector<testing::Word> words = {{"hub", {}}};
  for (int i = 0; i < 60; ++i) {
    std::string w = testing::numbered("w", 100 + i);
    words[0].synonyms.push_back(w);
    words.push_back({w, {}});
  }
  DbState state;
  loadImages(state, buildDatabase(words));
  lookupHeadword(state, "hub");
  loadSynonyms(state);
  ASSERT_EQ(state.synonyms.count, 60);
  EXPECT_EQ(synonymText(state, 60), "w159");
}

TEST(LoadSynonyms, OddLastByteIsNoReference) {
  // Entry 'ale' 03 00 04: one reference (record 2) and a stray byte.
  DbState state;
  testing::DbFiles f;
  f.dat = "ale" + hex("03 00 04") + "bee";
  f.ndx = hex("01 00 00 03 06  07 00 00 03 03");
  f.srt = hex("01 00 02 00");
  loadImages(state, f);
  lookupHeadword(state, "ale");
  loadSynonyms(state);
  ASSERT_EQ(state.synonyms.count, 1);
  EXPECT_EQ(synonymText(state, 1), "bee");
}

TEST(FileImage, CountsWritesThatReachWatchedBytes) {
  // Watched: [60, 200), spanning bitmap words, and the single byte 300; the image holds 400
  // zero bytes, and each write puts 'x' bytes, so it always changes the image.
  struct Case {
    int64_t offset;
    size_t n;
    bool counted;
  };
  const std::vector<Case> cases = {
      {0, 60, false},  {59, 2, true},   {128, 1, true},  {199, 1, true},  {200, 64, false},
      {201, 99, false}, {300, 1, true}, {299, 1, false}, {301, 99, false}, {0, 400, true},
      {400, 8, false},  // appended
  };
  for (const Case& c : cases) {
    FileImage image;
    image.bytes.assign(400, 0);
    watchBytes(image, 60, 140);
    watchBytes(image, 300, 1);
    const std::string x(c.n, 'x');
    writeAt(image, c.offset, x.data(), x.size());
    EXPECT_EQ(image.watchedWrites, c.counted ? 1u : 0u) << c.offset << "+" << c.n;
  }
  // Extending a short image zero-fills the gap, and a watched byte there counts.
  FileImage image;
  image.bytes.assign(10, 0);
  watchBytes(image, 20, 3);
  writeAt(image, 15, "x", 1);
  EXPECT_EQ(image.watchedWrites, 0u);
  writeAt(image, 40, "x", 1);
  EXPECT_EQ(image.watchedWrites, 1u);
  writeAt(image, 21, "y", 1);  // inside the image now
  EXPECT_EQ(image.watchedWrites, 2u);
  writeAt(image, 30, "y", 1);
  EXPECT_EQ(image.watchedWrites, 2u);

  // A watched run that the image grows over in two steps.
  FileImage grown;
  grown.bytes.assign(10, 0);
  watchBytes(grown, 20, 10);
  writeAt(grown, 24, "x", 1);  // the gap covers 20-23
  EXPECT_EQ(grown.watchedWrites, 1u);
  writeAt(grown, 22, "y", 1);
  EXPECT_EQ(grown.watchedWrites, 2u);
  writeAt(grown, 28, "x", 1);  // 25-28, still watched past the old end
  EXPECT_EQ(grown.watchedWrites, 3u);
  writeAt(grown, 35, "x", 1);  // 29 is watched
  EXPECT_EQ(grown.watchedWrites, 4u);
  writeAt(grown, 40, "x", 1);
  EXPECT_EQ(grown.watchedWrites, 4u);
}

struct StampCase {
  const char* what;
  std::function<void(testing::DbFiles&)> damage;  // applied to the files before loading
  std::function<void(Database&)> write;
  bool changes;
};

TEST(HeadwordStamp, ChangesWhenAWriteMayChangeWhatALookupCompares) {
  // threeWords: entry file "cat" 03 00 "ale" "bee" (offsets 0-4, 5-7, 8-10); records 1 cat at
  // position 1, 2 ale at 6, 3 bee at 9.
  auto entry = [](int64_t offset, const std::string& bytes) {
    return [=](Database& db) { writeAt(db.entries, offset, bytes.data(), bytes.size()); };
  };
  auto beePastTheEnd = [](testing::DbFiles& f) { f.ndx.replace(10, 3, hex("14 00 00")); };
  auto none = [](testing::DbFiles&) {};
  const std::vector<StampCase> cases = {
      {"a reference slot of cat", none, entry(3, hex("00 00")), false},
      {"a byte of ale", none, entry(6, "x"), true},
      {"bee's own bytes again", none, entry(8, "bee"), false},
      {"an append", none, entry(11, "dog"), false},
      {"ale repointed to a copy of itself", none,
       [](Database& db) {
         writeAt(db.entries, 11, "ale", 3);
         writeIndexRecord(db, 2, 12, 3, 3);
       },
       false},
      {"ale's entry length alone", none, [](Database& db) { writeIndexRecord(db, 2, 6, 3, 5); },
       false},
      {"ale repointed to bee's text", none,
       [](Database& db) { writeIndexRecord(db, 2, 9, 3, 3); }, true},
      {"ale's headword length", none, [](Database& db) { writeIndexRecord(db, 2, 6, 2, 3); },
       true},
      {"a sort slot", none, [](Database& db) { writeAt(db.sort, 0, hex("01 00").data(), 2); },
       true},
      // bee at offset 19, past the end: it reads as spaces until a write reaches it.
      {"an append that stops short of bee", beePastTheEnd, entry(11, "12345678"), false},
      {"an append over bee", beePastTheEnd, entry(18, "xx"), true},
      {"a write past bee, zero-filling it", beePastTheEnd, entry(30, "x"), true},
      {"the entry file replaced", none,
       [](Database& db) { replaceImage(db.entries, std::vector<uint8_t>(11, 'q')); }, true},
      {"new content for the entry file", none,
       [](Database& db) {
         db.entries.bytes.assign(11, 'q');
         markClean(db.entries);
       },
       true},
  };
  for (const StampCase& c : cases) {
    DbState state;
    testing::DbFiles f = threeWords();
    c.damage(f);
    loadImages(state, f);
    const uint64_t before = headwordStamp(state.db);
    c.write(state.db);
    EXPECT_EQ(headwordStamp(state.db) != before, c.changes) << c.what;
  }
}

TEST(HeadwordStamp, WatchFollowsIndexWrites) {
  // Index file cut inside record 3 (bee): no lookup can read it whole. Writing record 5 fills
  // the gap with zeros, which makes record 3 whole (entry length 0), and then bee's bytes count;
  // so do the bytes of record 5's own headword.
  DbState state;
  testing::DbFiles f = threeWords();
  f.ndx.resize(14);
  loadImages(state, f);
  Database& db = state.db;
  headwordStamp(db);  // the watch is set up before the writes
  writeAt(db.entries, 11, "dog", 3);
  writeIndexRecord(db, 5, 12, 3, 3);
  ASSERT_EQ(toHex(std::string(db.index.bytes.begin() + 10, db.index.bytes.end())),
            "09 00 00 03 00 00 00 00 00 00 0C 00 00 03 03");
  ASSERT_TRUE(headwordWatchComplete(db));
  uint64_t stamp = headwordStamp(db);
  writeAt(db.entries, 9, "x", 1);  // bee -> bxe
  EXPECT_NE(headwordStamp(db), stamp);
  stamp = headwordStamp(db);
  writeAt(db.entries, 12, "i", 1);  // dog -> dig
  EXPECT_NE(headwordStamp(db), stamp);
}

TEST(Epoch, MovesOnWithTheStampOrCountAndStartsAgainAfterTheLimit) {
  Epoch epoch;
  bool restarted = true;
  EXPECT_EQ(advanceEpoch(epoch, 7, 3, 3, restarted), 1u);
  EXPECT_FALSE(restarted);
  EXPECT_EQ(advanceEpoch(epoch, 7, 3, 3, restarted), 1u);  // nothing changed
  EXPECT_EQ(advanceEpoch(epoch, 8, 3, 3, restarted), 2u);  // the stamp
  EXPECT_EQ(advanceEpoch(epoch, 8, 4, 3, restarted), 3u);  // the count
  EXPECT_FALSE(restarted);
  EXPECT_EQ(advanceEpoch(epoch, 9, 4, 3, restarted), 1u);  // past the limit
  EXPECT_TRUE(restarted);
  EXPECT_EQ(advanceEpoch(epoch, 9, 4, 3, restarted), 1u);
  EXPECT_FALSE(restarted);
}

TEST(LookupHeadword, MemoAnswersARepeatedLookupAsTheBisectionWould) {
  DbState state;
  loadImages(state, threeWords());
  for (const char* word : {"bee", "bat", "bee", "bat"}) {
    lookupHeadword(state, word);
    DbState fresh = state;
    sizeLookupMemo(fresh.memo, 0);
    lookupHeadword(fresh, word);
    EXPECT_EQ(state.lookup.found, fresh.lookup.found) << word;
    EXPECT_EQ(state.lookup.lastProbe, fresh.lookup.lastProbe) << word;
    EXPECT_EQ(state.lookup.recordNumber, fresh.lookup.recordNumber) << word;
    EXPECT_EQ(state.current.bytes, fresh.current.bytes) << word;
  }
  EXPECT_EQ(state.memo.hits, 2u);
  state.db.headwordCount = 1;  // only ale
  lookupHeadword(state, "bee");
  EXPECT_FALSE(state.lookup.found);
  EXPECT_EQ(state.lookup.lastProbe, 1);
  // An empty sort file: what a lookup ends on is what the last one left, never remembered.
  loadImages(state, testing::DbFiles{"ale", hex("01 00 00 03 03"), ""});
  lookupHeadword(state, "x");
  lookupHeadword(state, "x");
  EXPECT_EQ(state.memo.hits, 2u);
}

}  // namespace
}  // namespace mendex
