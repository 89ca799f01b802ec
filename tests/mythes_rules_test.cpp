// import-mythes's rules, one small hand-written thesaurus each: terms matched to entries
// case-folded and spelt as the terms spell them, marks taken off, antonyms left out in each
// language's way, terms that are no entry made headwords while there is room, a word the code
// page cannot hold skipped and counted. The expected bytes are the code pages' own: CP850 ä 84,
// ü 81; CP866 а-п A0-AF, р-я E0-EF, А-П 80-8F.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "charset_fixture.h"
#include "db_fixture.h"
#include "quillery_db/mythes_source.h"

namespace mendex {
namespace {

using testing::RunResult;
using testing::TempDir;

// The import of text in a fresh directory with options; its dump as bytes.
struct Imported {
  RunResult run;
  std::string dump;
};
Imported import(const std::string& text, std::vector<std::string> options = {}) {
  TempDir dir;
  dir.write("th.dat", text);
  options.insert(options.begin(), {"import-mythes", "th.dat"});
  Imported out;
  out.run = testing::runDbTool(dir.path, options);
  out.dump = testing::runDbTool(dir.path, {"dump"}).out;
  return out;
}

std::string summary(int entries, int headwords, int kept, int dropped, int skipped,
                    const std::string& charset) {
  auto n = [](int k, const std::string& one) {
    return std::to_string(k) + " " + one + (k == 1 ? "" : "s");
  };
  return "read " + std::to_string(entries) + (entries == 1 ? " entry" : " entries") +
         ", imported " + n(headwords, "headword") + " (" + std::to_string(16383 - headwords) +
         " free), kept " + n(kept, "synonym") + ", left out 0 for space, dropped " +
         n(dropped, "term") + " as no headword, skipped " + n(skipped, "word") +
         " as not convertible to " + charset + "\n";
}

TEST(MythesRules, MarksAreTakenOffTheEndOfATermAndAntonymsLeftOut) {
  struct Case {
    std::string term;
    bool kept;
    std::string without;
  };
  const std::vector<Case> cases = {
      {"Bude (ugs.)", true, "Bude"},
      {"Zuhause (ugs.) (fig.)", true, "Zuhause"},  // repeated marks
      {"city (generic term)", true, "city"},
      {"im Jahre des Herrn (...) (feierlich, ironisierend)", true, "im Jahre des Herrn"},
      {"a (b (c))", true, "a"},                      // a mark holding parentheses
      {"(sich) freuen", true, "(sich) freuen"},      // marks inside a term stay
      {"Haus (alt) und Hof", true, "Haus (alt) und Hof"},
      {"(Jahreszahl)", true, ""},                    // a mark alone: nothing left
      {"x)", true, "x)"},
      {"slow (antonym)", false, ""},
      {"z\xC5\x82y (antonim)", false, ""},           // Polish
      {"gastador (Ant\xC3\xB3nimo)", false, ""},     // Spanish, any case
      {"dull (antonym) (fig.)", false, ""},
  };
  for (const Case& c : cases) {
    std::string_view term = c.term;
    EXPECT_EQ(withoutMarks(term), c.kept) << c.term;
    if (c.kept) {
      EXPECT_EQ(std::string(term), c.without) << c.term;
    }
  }
}

TEST(MythesRules, AGermanNounIsSpeltAsItsTermsSpellItAndItsMarksGo) {
  // Entries are lower case, the terms that name them capitalised and marked.
  const std::string text =
      "UTF-8\n"
      "haus|1\n-|Heim|Geb\xC3\xA4ude (Oberbegriff)|Bude (ugs.)|Haus\n"
      "heim|1\n-|Haus|Zuhause (ugs.) (fig.)\n"
      "geb\xC3\xA4ude|1\n-|Haus (Oberbegriff)|Bau\n"
      "bude|1\n-|Haus (ugs.)|Zimmer (ugs.)\n";
  const Imported got = import(text, {"--charset", "CP850"});
  ASSERT_EQ(got.run.exitCode, 0) << got.run.err;
  // Zuhause, Bau and Zimmer are no entry: headwords listing the entry that names them.
  EXPECT_EQ(got.run.out, summary(4, 7, 12, 0, 0, "CP850"));
  EXPECT_EQ(got.dump,
            "Bau\tGeb\x84ude\n"
            "Bude\tHaus\tZimmer\n"
            "Geb\x84ude\tHaus\tBau\n"
            "Haus\tHeim\tGeb\x84ude\tBude\n"
            "Heim\tHaus\tZuhause\n"
            "Zimmer\tBude\n"
            "Zuhause\tHeim\n");
}

TEST(MythesRules, EntriesThatFoldAlikeAreOneHeadwordSpeltAsTheFirstWhenNoTermNamesIt) {
  const Imported got = import("UTF-8\nBank|1\n-|Geld\nbank|1\n-|Ufer|Geld\n");
  ASSERT_EQ(got.run.exitCode, 0) << got.run.err;
  EXPECT_EQ(got.run.out, summary(2, 3, 4, 0, 0, "ASCII"));
  EXPECT_EQ(got.dump, "Bank\tGeld\tUfer\nGeld\tBank\nUfer\tBank\n");
}

TEST(MythesRules, ACyrillicEntryGoesIntoCp866AndAnAntonymMeaningIsLeftOut) {
  // дом: a synonym meaning (Здание, жилище) and an antonym one (улица), as the Russian
  // thesaurus marks them.
  const std::string text =
      "UTF-8\n"
      "\xD0\xB4\xD0\xBE\xD0\xBC|2\n"
      "(\xD1\x81\xD0\xB8\xD0\xBD\xD0\xBE\xD0\xBD\xD0\xB8\xD0\xBC)|"
      "\xD0\x97\xD0\xB4\xD0\xB0\xD0\xBD\xD0\xB8\xD0\xB5|\xD0\xB6\xD0\xB8\xD0\xBB\xD0\xB8\xD1\x89\xD0\xB5\n"
      "(\xD0\xB0\xD0\xBD\xD1\x82\xD0\xBE\xD0\xBD\xD0\xB8\xD0\xBC)|\xD1\x83\xD0\xBB\xD0\xB8\xD1\x86\xD0\xB0\n"
      "\xD0\xB6\xD0\xB8\xD0\xBB\xD0\xB8\xD1\x89\xD0\xB5|1\n"
      "(\xD1\x81\xD0\xB8\xD0\xBD\xD0\xBE\xD0\xBD\xD0\xB8\xD0\xBC)|\xD0\xB4\xD0\xBE\xD0\xBC\n";
  const std::string dom = "\xA4\xAE\xAC", zdanie = "\x87\xA4\xA0\xAD\xA8\xA5",
                    zhilishche = "\xA6\xA8\xAB\xA8\xE9\xA5";
  const Imported got = import(text, {"--charset", "CP866"});
  ASSERT_EQ(got.run.exitCode, 0) << got.run.err;
  EXPECT_EQ(got.run.out, summary(2, 3, 4, 0, 0, "CP866"));
  EXPECT_EQ(got.dump, zdanie + "\t" + dom + "\n" + dom + "\t" + zdanie + "\t" + zhilishche + "\n" +
                          zhilishche + "\t" + dom + "\n");
}

TEST(MythesRules, TermsThatAreNoEntryFillTheRoomMostNamedFirst) {
  // y is named by a, b and c; x by a and c; z by b alone: with room for 5, z is dropped.
  const std::string text = "UTF-8\na|1\n-|x|y\nb|1\n-|y|z\nc|1\n-|y|x\n";
  const Imported got = import(text, {"--headwords", "5", "--verbose"});
  ASSERT_EQ(got.run.exitCode, 0) << got.run.err;
  EXPECT_EQ(got.run.out, "'z': dropped: no entry, and no room left for it (named by 1)\n" +
                             summary(3, 5, 10, 1, 0, "ASCII"));
  EXPECT_EQ(got.dump, "a\tx\ty\nb\ty\nc\ty\tx\nx\ta\tc\ny\ta\tb\tc\n");
}

TEST(MythesRules, AWordTheCodePageCannotHoldIsSkippedAndTheImportGoesOn) {
  // bucureşti (ş U+015F) and η have no CP850 byte; a 256-byte word is too long for an entry.
  const std::string text = "UTF-8\n"
                           "romania|1\n-|bucure\xC5\x9Fti|capital (generic term)\n"
                           "bucure\xC5\x9Fti|1\n-|romania\n"
                           "\xCE\xB7|1\n-|eta\n" +
                           std::string(256, 'l') + "|0\n";
  const Imported got = import(text, {"--charset", "CP850", "--verbose"});
  ASSERT_EQ(got.run.exitCode, 0) << got.run.err;
  // The C locale's set is ASCII: what is no ASCII is written \xNN.
  EXPECT_EQ(got.run.out, "'bucure\\xC5\\x9Fti': skipped: has no equivalent in CP850\n"
                         "'\\xCE\\xB7': skipped: has no equivalent in CP850\n"
                         "'" + std::string(80, 'l') + "...': skipped: is longer than 255 bytes in CP850\n" +
                             summary(4, 2, 2, 0, 3, "CP850"));
  EXPECT_EQ(got.dump, "capital\tromania\nromania\tcapital\n");
}

TEST(MythesRules, AByteOrderMarkBeforeTheEncodingLineIsPassedOver) {
  const Imported got = import("\xEF\xBB\xBFUTF-8\nbee|1\n-|ant\n");
  ASSERT_EQ(got.run.exitCode, 0) << got.run.err;
  EXPECT_EQ(got.dump, "ant\tbee\nbee\tant\n");
}

TEST(MythesRules, ShowFindsAnImportedWordTypedInUtf8) {
  TempDir dir;
  dir.write("th.dat", "ISO8859-1\ngr\xF6\xDF" "e|1\n-|Ausma\xDF\n");
  const testing::Environment env = testing::withCharset("CP850");
  ASSERT_EQ(testing::dbToolIn(env, dir.path, {"import-mythes", "th.dat"}).exitCode, 0);
  RunResult r = testing::dbToolIn(env, dir.path, {"show", "gr\xC3\xB6\xC3\x9F" "e"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "gr\xC3\xB6\xC3\x9F" "e\tAusma\xC3\x9F\n");
  // Typed in another case: not the headword a replay would find, and so said.
  r = testing::dbToolIn(env, dir.path, {"show", "ausma\xC3\x9F"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "quillery-db: 'ausma\xC3\x9F' is not a headword; 'Ausma\xC3\x9F' is\n");
}

}  // namespace
}  // namespace mendex
