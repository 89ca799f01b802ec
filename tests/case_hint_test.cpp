// The words of a line that the database holds in another case: which headwords are compared,
// how they are folded (through a code page, or UTF-8 letters, or ASCII letters only), which one
// is named when several fold alike, and that a hash shared by texts that fold apart changes
// nothing.
#include "run/case_hint.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db_fixture.h"
#include "update/replay_line.h"

namespace mendex {
namespace {

// The hashes a test keeps: all bits, none (every headword shares one hash, so that every lookup
// folds them all), one bit.
const std::vector<uint32_t> kMasks = {0xFFFFFFFF, 0, 1};

std::vector<testing::Word> headwordsOf(const std::vector<std::string>& texts) {
  std::vector<testing::Word> words;
  for (const std::string& text : texts) words.push_back({text, {}});
  return words;
}

// The hint of the line "word (D) x" whose headword was not found, the database holding upTo
// headwords before it.
std::string missedHeadword(CaseIndex& index, DbState& state, const std::string& codePage,
                           std::string_view word, int32_t upTo) {
  LineReport report;
  report.outcome = Outcome::kNoEffect;
  report.update = LineUpdate::kNone;
  report.headword = word;
  report.action = "D";
  report.target = "x";
  return caseHint(index, codePage, state, report, upTo, WordQuote{});
}

std::string missing(const std::string& word, const std::string& headword) {
  return "'" + word + "' is not a headword; '" + headword + "' is";
}

// Words of Latin Extended-A and of Greek, each in capitals and in lower case.
const std::string kLodz = "\xC5\x81\xC3\xB3\x64\xC5\xBA",
                  kLowerLodz = "\xC5\x82\xC3\xB3\x64\xC5\xBA";
const std::string kAthens = "\xCE\x91\xCE\x98\xCE\x97\xCE\x9D\xCE\x91";
const std::string kLowerAthens = "\xCE\xB1\xCE\xB8\xCE\xB7\xCE\xBD\xCE\xB1";

TEST(CaseHint, NamesTheFirstHeadwordInRecordOrderThatFoldsAsTheWordDoes) {
  struct Case {
    const char* what;
    std::vector<std::string> headwords;  // in record order
    std::string codePage, word, hint;
  };
  std::string upperE, lowerE;  // 127 x U+00C9 then 'A' (255 bytes), and their lower case
  for (int i = 0; i < 127; ++i) upperE += "\xC3\x89", lowerE += "\xC3\xA9";
  upperE += "A";
  lowerE += "a";
  const std::string shownUpperE = upperE.substr(0, 80) + "...";
  const std::string shownLowerE = lowerE.substr(0, 80) + "...";
  const std::vector<Case> cases = {
      {"another case", {"Haus", "Dach"}, "", "haus", missing("haus", "Haus")},
      {"no headword folds alike", {"Haus", "Dach"}, "", "hau", ""},
      {"the word itself, in a later record", {"Haus", "Dach", "haus"}, "", "haus", ""},
      {"the word itself, in the first", {"haus", "Haus"}, "", "haus", ""},
      // 'HAUS' < 'Haus' < 'hAUS' in the sort file; record order decides.
      {"several alike", {"hAUS", "Haus", "HAUS"}, "", "haus", missing("haus", "hAUS")},
      {"several alike, the word in none", {"haus", "Haus"}, "", "HAUS", missing("HAUS", "haus")},
      {"a trailing space is text", {"Haus "}, "", "haus", ""},
      {"a trailing space folded", {"Haus "}, "", "haus ", missing("haus ", "Haus ")},
      {"bit 5 apart but not letters", {"A["}, "", "a{", ""},
      {"digits and signs stay", {"A1-b"}, "", "a1-B", missing("a1-B", "A1-b")},
      // UTF-8 words, no code page: Latin, Greek and Cyrillic letters.
      {"U+00DC", {"T\xC3\x9Cr"}, "", "t\xC3\xBCr", missing("t\xC3\xBCr", "T\xC3\x9Cr")},
      {"U+00D7 is no letter", {"\xC3\x97"}, "", "\xC3\xB7", ""},
      {"U+0141", {kLodz}, "", kLowerLodz, missing(kLowerLodz, kLodz)},
      {"U+0178 to U+00FF", {"\xC5\xB8"}, "", "\xC3\xBF", missing("\xC3\xBF", "\xC5\xB8")},
      {"U+0386 to U+03AC", {"\xCE\x86"}, "", "\xCE\xAC", missing("\xCE\xAC", "\xCE\x86")},
      {"Greek capitals", {kAthens}, "", kLowerAthens, missing(kLowerAthens, kAthens)},
      {"U+0401 to U+0451",
       {"\xD0\x81\xD0\xB6"},
       "",
       "\xD1\x91\xD0\xB6",
       missing("\xD1\x91\xD0\xB6", "\xD0\x81\xD0\xB6")},
      {"an ASCII start, then UTF-8",
       {"ab\xC3\x9C"},
       "",
       "AB\xC3\xBC",
       missing("AB\xC3\xBC", "ab\xC3\x9C")},
      {"255 bytes",
       {upperE},
       "",
       lowerE,
       "'" + shownLowerE + "' is not a headword; '" + shownUpperE + "' is"},
      {"a word longer than any headword", {upperE}, "", lowerE + lowerE, ""},
      // No UTF-8, no code page: ASCII letters only.
      {"ASCII letters of a CP850 word", {"T\x9Ar"}, "", "t\x9Ar", missing("t\x9Ar", "T\x9Ar")},
      {"CP850 letters unknown", {"T\x81r"}, "", "T\x9Ar", ""},
      {"U+00DC then a byte no UTF-8 has", {"\xC3\x9C\xFF"}, "", "\xC3\xBC\xFF", ""},
      // A code page folds each of its bytes, and only those.
      {"CP850 U+00DC", {"T\x81r"}, "CP850", "T\x9Ar", missing("T\x9Ar", "T\x81r")},
      {"CP850 U+00C9", {"\x90t\x82"}, "CP850", "\x82t\x82", missing("\x82t\x82", "\x90t\x82")},
      {"CP850 ASCII", {"Haus"}, "CP850", "HAUS", missing("HAUS", "Haus")},
      {"CP850 folds no UTF-8", {"T\xC3\x9Cr"}, "CP850", "t\xC3\xBCr", ""},
      {"UTF-8 named", {"T\xC3\x9Cr"}, "UTF-8", "t\xC3\xBCr", missing("t\xC3\xBCr", "T\xC3\x9Cr")},
  };
  for (const Case& c : cases) {
    for (uint32_t mask : kMasks) {
      DbState state;
      testing::loadImages(state, testing::buildDatabase(headwordsOf(c.headwords)));
      CaseIndex index;
      index.hashMask = mask;
      const int32_t count = int32_t(c.headwords.size());
      EXPECT_EQ(missedHeadword(index, state, c.codePage, c.word, count), c.hint)
          << c.what << ", hash mask " << mask;
      // Asked again, from the headwords taken in.
      EXPECT_EQ(missedHeadword(index, state, c.codePage, c.word, count), c.hint)
          << c.what << ", hash mask " << mask;
    }
  }
}

TEST(CaseHint, TakesInTheHeadwordsBeforeTheLineAsTheyWereRead) {
  for (uint32_t mask : kMasks) {
    // Records 1..upTo only, and those after them when a later line comes after more.
    DbState state;
    testing::loadImages(state, testing::buildDatabase(headwordsOf({"Haus", "haus", "Dach"})));
    CaseIndex index;
    index.hashMask = mask;
    EXPECT_EQ(missedHeadword(index, state, "", "haus", 0), "");
    EXPECT_EQ(missedHeadword(index, state, "", "haus", 1), missing("haus", "Haus"));
    EXPECT_EQ(missedHeadword(index, state, "", "DACH", 1), "");
    EXPECT_EQ(missedHeadword(index, state, "", "haus", 3), "");
    EXPECT_EQ(missedHeadword(index, state, "", "DACH", 3), missing("DACH", "Dach"));

    // A headword is named as it was read when it was taken in, whatever is written over it.
    DbState written;
    testing::loadImages(written, testing::buildDatabase(headwordsOf({"Haus", "Dach"})));
    CaseIndex taken;
    taken.hashMask = mask;
    EXPECT_EQ(missedHeadword(taken, written, "", "HAUS", 2), missing("HAUS", "Haus"));
    written.db.entries.bytes[0] = 'M';  // 'Maus'
    EXPECT_EQ(missedHeadword(taken, written, "", "HAUS", 2), missing("HAUS", "Haus"));
    EXPECT_EQ(missedHeadword(taken, written, "", "maus", 2), "");

    // A record with no entry position holds no headword; one past the entry file's end reads
    // spaces.
    testing::DbFiles files = testing::buildDatabase(headwordsOf({"Haus", "Dach", "Heim"}));
    files.ndx.replace(0, 3, std::string(3, '\0'));
    files.ndx.replace(5, 3, testing::hex("F0 FF 00"));  // offset 65,519
    DbState damaged;
    testing::loadImages(damaged, files);
    CaseIndex holes;
    holes.hashMask = mask;
    EXPECT_EQ(missedHeadword(holes, damaged, "", "haus", 3), "");
    EXPECT_EQ(missedHeadword(holes, damaged, "", "dach", 3), "");
    EXPECT_EQ(missedHeadword(holes, damaged, "", "HEIM", 3), missing("HEIM", "Heim"));
    EXPECT_EQ(missedHeadword(holes, damaged, "", "    ", 3), "");
  }
}

TEST(CaseHint, FollowsTheReplayLineByLine) {
  struct Line {
    std::string headword, action, target, hint;
  };
  const std::vector<Line> lines = {
      {"Dach", "*", "", ""},  // record 4: taken in when a later line asks
      {"dach", "D", "Haus", missing("dach", "Dach")},
      {"Haus", "D", "schloss", "'schloss' is not a synonym of 'Haus'; 'Schloss' is"},
      {"Haus", "D", "t\xC3\xBCr", "'t\xC3\xBCr' is not a synonym of 'Haus'; 'T\xC3\x9Cr' is"},
      {"Haus", "A", "dach", "'dach' was not a headword; 'Dach' is"},
      {"heim", "*", "", ""},  // a headword in no case before
      {"HEIM", "A", "Haus", missing("HEIM", "heim")},
      {"Haus", "D", "Schloss", ""},
  };
  for (uint32_t mask : kMasks) {
    DbState state;
    testing::loadImages(state, testing::buildDatabase({{"Haus", {"Schloss", "T\xC3\x9Cr"}},
                                                       {"Schloss", {"Haus"}},
                                                       {"T\xC3\x9Cr", {"Haus"}}}));
    CaseIndex index;
    index.hashMask = mask;
    for (const Line& line : lines) {
      const int32_t before = state.db.headwordCount;
      const LineOutcome outcome = replayFields(state, line.headword, line.action, line.target);
      const std::string text =
          line.headword + " (" + line.action + ")" + (line.target.empty() ? "" : " " + line.target);
      const LineReport report = checkLine(outcome, text, 1);
      EXPECT_EQ(caseHint(index, "", state, report, before, WordQuote{}), line.hint)
          << text << ", hash mask " << mask;
    }
  }
}

TEST(CaseHint, FoldsAndHashesAlikeWhatFoldsAlike) {
  struct Case {
    std::string codePage, a, b;
    bool alike;
  };
  const std::vector<Case> cases = {
      {"", "Haus", "hAUS", true},
      {"", "T\xC3\x9Cr", "t\xC3\xBCr", true},
      {"", "A[", "a{", false},
      {"", "T\x9Ar", "T\x81r", false},
      {"CP850", "T\x9Ar", "t\x81r", true},
      {"CP850", "T\xC3\x9Cr", "t\xC3\xBCr", false},
  };
  for (const Case& c : cases) {
    CaseFold fold;
    fold.open(c.codePage);
    char a[kFoldedPerByte * 8], b[kFoldedPerByte * 8];
    EXPECT_EQ(fold.fold(c.a, a) == fold.fold(c.b, b), c.alike) << c.a << " " << c.b;
    EXPECT_EQ(fold.fold(c.a), fold.fold(c.a, a));
    if (c.alike) {
      EXPECT_EQ(fold.hash(c.a), fold.hash(c.b)) << c.a << " " << c.b;
    }
    char copy[8] = {};
    EXPECT_EQ(fold.hash(c.a, copy), fold.hash(c.a));
    EXPECT_EQ(std::string(copy, c.a.size()), c.a);
  }
}

}  // namespace
}  // namespace mendex
