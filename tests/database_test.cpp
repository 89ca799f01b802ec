#include "thesaurus/database.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <set>

#include "db_fixture.h"
#include "run/replay_log.h"
#include "thesaurus/lookup.h"
#include "thesaurus/synonyms.h"
#include "update/synonym_delete.h"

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

// The key is the first 8 bytes, zero-padded, read big-endian: every length from 0 to 9, so that
// each way of loading a short text is taken.
TEST(TextPrefixKey, IsTheFirstEightBytesZeroPaddedBigEndian) {
  const struct {
    std::string text;
    uint64_t key;
  } cases[] = {
      {"", 0},
      {"a", 0x6100000000000000u},
      {"ab", 0x6162000000000000u},
      {"abc", 0x6162630000000000u},
      {"abcd", 0x6162636400000000u},
      {"abcde", 0x6162636465000000u},
      {"abcdef", 0x6162636465660000u},
      {"abcdefg", 0x6162636465666700u},
      {"abcdefgh", 0x6162636465666768u},
      {"abcdefghi", 0x6162636465666768u},
      {std::string("\xff\x00\x01", 3), 0xFF00010000000000u},
  };
  for (const auto& c : cases) EXPECT_EQ(textPrefixKey(c.text), c.key) << toHex(c.text);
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
  EXPECT_EQ(state.synonyms.records[0], 1);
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
  // Words sharing prefixes around 8, 12 and 16 bytes, bytes above 0x7F, and words at the very
  // end of the entry file (fewer than 8 bytes readable there).
  std::mt19937 rng(7);
  const std::string alphabet = std::string("ab") + '\xff' + '\x80';
  for (int round = 0; round < 40; ++round) {
    std::set<std::string> set;
    while (set.size() < 1 + rng() % 60) {
      std::string w = std::string(rng() % 15, 'a');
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
      std::string w = q % 2 ? sorted[rng() % sorted.size()] : std::string(rng() % 16, 'a');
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
  EXPECT_EQ(state.synonyms.records[1], 4);
  EXPECT_EQ(synonymText(state, 1), "lively");
  EXPECT_EQ(state.synonyms.records[2], 2);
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

// A deletion moves the slots after it down one, with what was read of them: a slot read
// before keeps its text in its new place, and one not read is read from its record after.
TEST(DeleteSynonym, SlotsReadBeforeMoveDownWithTheirTexts) {
  const testing::DbFiles files = buildDatabase(
      {{"hub", {"ale", "bee", "cat", "dog"}}, {"ale", {}}, {"bee", {}}, {"cat", {}}, {"dog", {}}});
  struct Case {
    std::vector<int> read;  // the slots whose texts are read before
    int deleted;
    std::vector<std::string> after;
  };
  const std::vector<Case> cases = {{{1, 2, 3, 4}, 2, {"ale", "cat", "dog"}},
                                   {{3}, 1, {"bee", "cat", "dog"}},
                                   {{}, 4, {"ale", "bee", "cat"}},
                                   {{4}, 1, {"bee", "cat", "dog"}}};
  for (const Case& c : cases) {
    DbState state;
    loadImages(state, files);
    lookupHeadword(state, "hub");
    loadSynonyms(state);
    ASSERT_EQ(state.synonyms.count, 4);
    const char* const listed[] = {"", "ale", "bee", "cat", "dog"};
    for (int k : c.read) ASSERT_EQ(synonymText(state, k), listed[k]);
    deleteSynonym(state, c.deleted);
    ASSERT_EQ(state.synonyms.count, 3) << c.deleted;
    for (int k = 1; k <= 3; ++k)
      EXPECT_EQ(synonymText(state, k), c.after[size_t(k - 1)]) << c.deleted << " slot " << k;
  }
}

TEST(LoadSynonyms, TakesReferencesAndFillsTheBufferAsTheRuleReads) {
  // Random reference parts (empty slots anywhere, records past the index's end or only partly
  // in it, values below 0) against the rule read slot by slot: the records kept in order, the
  // place of each one's text (entry position and headword length) as the read of its record
  // leaves the shared buffer, and the buffer as the reads of each record, in turn and over what
  // it held, leave it.
  std::mt19937 rng(11);
  const int16_t odd[] = {0, 1, -1, INT16_MIN, INT16_MAX, 2};
  for (int round = 0; round < 3000; ++round) {
    DbState state;
    const int records = int(rng() % 40);
    const size_t cut = records != 0 && rng() % 3 == 0 ? rng() % 5 : 0;  // a last record cut short
    std::string index(size_t(records) * kIndexRecordSize - cut, '\0');
    for (char& c : index) c = char(rng());
    state.db.index.bytes.assign(index.begin(), index.end());
    std::memcpy(sharedBuffer(state.db), "\x11\x22\x33\x44\x55", kIndexRecordSize);
    CurrentEntry& current = state.current;
    current.headwordLength = uint8_t(rng() % 12);
    current.entryLength = uint8_t(current.headwordLength + rng() % (256 - current.headwordLength));
    current.bytes.size = current.entryLength;
    for (char& c : current.bytes.bytes) c = char(rng());  // what earlier entries left
    // In one round of three, the slots from some point on are empty, as deletions leave them.
    const int emptyFrom = rng() % 3 == 0 ? int(rng() % 256) : 256;
    for (int o = 0; o < current.entryLength; o += 2) {
      const int kind = int(rng() % 10);
      int16_t v = kind < 6 ? int16_t(2 + rng() % (records + 3)) : odd[rng() % 6];
      if (o >= emptyFrom) v = 0;
      current.bytes.bytes[o] = char(v & 0xFF);
      current.bytes.bytes[o + 1] = char(uint16_t(v) >> 8);
    }
    std::vector<int16_t> want;
    std::vector<std::pair<uint32_t, int>> places;
    std::string buffer = "\x11\x22\x33\x44\x55";
    for (int o = current.headwordLength; o + 2 <= current.entryLength; o += 2) {
      const int r = int(int16_t(uint8_t(current.bytes.bytes[o]) |
                                uint8_t(current.bytes.bytes[o + 1]) << 8)) - 1;
      if (r <= 0) continue;
      want.push_back(int16_t(r));
      for (int b = 0; b < kIndexRecordSize; ++b)
        if (size_t((r - 1) * kIndexRecordSize + b) < index.size())
          buffer[size_t(b)] = index[size_t((r - 1) * kIndexRecordSize + b)];
      const auto byte = [&](int b) { return uint32_t(uint8_t(buffer[size_t(b)])); };
      places.push_back({byte(0) | byte(1) << 8 | byte(2) << 16, int(byte(3))});
    }
    loadSynonyms(state);
    ASSERT_EQ(state.synonyms.count, int(want.size())) << round;
    for (size_t k = 0; k < want.size(); ++k) {
      ASSERT_EQ(state.synonyms.records[k + 1], want[k]) << round << " slot " << k + 1;
      ASSERT_EQ(state.synonyms.positions[k + 1], places[k].first) << round << " slot " << k + 1;
      ASSERT_EQ(state.synonyms.lengths[k + 1], places[k].second) << round << " slot " << k + 1;
    }
    ASSERT_EQ(toHex(testing::bufferOf(state.db)), toHex(buffer)) << round;
  }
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

// The files in state's images, with the headword index built at the first lookup.
void loadIndexed(DbState& state, const testing::DbFiles& files) {
  loadImages(state, files);
  state.db.headwords.buildAfter = 0;
}

// A lookup of word with the headword index (built at the first lookup) and one without, from the
// same state.
void expectIndexAgrees(DbState& withIndex, const std::string& word, const std::string& where) {
  DbState plain = withIndex;
  plain.db.headwords.allowed = false;
  plain.db.headwords.state = HeadwordIndex::State::kUnbuilt;
  withIndex.db.headwords.buildAfter = 0;
  lookupHeadword(withIndex, word);
  lookupHeadword(plain, word);
  EXPECT_EQ(withIndex.lookup.found, plain.lookup.found) << where << " " << toHex(word);
  EXPECT_EQ(withIndex.lookup.lastProbe, plain.lookup.lastProbe) << where << " " << toHex(word);
  EXPECT_EQ(withIndex.lookup.recordNumber, plain.lookup.recordNumber) << where << " " << toHex(word);
  EXPECT_EQ(withIndex.current.bytes, plain.current.bytes) << where << " " << toHex(word);
  EXPECT_EQ(toHex(testing::bufferOf(withIndex.db)),
            toHex(testing::bufferOf(plain.db)))
      << where << " " << toHex(word);
}

TEST(HeadwordIndex, GivesTheBisectionsOutcomeForEveryWord) {
  // Headwords that share long prefixes, an empty one, and bytes above 0x7F; records in another
  // order than the sort slots.
  const std::vector<std::string> headwords = {"catalogue2", "ale",      "",     "catalogue1",
                                              "catalog",    "bee",      "cat",  "zz\xff",
                                              "catalogue1\x01", "catalogue10"};
  std::vector<testing::Word> words;
  for (const std::string& h : headwords) words.push_back({h, {}});
  for (int n : {0, 1, 2, 5, int(words.size())}) {
    DbState state;
    loadIndexed(state, buildDatabase({words.begin(), words.begin() + n}));
    state.lookup.recordNumber = 3;  // as an earlier lookup might have left it
    std::vector<std::string> probes = headwords;
    for (const char* w : {"a", "alf", "catalogue", "catalogue1\0", "catalogue100", "d", "z",
                          "\xff\xff", "catalogu", "zz", "zz\xff\0", "catalogue1000",
                          "catalogue10\xaa"})
      probes.push_back(w);
    for (const std::string& w : probes) expectIndexAgrees(state, w, std::to_string(n) + " words");
    EXPECT_EQ(state.db.headwords.state, HeadwordIndex::State::kExact) << n;
  }
  // By hand, for ale, bee, cat (records 2, 3, 1): before all, between, after all.
  DbState state;
  loadIndexed(state, threeWords());
  lookupHeadword(state, "aardvark");
  EXPECT_EQ(state.db.headwords.state, HeadwordIndex::State::kExact);
  EXPECT_FALSE(state.lookup.found);
  EXPECT_EQ(state.lookup.lastProbe, 0);
  EXPECT_EQ(state.lookup.recordNumber, 2);  // slot 1, the last slot a probe read
  lookupHeadword(state, "bat");
  EXPECT_EQ(state.lookup.lastProbe, 1);
  EXPECT_EQ(state.lookup.recordNumber, 2);
  lookupHeadword(state, "dog");
  EXPECT_EQ(state.lookup.lastProbe, 3);
  EXPECT_EQ(state.lookup.recordNumber, 1);
  lookupHeadword(state, "bee");
  EXPECT_TRUE(state.lookup.found);
  EXPECT_EQ(state.lookup.lastProbe, 2);
  EXPECT_EQ(state.lookup.recordNumber, 3);
}

TEST(HeadwordIndex, HoldsAnEmptyHeadwordOfAnEmptyEntryFile) {
  // One record, the empty headword at position 1 of an entry file that holds no byte.
  testing::DbFiles f;
  f.ndx = hex("01 00 00 00 00");
  f.srt = hex("01 00");
  DbState state;
  loadIndexed(state, f);
  for (const char* w : {"", "a", "\x01"}) expectIndexAgrees(state, w, "empty entry file");
  EXPECT_EQ(state.db.headwords.state, HeadwordIndex::State::kExact);
}

TEST(HeadwordIndex, IsBuiltAtTheFirstLookupOfARunLongEnoughAndNeverInAShorterOne) {
  // 100 headwords: the index pays from 50 lookups on.
  std::vector<testing::Word> words;
  for (int i = 0; i < 100; ++i) words.push_back({testing::numbered("w", i), {}});
  const testing::DbFiles files = buildDatabase(words);
  for (const auto& [expected, built] : {std::pair{int64_t(49), false}, {int64_t(50), true}}) {
    DbState state;
    loadImages(state, files);
    expectLookups(state.db, expected);
    lookupHeadword(state, "w1");
    EXPECT_EQ(state.db.headwords.state == HeadwordIndex::State::kExact, built) << expected;
    for (int i = 0; i < 1000; ++i) lookupHeadword(state, testing::numbered("w", i % 100));
    EXPECT_EQ(state.db.headwords.state == HeadwordIndex::State::kExact, built) << expected;
  }
}

TEST(HeadwordIndex, PlacesMissingWordsAmongManyHeadwords) {
  // Enough headwords for the index to keep some of them in sort order, most sharing their first
  // 8 bytes; missing words next to every one, before and after runs of insertions among them.
  std::vector<testing::Word> words;
  auto word = [](int i) { return testing::numbered(i % 6 ? "catalogue" : "cat", i); };
  for (int i = 0; i < 1200; i += 2) words.push_back({word(i), {}});
  RunState run;
  run.console.out.fd = -1;
  loadIndexed(run.thesaurus, buildDatabase(words));
  for (int round = 0; round < 3; ++round) {
    for (int i = round; i < 1200; i += 3) {
      const std::string w = word(i);
      for (const std::string& probe :
           {w, w + "\x01", w.substr(0, w.size() - 1), std::string("catalogue")})
        expectIndexAgrees(run.thesaurus, probe, "round " + std::to_string(round));
    }
    for (int i = 1 + round * 2; i < 1200; i += 50)
      replayLine(run, testing::numbered(i % 3 ? "catalogue" : "cat", i) + " (*)");
  }
  EXPECT_EQ(run.thesaurus.db.headwords.state, HeadwordIndex::State::kExact);
  EXPECT_EQ(run.thesaurus.db.headwordCount, 600 + 3 * 24);
}

TEST(HeadwordIndex, IsNotUsedWhereTheBisectionCouldDifferFromASortedSearch) {
  struct Case {
    const char* what;
    std::function<void(testing::DbFiles&)> damage;
    bool exact;
  };
  const std::vector<Case> cases = {
      {"a sound database", [](testing::DbFiles&) {}, true},
      {"headwords out of order", [](testing::DbFiles& f) { std::swap(f.srt[0], f.srt[2]); }, false},
      {"a record in two slots", [](testing::DbFiles& f) { f.srt[2] = f.srt[0]; }, false},
      {"a slot naming no record", [](testing::DbFiles& f) { f.srt[4] = 9; }, false},
      {"a record past the index file", [](testing::DbFiles& f) { f.ndx.resize(12); }, false},
      {"a headword past the entry file", [](testing::DbFiles& f) { f.ndx[5] = 20; }, false},
      {"an entry at position 0", [](testing::DbFiles& f) { f.ndx[0] = 0; }, false},
      {"an odd last byte of the sort file", [](testing::DbFiles& f) { f.srt += 'x'; }, true},
      {"spare index records", [](testing::DbFiles& f) { f.ndx += f.ndx; }, true},
  };
  for (const Case& c : cases) {
    testing::DbFiles f = threeWords();
    c.damage(f);
    DbState state;
    loadIndexed(state, f);
    for (const char* w : {"ale", "bee", "cat", "aa", "bz", "zz"})
      expectIndexAgrees(state, w, c.what);
    EXPECT_EQ(state.db.headwords.state == HeadwordIndex::State::kExact, c.exact) << c.what;
  }
  // More headwords than a bisection's probes are sure to reach.
  std::vector<testing::Word> many;
  for (int i = 0; i < kMaxHeadwords + 1; ++i) many.push_back({testing::numbered("w", 100000 + i), {}});
  DbState state;
  loadIndexed(state, buildDatabase(many));
  expectIndexAgrees(state, "w100007", "16384 words");
  EXPECT_EQ(state.db.headwords.state, HeadwordIndex::State::kDropped);
}

TEST(HeadwordIndex, FollowsTheUpdatesAndLetsGoWhenAWriteReachesAHeadword) {
  // New headwords and copies keep it exact.
  DbState state;
  loadIndexed(state, threeWords());
  lookupHeadword(state, "ale");
  ASSERT_EQ(state.db.headwords.state, HeadwordIndex::State::kExact);
  RunState run;
  run.console.out.fd = -1;
  run.thesaurus = state;
  for (const char* line : {"ale (A) aardvark", "cat (A) dog", "bee (A) cat", "aardvark (D) ale",
                           "eel (*)", "ale (A) eel"}) {
    replayLine(run, line);
    EXPECT_EQ(run.thesaurus.db.headwords.state, HeadwordIndex::State::kExact) << line;
    for (const char* w : {"aardvark", "ale", "bee", "cat", "dog", "eel", "a", "ccc", "zzz"})
      expectIndexAgrees(run.thesaurus, w, line);
  }
  // bee's headword is the second reference slot of ale's entry: deleting ale's synonym there
  // rewrites bee's text, and the index lets go rather than hold a text that changed.
  // ale 03 00 62 65 | be | cat: ale lists be (record 2) and record 0x6562 - 1, which is none.
  testing::DbFiles f{"ale" + hex("03 00") + "be" + "cat",
                     hex("01 00 00 03 07  06 00 00 02 02  08 00 00 03 03"), hex("01 00 02 00 03 00")};
  RunState damaged;
  damaged.console.out.fd = -1;
  loadIndexed(damaged.thesaurus, f);
  lookupHeadword(damaged.thesaurus, "be");
  ASSERT_TRUE(damaged.thesaurus.lookup.found);
  ASSERT_EQ(damaged.thesaurus.db.headwords.state, HeadwordIndex::State::kExact);
  replayLine(damaged, "ale (D) be");
  EXPECT_EQ(damaged.thesaurus.db.entries.bytes[5], 0);  // "be" is now 00 00
  EXPECT_EQ(damaged.thesaurus.db.headwords.state, HeadwordIndex::State::kDropped);
  expectIndexAgrees(damaged.thesaurus, "be", "after the rewrite");
  lookupHeadword(damaged.thesaurus, "be");
  EXPECT_FALSE(damaged.thesaurus.lookup.found);
}

// An index record rewritten to point at a text of the same length that is not a copy of its
// headword (it differs in its first or its last byte): the index lets go, whether the texts are
// compared 16 bytes at a time or not.
TEST(HeadwordIndex, LetsGoWhenARecordIsRepointedAtAnotherText) {
  for (const auto& [n, first] : std::vector<std::pair<size_t, bool>>{
           {3, false}, {3, true}, {15, false}, {16, false}, {16, true}, {17, false}, {20, true}}) {
    const std::string base(n, 'k');
    const std::string other = first ? "l" + base.substr(1) : base.substr(0, n - 1) + "l";
    for (const bool roomAfter : {false, true}) {  // whether 16 bytes follow each text
      std::vector<testing::Word> words = {{base, {}}, {other, {}}};
      if (roomAfter) words.push_back({std::string(20, 'z'), {}});
      DbState state;
      loadIndexed(state, buildDatabase(words));
      lookupHeadword(state, base);
      ASSERT_EQ(state.db.headwords.state, HeadwordIndex::State::kExact);
      const IndexRecord second = decodeIndexRecord(state.db.index.bytes.data() + kIndexRecordSize);
      writeIndexRecord(state.db, 1, second.position, int32_t(n), second.entryLength);
      const std::string where = std::to_string(n) + (first ? " bytes, first" : " bytes, last") +
                                (roomAfter ? ", room after" : "");
      EXPECT_EQ(state.db.headwords.state, HeadwordIndex::State::kDropped) << where;
      for (const std::string& w : {base, other}) expectIndexAgrees(state, w, where);
    }
  }
}

// The held bytes are bits of 64-byte words: a write is checked against exactly the bytes it
// covers, at each edge of a text and of a word. Entries, at entry-image offsets:
//   57 a's 0..56, reference 57..58; 10 b's 59..68 (across offset 64), reference 69..70;
//   140 c's 71..210 (across 128 and 192), reference 211..212.
TEST(HeadwordIndex, LetsGoExactlyWhenAWriteCoversAHeldByte) {
  const std::string a(57, 'a'), b(10, 'b'), c(140, 'c');
  const testing::DbFiles f = buildDatabase({{a, {b}}, {b, {c}}, {c, {a}}});
  ASSERT_EQ(f.dat.size(), 213u);
  const struct {
    int64_t offset;
    size_t n;
    bool drops;
  } cases[] = {
      {57, 2, false}, {69, 2, false}, {211, 2, false},  // the references alone
      {-3, 3, false},                                   // before the file: nothing is written
      {56, 1, true},  {57, 3, true},  {68, 3, true},    // one byte of a text at either end
      {63, 1, true},  {64, 1, true},  {150, 1, true},   // inside, on each side of a word edge
      {210, 1, true}, {0, 213, true},
  };
  for (const auto& k : cases) {
    DbState state;
    loadIndexed(state, f);
    lookupHeadword(state, b);
    ASSERT_EQ(state.db.headwords.state, HeadwordIndex::State::kExact);
    entryBytesWriting(state.db, k.offset, k.n);
    EXPECT_EQ(state.db.headwords.state == HeadwordIndex::State::kDropped, k.drops)
        << k.offset << " " << k.n;
  }
}

}  // namespace
}  // namespace mendex
