// The MyThes thesaurus of the office suites: the character set conversions, the round trip, and
// the sample (import-mythes is tested in mythes_import_test.cpp and mythes_rules_test.cpp,
// export-mythes in mythes_export_test.cpp and mythes_pair_test.cpp).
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
    std::string out;
    const Status opened = conversion.open(c.from, c.to);
    ASSERT_TRUE(opened.ok()) << opened.reason;
    EXPECT_EQ(conversion.convert(c.in, out), c.ok);
    if (c.ok) {
      EXPECT_EQ(testing::toHex(out), testing::toHex(c.out));
    }
    // The conversion is whole again for the next word.
    ASSERT_TRUE(conversion.convert("ok", out));
    EXPECT_EQ(out, "ok");
  }
  Conversion unknown;
  for (const Status& s :
       {unknown.open("NO-SUCH-SET", "UTF-8"), unknown.open("UTF-8", "NO-SUCH-SET")}) {
    EXPECT_EQ(s.kind, Status::Kind::kInvalid);
    EXPECT_EQ(s.reason, "unknown character set 'NO-SUCH-SET'");
  }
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
  // The 14 entries list 38 synonyms among themselves; the 7 terms that are no entry (bright,
  // childlike, clever, coffeehouse, new, novel, restaurant) are headwords too, each listing the
  // one entry that names it and listed by it: 14 synonyms more.
  EXPECT_EQ(r.out, "read 14 entries, imported 21 headwords (16362 free), kept 52 synonyms, left "
                   "out 0 for space, dropped 0 terms as no headword, skipped 0 words as not "
                   "convertible to CP850\n");
  const std::string dump = testing::runDbTool(dir.path, {"dump"}).out;
  EXPECT_NE(dump.find("caf\x82\tbistro\tcoffeehouse\tbrasserie\n"), std::string::npos);
  EXPECT_NE(dump.find("\ncoffeehouse\tcaf\x82\n"), std::string::npos);
  EXPECT_NE(dump.find("brisk\tlively\tquick\tnimble\tfresh\tbracing\tinvigorating\n"),
            std::string::npos);
}

}  // namespace
}  // namespace mendex
