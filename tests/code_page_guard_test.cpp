// A code page missing or wrong, caught: show's hint and the edits' refusal of a word typed in
// UTF-8 into a database whose words are not UTF-8, check's warning of a code page its words do
// not read in; and what the edits say: what they did, or why nothing changed, with the words
// that differ only in case.
//
// The bytes, as iconv gives them. CP850: ö 94, ß E1, ü 81, ä 84, Ü 9A, ø 9B.
// CP866: д A4, о AE, м AC, с E1, т E2, и A8, р E0, Д 84.
// UTF-8: ö C3 B6, ß C3 9F, ü C3 BC, ä C3 A4, Ü C3 9C, д D0 B4, о D0 BE, м D0 BC, с D1 81,
// т D1 82, и D0 B8, р D1 80, Д D0 94.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "charset_fixture.h"
#include "db_fixture.h"
#include "mythes_fixture.h"

namespace mendex {
namespace {

using testing::dbToolIn;
using testing::kUtf8;
using testing::RunResult;
using testing::Word;

// Größe, Hütte, Bär, Übergröße, Riesenhütte typed in UTF-8, and Größe, Hütte in CP850.
const std::string kGroesse =
    "Gr\xC3\xB6\xC3\x9F"
    "e";
const std::string kHuette = "H\xC3\xBCtte";
const std::string kBaer = "B\xC3\xA4r";
const std::string kUeber =
    "\xC3\x9C"
    "bergr\xC3\xB6\xC3\x9F"
    "e";
const std::string kRiesen = "Riesenh\xC3\xBCtte";
const std::string kGroesse850 =
    "Gr\x94\xE1"
    "e";
const std::string kHuette850 = "H\x81tte";
const std::string kUeber850 =
    "\x9A"
    "bergr\x94\xE1"
    "e";

// Größe and Hütte list each other, Haus and Villa too: in CP850.
const std::vector<Word> kCp850 = {{kGroesse850, {kHuette850}},
                                  {kHuette850, {kGroesse850}},
                                  {"Haus", {"Villa"}},
                                  {"Villa", {"Haus"}}};

// дом and мост list each other: in CP866; and дом, мост, Дом, мир in UTF-8.
const std::string kDom866 = "\xA4\xAE\xAC", kMost866 = "\xAC\xAE\xE1\xE2";
const std::vector<Word> kCp866 = {{kDom866, {kMost866}}, {kMost866, {kDom866}}};
const std::string kDom = "\xD0\xB4\xD0\xBE\xD0\xBC", kMost = "\xD0\xBC\xD0\xBE\xD1\x81\xD1\x82";
const std::string kDomCap = "\xD0\x94\xD0\xBE\xD0\xBC", kMir = "\xD0\xBC\xD0\xB8\xD1\x80";

const std::string kForced = "; nothing was changed (--force makes it all the same)\n";

std::string notUtf8(const std::string& command, const std::string& word) {
  return "quillery-db: " + command + ": '" + word +
         "' is UTF-8, but the database's words are not: name the database's code page with "
         "--charset or QUILLERY_CHARSET" +
         kForced;
}

struct Case {
  const char* what;
  std::vector<std::string> args;
  int exitCode;
  std::string out, err;
};

// Each case run on a database of words of its own: the database changes when the edit says it
// added or removed a word.
void expectRuns(const std::vector<Word>& words, const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::Db db(words);
    const testing::DbFiles before = db.dir.readDatabase();
    RunResult r = dbToolIn(kUtf8, db.dir.path, c.args);
    EXPECT_EQ(r.exitCode, c.exitCode);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    const testing::DbFiles after = db.dir.readDatabase();
    EXPECT_EQ(after.dat != before.dat || after.ndx != before.ndx || after.srt != before.srt,
              c.out.starts_with("added ") || c.out.starts_with("removed "));
    EXPECT_FALSE(db.dir.exists("QUILLERY.MOD"));
  }
}

TEST(CodePageGuard, Utf8IntoADatabaseOfAnotherCodePageIsRefusedUnlessForced) {
  const std::string warned = "quillery-db: warning: '" + kRiesen +
                             "' is UTF-8, but the database's words are not: name its code page "
                             "with --charset or QUILLERY_CHARSET (CP850, say)\n";
  const std::string addedRiesen = "added '" + kRiesen + "' to 'Haus'\n";
  const std::string newRiesen = "added the headword '" + kRiesen + "'\n";
  expectRuns(
      kCp850,
      {
          {"show",
           {"show", kGroesse},
           1,
           "",
           "quillery-db: '" + kGroesse +
               "' is not a headword; the database's words are not UTF-8: name its code "
               "page with --charset or QUILLERY_CHARSET (CP850, say)\n"},
          {"show, ASCII", {"show", "Nada"}, 1, "", "quillery-db: 'Nada' is not a headword\n"},
          {"add, the synonym", {"add", "Haus", kRiesen}, 2, "", notUtf8("add", kRiesen)},
          {"add, the headword", {"add", kGroesse, "Haus"}, 2, "", notUtf8("add", kGroesse)},
          {"remove", {"remove", kGroesse, kHuette}, 2, "", notUtf8("remove", kGroesse)},
          {"new", {"new", kGroesse}, 2, "", notUtf8("new", kGroesse)},
          {"add --force", {"add", "--force", "Haus", kRiesen}, 0, addedRiesen, warned},
          {"new --force", {"new", "--force", kRiesen}, 0, newRiesen, warned},
          {"the code page named", {"add", "--charset=CP850", "Haus", kRiesen}, 0, addedRiesen, ""},
      });
  expectRuns({{kGroesse, {}}}, {{"a UTF-8 database", {"new", kRiesen}, 0, newRiesen, ""}});
  expectRuns({{"Haus", {}}}, {{"an ASCII database", {"new", kRiesen}, 0, newRiesen, ""}});
  // Forced, the word goes in as its UTF-8 bytes; named, in CP850.
  testing::Db db(kCp850);
  ASSERT_EQ(dbToolIn(kUtf8, db.dir.path, {"add", "--charset=CP850", "Haus", kRiesen}).exitCode, 0);
  ASSERT_EQ(dbToolIn(kUtf8, db.dir.path, {"new", "--force", kBaer}).exitCode, 0);
  EXPECT_EQ(testing::runDbTool(db.dir.path, {"dump"}).out,
            "B\xC3\xA4r\n" + kGroesse850 + "\t" + kHuette850 + "\nHaus\tVilla\tRiesenh\x81tte\n" +
                kHuette850 + "\t" + kGroesse850 + "\nRiesenh\x81tte\tHaus\nVilla\tHaus\n");
}

TEST(CodePageGuard, CheckNamesTheCodePagesTheHeadwordsReadIn) {
  // Smørrebrød and Brød in CP850: ø is ¢ in CP437, Ť in CP852.
  const std::string smoerrebroed =
      "Sm\x9Brrebr\x9B"
      "d";
  const std::string broed =
      "Br\x9B"
      "d";
  const std::vector<Word> danish = {{smoerrebroed, {}}, {broed, {}}, {kGroesse850, {}}};
  // мир in CP866 reads ČĘÓ in CP852, the others do not.
  std::vector<Word> russian = kCp866;
  russian.push_back({"\xAC\xA8\xE0", {}});
  struct Check {
    const char* what;
    std::vector<Word> words;
    std::string charset;  // none: check without a code page
    std::string readIn;   // the warning's code pages; none: no warning
  };
  const std::string most = "warning: most non-ASCII headwords do not read as words in ";
  const std::vector<Check> cases = {
      {"CP850 as CP866", kCp850, "CP866", "CP437, CP850 or CP852"},
      {"CP850 as CP850", kCp850, "CP850", ""},
      {"CP850 with ø as CP437", danish, "CP437", "CP850 or CP852"},
      {"CP866 as CP850", kCp866, "CP850", "CP866"},
      {"CP866 with мир as CP852", russian, "CP852", "CP866"},
      {"CP866 as CP866", russian, "CP866", ""},
      {"no code page", kCp866, "", ""},
  };
  for (const Check& c : cases) {
    SCOPED_TRACE(c.what);
    testing::Db db(c.words);
    std::vector<std::string> args = {"check"};
    if (!c.charset.empty()) args.insert(args.end(), {"--charset", c.charset});
    RunResult r = dbToolIn(kUtf8, db.dir.path, args);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::string warning;
    for (const std::string& l : testing::split(r.out, '\n'))
      if (l.starts_with("warning: most")) warning += l + "\n";
    const std::string said = most + c.charset + "; they read as words in " + c.readIn + "\n";
    EXPECT_EQ(warning, c.readIn.empty() ? "" : said);
  }
}

TEST(CodePageGuard, EditsNameTheWordsThatDifferOnlyInCase) {
  const std::string same = "; nothing was changed\n";
  const std::string haus = "'haus' is not a headword; 'Haus' is" + same;
  const std::string groesse =
      "gr\xC3\xB6\xC3\x9F"
      "e";
  expectRuns(kCp850,
             {
                 {"add to a headword in another case", {"add", "haus", "Villa"}, 0, haus, ""},
                 {"remove from one", {"remove", "haus", "Villa"}, 0, haus, ""},
                 {"remove a synonym in another case",
                  {"remove", "Haus", "villa"},
                  0,
                  "'villa' is not a synonym of 'Haus'; 'Villa' is" + same,
                  ""},
                 {"through the code page",
                  {"remove", "--charset", "CP850", groesse, kHuette},
                  0,
                  "'" + groesse + "' is not a headword; '" + kGroesse + "' is" + same,
                  ""},
                 {"add to no headword",
                  {"add", "Nada", "Villa"},
                  0,
                  "'Nada' is not a headword (quillery-db new 'Nada' adds it)" + same,
                  ""},
                 {"add to no headword starting with -",
                  {"add", "--", "-da", "Villa"},
                  0,
                  "'-da' is not a headword (quillery-db new -- '-da' adds it)" + same,
                  ""},
                 {"remove from no headword",
                  {"remove", "Nada", "Villa"},
                  0,
                  "'Nada' is not a headword" + same,
                  ""},
             });
  expectRuns({{"HAUS", {}}, {"Haus", {}}}, {{"two in other cases",
                                             {"add", "haus", "x"},
                                             0,
                                             "'haus' is not a headword; 'HAUS', 'Haus' are" + same,
                                             ""}});
}

TEST(CodePageGuard, AHeadwordListingItselfIsMadeOnlyWhenForced) {
  const std::string refused = "quillery-db: add: headword 'Haus' would list itself" + kForced;
  expectRuns({{"Haus", {}}},
             {
                 {"refused", {"add", "Haus", "Haus"}, 2, "", refused},
                 {"refused, with --log", {"add", "--log", "Haus", "Haus"}, 2, "", refused},
                 {"forced", {"add", "--force", "Haus", "Haus"}, 0, "added 'Haus' to 'Haus'\n", ""},
                 {"another case is another word",
                  {"add", "Haus", "haus"},
                  0,
                  "added 'haus' to 'Haus'\n",
                  ""},
             });
}

TEST(CodePageGuard, EditsSayWhatTheyDidAndThatTheLineWasLogged) {
  struct Edit {
    std::vector<Word> words;
    std::string charset;
    std::vector<std::string> args;  // the command, then its words
    std::string said, line;         // what it says, and the log line in the code page
  };
  const std::vector<Edit> edits = {
      {kCp850,
       "CP850",
       {"add", kGroesse, kUeber},
       "added '" + kUeber + "' to '" + kGroesse + "'",
       kGroesse850 + " (A) " + kUeber850},
      {kCp850,
       "CP850",
       {"remove", kGroesse, kHuette},
       "removed '" + kHuette + "' from '" + kGroesse + "'",
       kGroesse850 + " (D) " + kHuette850},
      {kCp850, "CP850", {"new", kBaer}, "added the headword '" + kBaer + "'", "B\x84r (*)"},
      {kCp866,
       "CP866",
       {"add", kDom, kDomCap},
       "added '" + kDomCap + "' to '" + kDom + "'",
       kDom866 + " (A) \x84\xAE\xAC"},
      {kCp866,
       "CP866",
       {"remove", kDom, kMost},
       "removed '" + kMost + "' from '" + kDom + "'",
       kDom866 + " (D) " + kMost866},
      {kCp866, "CP866", {"new", kMir}, "added the headword '" + kMir + "'", "\xAC\xA8\xE0 (*)"},
  };
  for (const Edit& e : edits) {
    for (bool log : {false, true}) {
      SCOPED_TRACE(e.args[0] + " in " + e.charset + (log ? " with --log" : ""));
      testing::Db db(e.words);
      std::vector<std::string> args = {e.args[0], "--charset", e.charset};
      if (log) args.push_back("--log");
      args.insert(args.end(), e.args.begin() + 1, e.args.end());
      RunResult r = dbToolIn(kUtf8, db.dir.path, args);
      EXPECT_EQ(r.exitCode, 0);
      EXPECT_EQ(r.out, e.said + (log ? "; logged to QUILLERY.MOD\n" : "\n"));
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(db.dir.exists("QUILLERY.MOD") ? db.dir.read("QUILLERY.MOD") : "none",
                log ? e.line + "\r\n" : "none");
    }
  }
}

}  // namespace
}  // namespace mendex
