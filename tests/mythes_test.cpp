// The MyThes thesaurus of the office suites: the character set conversions, import-mythes of
// small hand-written files, the round trip, and the sample (export-mythes is tested in
// mythes_export_test.cpp and mythes_pair_test.cpp).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db_fixture.h"
#include "mythes_fixture.h"
#include "quillery_db/charset.h"

namespace mendex {
namespace {

using testing::buildDatabase;
using testing::Db;
using testing::DbFiles;
using testing::EngineMeaning;
using testing::lookUp;
using testing::namesIn;
using testing::RunResult;
using testing::split;
using testing::TempDir;
using testing::Word;

// ---- Character sets -------------------------------------------------------------------------

TEST(Charset, ConvertsWholeWordsAndRefusesWhatHasNoEquivalent) {
  struct Case {
    std::string from, to;
    std::string in;
    bool ok;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"CP850", "UTF-8", "caf\x82", true, "caf\xC3\xA9"},          // é is U+00E9
      {"CP850", "UTF-8", "\x9A" "ber", true, "\xC3\x9C" "ber"},     // Ü is U+00DC
      {"CP850", "UTF-8", "\xD5", true, "\xC4\xB1"},                // dotless i, U+0131
      {"CP437", "UTF-8", "\xC4\xC4", true, "\xE2\x94\x80\xE2\x94\x80"},  // box line, U+2500
      {"UTF-8", "CP850", "cr\xC3\xA8me", true, "cr\x8Ame"},          // è is 0x8A in CP850
      {"ISO8859-1", "CP850", "na\xEFve", true, "na\x8Bve"},          // ï is 0x8B in CP850
      {"UTF-8", "CP850", "\xC5\x91", false, ""},          // ő (U+0151) is not in CP850
      {"UTF-8", "CP850", "\xE2\x82\xAC", false, ""},      // nor the euro sign
      {"UTF-8", "CP850", "caf\xC3", false, ""},           // ends inside a character
      {"UTF-8", "CP850", "\xC0\xAF", false, ""},          // an overlong /
      {"CP850", "ASCII", "caf\x82", false, ""},
      {iconvName("CP-1251"), "UTF-8", "\xE4\xE0", true, "\xD0\xB4\xD0\xB0"},  // да
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.from + " to " + c.to + ": " + testing::toHex(c.in));
    Conversion conversion;
    std::string error, out;
    ASSERT_TRUE(conversion.open(c.from, c.to, error)) << error;
    EXPECT_EQ(conversion.convert(c.in, out), c.ok);
    if (c.ok) {
      EXPECT_EQ(testing::toHex(out), testing::toHex(c.out));
    }
    // The conversion is whole again for the next word.
    ASSERT_TRUE(conversion.convert("ok", out));
    EXPECT_EQ(out, "ok");
  }
  Conversion unknown;
  std::string error;
  EXPECT_FALSE(unknown.open("NO-SUCH-SET", "UTF-8", error));
  EXPECT_EQ(error, "unknown character set 'NO-SUCH-SET'");
  EXPECT_FALSE(unknown.open("UTF-8", "NO-SUCH-SET", error));
  EXPECT_EQ(error, "unknown character set 'NO-SUCH-SET'");
}

TEST(Charset, LowerCasesUtf8LetterByLetter) {
  struct Case {
    std::string in;
    bool ok;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"Quick BROWN fox 42", true, "quick brown fox 42"},
      {"\xC3\x89" "COLE", true, "\xC3\xA9" "cole"},  // É to é
      {"\xC3\x9C" "BER", true, "\xC3\xBC" "ber"},    // Ü to ü
      {"Stra\xC3\x9F" "e", true, "stra\xC3\x9F" "e"},  // ß stays
      {"\xCE\xA3\xCE\x9F\xCE\xA6", true, "\xCF\x83\xCE\xBF\xCF\x86"},  // ΣΟΦ to σοφ
      {"\xE2\x94\x80", true, "\xE2\x94\x80"},          // no case at all
      {"caf\xC3", false, ""},
      {"caf\xE9", false, ""},  // ISO8859-1, not UTF-8
  };
  for (const Case& c : cases) {
    std::string out;
    EXPECT_EQ(lowerUtf8(c.in, out), c.ok) << c.in;
    if (c.ok) {
      EXPECT_EQ(testing::toHex(out), testing::toHex(c.out)) << c.in;
    }
  }
}

// ---- import-mythes --------------------------------------------------------------------------

// A small MyThes file with café and crème in the given spelling (UTF-8 or ISO8859-1): meanings,
// relation marks, antonyms, terms that are no entry, and an entry too long for all its synonyms.
std::string smallThesaurus(const std::string& encoding, const std::string& cafe,
                           const std::string& creme) {
  return encoding + "\n" +
         "bright|2\n"
         "(adj)|brilliant|shining (similar term)|dull (antonym)|luminous\n"
         "(adj)|clever|smart (related term)|brilliant\n"
         "brilliant|1\n"
         "(adj)|bright|shining|gleaming\n"
         "clever|1\n"
         "(adj)|smart|bright (generic term)|bright|clever\n"
         "shining|1\n"
         "(adj)|bright|luminous\n"
         "smart|1\n"
         "(adj)|clever|stylish\n"
         "dull|1\n"
         "(adj)|bright (antonym)|boring\n" +
         cafe + "|1\n" + "(noun)|bistro|coffee shop|" + creme + "\n" +
         "bistro|1\n" + "(noun)|" + cafe + "|" + creme + "\n" +
         creme + "|1\n" + "(noun)|" + cafe + "\n" +
         std::string(249, 'x') + "|1\n" + "(noun)|bright|clever|dull|smart|shining\n";
}

// What it gives in CP850: records in file order, synonyms in order of first appearance; the
// 249-byte headword has room for 3 synonyms ((255 - 249) / 2), so smart and shining go.
const std::string kSmallDump =
    "bistro\tcaf\x82\tcr\x8Ame\n"
    "bright\tbrilliant\tshining\tclever\tsmart\n"
    "brilliant\tbright\tshining\n"
    "caf\x82\tbistro\tcr\x8Ame\n"
    "clever\tsmart\tbright\n"
    "cr\x8Ame\tcaf\x82\n"
    "dull\n"
    "shining\tbright\n"
    "smart\tclever\n" +
    std::string(249, 'x') + "\tbright\tclever\tdull\n";

TEST(ImportMythes, BuildsHeadwordsAndSynonymsFromTheMeaningsInEitherEncoding) {
  for (const std::string& text :
       {smallThesaurus("UTF-8", "caf\xC3\xA9", "cr\xC3\xA8me"),
        smallThesaurus("ISO8859-1", "caf\xE9", "cr\xE8me")}) {
    SCOPED_TRACE(text.substr(0, text.find('\n')));
    TempDir dir;
    dir.write("th.dat", text);
    RunResult r = testing::runDbTool(dir.path, {"import-mythes", "th.dat", "--charset", "CP850"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "imported 10 headwords, kept 18 synonyms, left out 2 for space\n");
    EXPECT_EQ(testing::runDbTool(dir.path, {"dump"}).out, kSmallDump);
    EXPECT_EQ(testing::runDbTool(dir.path, {"check"}).exitCode, 0);

    // --verbose names what was left out; the database is the same.
    TempDir again;
    r = testing::runDbTool(again.path, {"import-mythes", dir.file("th.dat"), "--verbose",
                                        "--charset=CP850"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string x = "'" + std::string(80, 'x') + "...'";
    EXPECT_EQ(r.out, x + ": left out for space: 'smart'\n" + x +
                         ": left out for space: 'shining'\n"
                         "imported 10 headwords, kept 18 synonyms, left out 2 for space\n");
    EXPECT_EQ(again.readDatabase().dat, dir.readDatabase().dat);
  }
}

TEST(ImportMythes, TheDatabaseIsLaidOutInFileOrder) {
  TempDir dir;
  dir.write("th.dat", "UTF-8\nbee|1\n(noun)|ant|wasp\nant|1\n-|bee\n");
  ASSERT_EQ(testing::runDbTool(dir.path, {"import-mythes", "th.dat"}).exitCode, 0);
  const DbFiles want = buildDatabase({{"bee", {"ant"}}, {"ant", {"bee"}}});
  const DbFiles got = dir.readDatabase();
  EXPECT_EQ(testing::toHex(got.dat), testing::toHex(want.dat));
  EXPECT_EQ(testing::toHex(got.ndx), testing::toHex(want.ndx));
  EXPECT_EQ(testing::toHex(got.srt), testing::toHex(want.srt));
}

TEST(ImportMythes, AnEntryThatAppearsAgainAddsItsMeanings) {
  TempDir dir;
  dir.write("th.dat", "UTF-8\nbee|1\n-|ant\nant|1\n-|bee\n\nbee|2\n-|wasp|ant\n-|ant\nwasp|0\n");
  RunResult r = testing::runDbTool(dir.path, {"import-mythes", "th.dat"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "imported 3 headwords, kept 3 synonyms, left out 0 for space\n");
  EXPECT_EQ(testing::runDbTool(dir.path, {"dump"}).out, "ant\tbee\nbee\tant\twasp\nwasp\n");
}

TEST(ImportMythes, LeavesOutWhatDoesNotFitTheEntry) {
  // (headword bytes, terms) -> synonyms kept: at most 40, at most (255 - headword) / 2.
  struct Case {
    size_t headword, terms, kept;
  };
  for (const Case& c : std::vector<Case>{{5, 45, 40}, {5, 40, 40}, {215, 21, 20}, {245, 6, 5},
                                         {253, 2, 1}, {255, 1, 0}}) {
    SCOPED_TRACE(c.headword);
    const std::string hub(c.headword, 'h');
    std::string text = "UTF-8\n" + hub + "|1\n-";
    for (size_t k = 0; k < c.terms; ++k) text += "|" + testing::numbered("s", int(k));
    text += "\n";
    for (size_t k = 0; k < c.terms; ++k) text += testing::numbered("s", int(k)) + "|0\n";
    TempDir dir;
    dir.write("th.dat", text);
    RunResult r = testing::runDbTool(dir.path, {"import-mythes", "th.dat"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "imported " + std::to_string(c.terms + 1) + " headwords, kept " +
                         std::to_string(c.kept) + (c.kept == 1 ? " synonym" : " synonyms") +
                         ", left out " + std::to_string(c.terms - c.kept) + " for space\n");
    const std::string dump = testing::runDbTool(dir.path, {"dump"}).out;
    std::string line = hub;
    for (size_t k = 0; k < c.kept; ++k) line += "\t" + testing::numbered("s", int(k));
    EXPECT_NE(("\n" + dump).find("\n" + line + "\n"), std::string::npos);
  }
}

TEST(ImportMythes, ConvertsOnlyTheWordsItImports) {
  // ő (U+0151) has no CP850 byte; café has one; neither is ASCII.
  const std::string text =
      "UTF-8\n"
      "bright|1\n(adj)|clever|\xC5\x91rient\n"  // a term that is no entry is never converted
      "clever|1\n(adj)|bright\n"
      "\xC5\x91rient|1\n(noun)|bright\n"
      "caf\xC3\xA9|1\n(noun)|bright\n";
  struct Case {
    std::vector<std::string> options;
    std::string list;
    int code;
    std::string out, err;
  };
  const std::vector<Case> cases = {
      {{"--charset", "CP850"}, "", 2, "",
       "quillery-db: import-mythes: '\xC5\x91rient' cannot be converted from UTF-8 to CP850\n"},
      {{"--charset", "CP850", "--words", "list"}, "bright\nclever\ncaf\xC3\xA9\n", 0,
       "imported 3 headwords, kept 3 synonyms, left out 0 for space\n", ""},
      {{}, "", 2, "",
       "quillery-db: import-mythes: '\xC5\x91rient' is not ASCII: name the database's code page "
       "with --charset (CP437 or CP850, for example)\n"},
      {{"--words", "list"}, "bright\r\nclever\r\n\r\n", 0,  // CR LF lines, an empty one
       "imported 2 headwords, kept 2 synonyms, left out 0 for space\n", ""},
      {{"--words", "list"}, "bright\nnothing\nclever\nnone\n", 0,
       "imported 2 headwords, kept 2 synonyms, left out 0 for space\n"
       "2 words of 'list' are no entry of 'th.dat' (--verbose names them)\n",
       ""},
      {{"--words", "list", "--verbose"}, "bright\nnothing\nclever\n", 0,
       "'nothing' (line 2) in 'list' is no entry of 'th.dat'\n"
       "imported 2 headwords, kept 2 synonyms, left out 0 for space\n"
       "1 word of 'list' is no entry of 'th.dat'\n",
       ""},
      {{"--words", "list", "--charset", "NO-SUCH-SET"}, "bright\n", 2, "",
       "quillery-db: import-mythes: unknown character set 'NO-SUCH-SET'\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err + c.out);
    TempDir dir;
    dir.write("th.dat", text);
    if (!c.list.empty()) dir.write("list", c.list);
    std::vector<std::string> args = {"import-mythes", "th.dat"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    RunResult r = testing::runDbTool(dir.path, args);
    EXPECT_EQ(r.exitCode, c.code);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(dir.exists("QUILLERY.DAT"), c.code == 0);
  }
}

TEST(ImportMythes, RefusesMoreHeadwordsThanTheDatabaseHoldsAndWordsChoosesFewer) {
  // 16,384 entries in a ring, each listing the next.
  std::string text = "UTF-8\n", list;
  for (int i = 0; i < 16384; ++i) {
    text += testing::numbered("w", i) + "|1\n-|" + testing::numbered("w", (i + 1) % 16384) + "\n";
    if (i != 0) list += testing::numbered("w", i) + "\n";
  }
  TempDir dir;
  dir.write("th.dat", text);
  dir.write("list", list);
  RunResult r = testing::runDbTool(dir.path, {"import-mythes", "th.dat"});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_EQ(r.err,
            "quillery-db: import-mythes: 'th.dat' has 16384 entries, more than the 16383 headwords "
            "a database holds; choose the words to import with --words LIST\n");
  EXPECT_FALSE(dir.exists("QUILLERY.DAT"));
  r = testing::runDbTool(dir.path, {"import-mythes", "th.dat", "--words", "list"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // w16383 lists w0, which is not imported.
  EXPECT_EQ(r.out, "imported 16383 headwords, kept 16382 synonyms, left out 0 for space\n");
}

TEST(ImportMythes, RefusesAMalformedFileAndADatabaseThereWithoutForce) {
  struct Case {
    std::string text, err;
  };
  const std::string noLine =
      "'th.dat' has no encoding line: its first line should name the encoding, such as UTF-8 or "
      "ISO8859-1, but ";
  const std::vector<Case> cases = {
      // The first line: no encoding line, or an encoding iconv does not know, whatever follows.
      {"", noLine + "the file is empty"},
      {"\nbright|0\n", noLine + "it is empty"},
      {"\r\nbright|0\n", noLine + "it is empty"},
      {"   \nbright|0\n", noLine + "it holds '   '"},
      {"\t\nbright|0\n", noLine + "it holds '\\t'"},
      {"haus|1\n-|Haus\n", noLine + "it holds 'haus|1'"},  // an entry straight away
      {"haus|0", noLine + "it holds 'haus|0'"},
      {"b\x01r|0\n", noLine + "it holds 'b\\x01r|0'"},
      {std::string(100, 'x') + "|1\n-|y\n", noLine + "it holds '" + std::string(80, 'x') + "...'"},
      {"KLINGON\nbright|0\n", "unknown character set 'KLINGON'"},
      {"KLINGON\nbright\n", "unknown character set 'KLINGON'"},
      // The entries.
      {"UTF-8\nbright\n", "th.dat: line 2: 'bright' is not 'entry|number of meanings'"},
      {"UTF-8\nbright|two\n", "th.dat: line 2: 'bright|two' is not 'entry|number of meanings'"},
      {"UTF-8\nbright|1x\n", "th.dat: line 2: 'bright|1x' is not 'entry|number of meanings'"},
      {"UTF-8\nbright|2\n(adj)|clever\n",
       "th.dat: the file ends inside the 2 meanings of 'bright'"},
      {"UTF-8\n" + std::string(256, 'l') + "|0\n",
       "'" + std::string(80, 'l') + "...' is longer than 255 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err);
    TempDir dir;
    dir.write("th.dat", c.text);
    RunResult r = testing::runDbTool(dir.path, {"import-mythes", "th.dat"});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.err, "quillery-db: import-mythes: " + c.err + "\n");
    EXPECT_EQ(namesIn(dir.path), std::vector<std::string>{"th.dat"});
  }

  Db db(std::vector<Word>{{"old", {}}});
  const DbFiles before = db.dir.readDatabase();
  db.dir.write("th.dat", "UTF-8\nnew|0\n");
  RunResult r = testing::runDbTool(db.dir.path, {"import-mythes", "th.dat"});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_EQ(r.err, "quillery-db: QUILLERY.DAT exists; nothing was written (--force overwrites)\n");
  EXPECT_EQ(db.dir.readDatabase().dat, before.dat);
  r = testing::runDbTool(db.dir.path, {"import-mythes", "th.dat", "--force"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(testing::runDbTool(db.dir.path, {"dump"}).out, "new\n");
}

// ---- The round trip and the sample ----------------------------------------------------------

TEST(MythesRoundTrip, ExportThenImportGivesTheSameDump) {
  // Lower-case unique headwords, every synonym a headword, entries that fit: the sample's text
  // thesaurus (ASCII), and a CP850 one with a TAB in a word.
  const std::vector<Word> cp850 = {
      {"caf\x82", {"bistro", "cr\x8Ame"}}, {"bistro", {"caf\x82"}}, {"cr\x8Ame", {}},
      {"\x82t\x82", {"summer", "tab\there"}}, {"summer", {"\x82t\x82"}}, {"tab\there", {"summer"}},
      {"ni\xA4o", {"child"}}, {"child", {"ni\xA4o"}}, {"\x81" "ber", {}}};
  struct Case {
    const char* what;
    std::vector<std::string> create;  // how the database is made
    std::vector<std::string> charset;
  };
  TempDir source;
  source.write("cp850.txt", "");
  {
    const DbFiles f = buildDatabase(cp850);
    source.write("QUILLERY.DAT", f.dat);
    source.write("QUILLERY.NDX", f.ndx);
    source.write("QUILLERY.SRT", f.srt);
    source.write("cp850.txt", testing::runDbTool(source.path, {"dump"}).out);
  }
  for (const Case& c : {Case{"the sample", {"create", std::string(SAMPLE_DIR) + "/thesaurus.txt"}, {}},
                        Case{"CP850", {"create", source.file("cp850.txt")}, {"--charset", "CP850"}}}) {
    SCOPED_TRACE(c.what);
    TempDir from, to;
    ASSERT_EQ(testing::runDbTool(from.path, c.create).exitCode, 0);
    std::vector<std::string> exportArgs = {"export-mythes", to.file("th")};
    exportArgs.insert(exportArgs.end(), c.charset.begin(), c.charset.end());
    RunResult r = testing::runDbTool(from.path, exportArgs);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::vector<std::string> importArgs = {"import-mythes", "th.dat"};
    importArgs.insert(importArgs.end(), c.charset.begin(), c.charset.end());
    r = testing::runDbTool(to.path, importArgs);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string dump = testing::runDbTool(from.path, {"dump"}).out;
    EXPECT_GT(dump.size(), 100u);
    EXPECT_EQ(testing::runDbTool(to.path, {"dump"}).out, dump);
  }
}

TEST(MythesSample, TheEngineReadsItAndItImports) {
  const std::string dat = std::string(SAMPLE_DIR) + "/th_sample.dat";
  const std::string idx = std::string(SAMPLE_DIR) + "/th_sample.idx";
  MyThes engine(idx.c_str(), dat.c_str());
  EXPECT_STREQ(engine.get_th_encoding(), "UTF-8");
  // Every entry of the data file, with as many meanings as it says.
  int entries = 0;
  std::vector<std::string> lines = split(TempDir::readPath(dat), '\n');
  for (size_t i = 1; i < lines.size(); ++i) {
    const size_t bar = lines[i].find('|');
    const int meanings = std::stoi(lines[i].substr(bar + 1));
    EXPECT_EQ(lookUp(engine, lines[i].substr(0, bar)).size(), size_t(meanings)) << lines[i];
    i += size_t(meanings);
    ++entries;
  }
  EXPECT_EQ(entries, 14);
  EXPECT_EQ(lookUp(engine, "caf\xC3\xA9"),
            (std::vector<EngineMeaning>{
                {"(noun) bistro", {"bistro", "coffeehouse (generic term)", "brasserie"}}}));

  TempDir dir;
  RunResult r = testing::runDbTool(dir.path, {"import-mythes", dat, "--charset", "CP850"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "imported 14 headwords, kept 38 synonyms, left out 0 for space\n");
  const std::string dump = testing::runDbTool(dir.path, {"dump"}).out;
  EXPECT_NE(dump.find("caf\x82\tbistro\tbrasserie\n"), std::string::npos);
  EXPECT_NE(dump.find("brisk\tlively\tquick\tnimble\tfresh\tbracing\tinvigorating\n"),
            std::string::npos);
}

}  // namespace
}  // namespace mendex
