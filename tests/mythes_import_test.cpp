// import-mythes of small hand-written MyThes files: headwords, synonyms and what does not fit,
// the words a code page cannot hold, the choice when there is no room, malformed files (the rules
// of case, marks, antonyms and terms are in mythes_rules_test.cpp).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "charset_fixture.h"
#include "db_fixture.h"
#include "mythes_fixture.h"

namespace mendex {
namespace {

using testing::buildDatabase;
using testing::Db;
using testing::DbFiles;
using testing::namesIn;
using testing::RunResult;
using testing::TempDir;
using testing::Word;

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

// What it gives in CP850: the 10 entries in file order, then the terms that are no entry,
// luminous first (named by bright and shining), then boring, coffee shop, gleaming and stylish
// (named once each, in byte order), each listing the entries that name it; an entry's synonyms
// in order of first appearance, without marks and antonyms (dull lists only boring). The
// 249-byte headword has room for 3 synonyms ((255 - 249) / 2), so smart and shining go.
const std::string kSmallDump =
    "bistro\tcaf\x82\tcr\x8Ame\n"
    "boring\tdull\n"
    "bright\tbrilliant\tshining\tluminous\tclever\tsmart\n"
    "brilliant\tbright\tshining\tgleaming\n"
    "caf\x82\tbistro\tcoffee shop\tcr\x8Ame\n"
    "clever\tsmart\tbright\n"
    "coffee shop\tcaf\x82\n"
    "cr\x8Ame\tcaf\x82\n"
    "dull\tboring\n"
    "gleaming\tbrilliant\n"
    "luminous\tbright\tshining\n"
    "shining\tbright\tluminous\n"
    "smart\tclever\tstylish\n"
    "stylish\tsmart\n" +
    std::string(249, 'x') + "\tbright\tclever\tdull\n";

// Its summary: 5 + 3 + 2 + 2 + 2 + 1 + 3 + 2 + 1 + 3 synonyms of the entries, 2 + 1 + 1 + 1 + 1
// of the terms.
const std::string kSmallSummary =
    "read 10 entries, imported 15 headwords (16368 free), kept 30 synonyms, left out 2 for "
    "space, dropped 0 terms as no headword, skipped 0 words as not convertible to CP850\n";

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
    EXPECT_EQ(r.out, kSmallSummary);
    EXPECT_EQ(testing::runDbTool(dir.path, {"dump"}).out, kSmallDump);
    EXPECT_EQ(testing::runDbTool(dir.path, {"check"}).exitCode, 0);

    // --verbose names what was left out; the database is the same.
    TempDir again;
    r = testing::runDbTool(again.path, {"import-mythes", dir.file("th.dat"), "--verbose",
                                        "--charset=CP850"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string x = "'" + std::string(80, 'x') + "...'";
    EXPECT_EQ(r.out, x + ": left out for space: 'smart'\n" + x +
                         ": left out for space: 'shining'\n" + kSmallSummary);
    EXPECT_EQ(again.readDatabase().dat, dir.readDatabase().dat);
  }
}

TEST(ImportMythes, TheDatabaseIsLaidOutInFileOrderThenTheTerms) {
  TempDir dir;
  dir.write("th.dat", "UTF-8\nbee|1\n(noun)|ant|wasp\nant|1\n-|bee\n");
  ASSERT_EQ(testing::runDbTool(dir.path, {"import-mythes", "th.dat"}).exitCode, 0);
  const DbFiles want = buildDatabase({{"bee", {"ant", "wasp"}}, {"ant", {"bee"}}, {"wasp", {"bee"}}});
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
  EXPECT_EQ(r.out, "read 4 entries, imported 3 headwords (16380 free), kept 3 synonyms, left out "
                   "0 for space, dropped 0 terms as no headword, skipped 0 words as not "
                   "convertible to ASCII\n");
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
    EXPECT_EQ(r.out, "read " + std::to_string(c.terms + 1) + " entries, imported " +
                         std::to_string(c.terms + 1) + " headwords (" +
                         std::to_string(16383 - c.terms - 1) + " free), kept " +
                         std::to_string(c.kept) + (c.kept == 1 ? " synonym" : " synonyms") +
                         ", left out " + std::to_string(c.terms - c.kept) +
                         " for space, dropped 0 terms as no headword, skipped 0 words as not "
                         "convertible to ASCII\n");
    const std::string dump = testing::runDbTool(dir.path, {"dump"}).out;
    std::string line = hub;
    for (size_t k = 0; k < c.kept; ++k) line += "\t" + testing::numbered("s", int(k));
    EXPECT_NE(("\n" + dump).find("\n" + line + "\n"), std::string::npos);
  }
}

TEST(ImportMythes, SkipsAndCountsTheWordsTheCodePageCannotHoldAndWordsChoosesSome) {
  // ő (U+0151) has no CP850 byte; café has one; neither is ASCII.
  const std::string text =
      "UTF-8\n"
      "bright|1\n(adj)|clever|\xC5\x91rient\n"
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
      {{"--charset", "CP850"}, "", 0,
       "read 4 entries, imported 3 headwords (16380 free), kept 3 synonyms, left out 0 for space, "
       "dropped 0 terms as no headword, skipped 1 word as not convertible to CP850\n", ""},
      {{"--charset", "CP850", "--verbose"}, "", 0,
       "'\\xC5\\x91rient': skipped: has no equivalent in CP850\n"
       "read 4 entries, imported 3 headwords (16380 free), kept 3 synonyms, left out 0 for space, "
       "dropped 0 terms as no headword, skipped 1 word as not convertible to CP850\n", ""},
      {{}, "", 0,
       "read 4 entries, imported 2 headwords (16381 free), kept 2 synonyms, left out 0 for space, "
       "dropped 0 terms as no headword, skipped 2 words as not convertible to ASCII (name the "
       "database's code page with --charset or QUILLERY_CHARSET)\n", ""},
      // LIST: those entries alone; the entry it leaves out is a term dropped as no headword.
      {{"--charset", "CP850", "--words", "list"}, "bright\nclever\ncaf\xC3\xA9\n", 0,
       "read 4 entries, imported 3 headwords (16380 free), kept 3 synonyms, left out 0 for space, "
       "dropped 1 term as no headword, skipped 0 words as not convertible to CP850\n", ""},
      {{"--words", "list"}, "bright\r\nclever\r\n\r\n", 0,  // CR LF lines, an empty one
       "read 4 entries, imported 2 headwords (16381 free), kept 2 synonyms, left out 0 for space, "
       "dropped 1 term as no headword, skipped 0 words as not convertible to ASCII\n", ""},
      {{"--words", "list"}, "Bright\nnothing\nCLEVER\nnone\n", 0,  // matched case-folded
       "read 4 entries, imported 2 headwords (16381 free), kept 2 synonyms, left out 0 for space, "
       "dropped 1 term as no headword, skipped 0 words as not convertible to ASCII\n"
       "2 words of 'list' are no entry of 'th.dat' (--verbose names them)\n",
       ""},
      {{"--words", "list", "--verbose"}, "bright\nnothing\nclever\n", 0,
       "'\xC5\x91rient': dropped: not a word of LIST\n"
       "'nothing' (line 2) in 'list' is no entry of 'th.dat'\n"
       "read 4 entries, imported 2 headwords (16381 free), kept 2 synonyms, left out 0 for space, "
       "dropped 1 term as no headword, skipped 0 words as not convertible to ASCII\n"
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
  TempDir dir;
  dir.write("th.dat", text);
  ASSERT_EQ(testing::runDbTool(dir.path, {"import-mythes", "th.dat", "--charset", "CP850"}).exitCode, 0);
  EXPECT_EQ(testing::runDbTool(dir.path, {"dump"}).out,
            "bright\tclever\ncaf\x82\tbright\nclever\tbright\n");
}

TEST(ImportMythes, KeepsTheEntriesMostListedByOthersWhenThereIsNoRoom) {
  // Listed by others: c by a, b and d (3); b by a and c (2); e by d (1); a and d by none.
  const std::string text = "UTF-8\na|1\n-|b|c\nb|1\n-|c\nc|1\n-|b\nd|1\n-|c|e\ne|0\n";
  struct Case {
    std::string headwords, out, dump;
  };
  const std::vector<Case> cases = {
      {"3",
       "read 5 entries, imported 3 headwords (16380 free), kept 2 synonyms, left out 0 for space, "
       "dropped 0 terms as no headword, skipped 0 words as not convertible to ASCII; 2 entries "
       "found no room (the least listed by others; --headwords N makes room for up to 16380 "
       "more)\n",
       "b\tc\nc\tb\ne\n"},
      // a and d tie at none: a goes first, in byte order.
      {"4",
       "read 5 entries, imported 4 headwords (16379 free), kept 4 synonyms, left out 0 for space, "
       "dropped 0 terms as no headword, skipped 0 words as not convertible to ASCII; 1 entry "
       "found no room (the least listed by others; --headwords N makes room for up to 16379 "
       "more)\n",
       "a\tb\tc\nb\tc\nc\tb\ne\n"},
      {"5",
       "read 5 entries, imported 5 headwords (16378 free), kept 6 synonyms, left out 0 for space, "
       "dropped 0 terms as no headword, skipped 0 words as not convertible to ASCII\n",
       "a\tb\tc\nb\tc\nc\tb\nd\tc\te\ne\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.headwords);
    TempDir dir;
    dir.write("th.dat", text);
    RunResult r = testing::runDbTool(dir.path, {"import-mythes", "th.dat", "--headwords", c.headwords});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(testing::runDbTool(dir.path, {"dump"}).out, c.dump);
  }
  for (const std::string bad : {"0", "16384", "x", "", "-1"}) {
    TempDir dir;
    dir.write("th.dat", text);
    RunResult r = testing::runDbTool(dir.path, {"import-mythes", "th.dat", "--headwords=" + bad});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.err, "quillery-db: import-mythes: --headwords takes a number from 1 to 16383, not '" +
                         bad + "' (see quillery-db import-mythes --help)\n");
    EXPECT_FALSE(dir.exists("QUILLERY.DAT"));
  }
}

TEST(ImportMythes, LeavesAThousandHeadwordsFreeByDefaultAndCheckWarnsOfAFullDatabase) {
  // 16,384 entries in a ring, each listing the next, each listed once: ties, kept in byte order,
  // so the last in byte order (w9999) is the one left out of 16,383.
  std::string text = "UTF-8\n", list;
  for (int i = 0; i < 16384; ++i) {
    text += testing::numbered("w", i) + "|1\n-|" + testing::numbered("w", (i + 1) % 16384) + "\n";
    if (i != 0) list += testing::numbered("w", i) + "\n";
  }
  TempDir dir;
  dir.write("th.dat", text);
  dir.write("list", list);
  RunResult r = testing::runDbTool(dir.path, {"import-mythes", "th.dat"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out.find("read 16384 entries, imported 15383 headwords (1000 free), kept "), 0u)
      << r.out;
  EXPECT_NE(r.out.find("; 1001 entries found no room"), std::string::npos) << r.out;
  r = testing::runDbTool(dir.path, {"check"});
  EXPECT_EQ(r.out.find("free of 16383"), std::string::npos) << r.out;

  TempDir full;
  full.write("th.dat", text);
  r = testing::runDbTool(full.path, {"import-mythes", "th.dat", "--headwords", "16383"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // w9998 lists w9999, which found no room.
  EXPECT_EQ(r.out, "read 16384 entries, imported 16383 headwords (0 free), kept 16382 synonyms, "
                   "left out 0 for space, dropped 1 term as no headword, skipped 0 words as not "
                   "convertible to ASCII; 1 entry found no room (the least listed by others; a "
                   "database holds no more than 16383 headwords)\n");
  r = testing::runDbTool(full.path, {"check"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_NE(r.out.find("warning: only 0 headwords free of 16383: a replay's new headwords may soon "
                       "be refused\n"), std::string::npos) << r.out;

  // LIST names 16,383 of them; w16383 lists w0, which it does not name.
  TempDir listed;
  listed.write("th.dat", text);
  listed.write("list", list);
  r = testing::runDbTool(listed.path, {"import-mythes", "th.dat", "--words", "list",
                                       "--headwords", "16383"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "read 16384 entries, imported 16383 headwords (0 free), kept 16382 synonyms, "
                   "left out 0 for space, dropped 1 term as no headword, skipped 0 words as not "
                   "convertible to ASCII\n");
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
      // Bytes the first line does not describe: that line is named as the likely cause.
      {"UTF-8\nbistro|1\n-|caf\xE9\n",
       "'th.dat' line 3 ('-|caf\\xE9') holds bytes that are not UTF-8, the encoding its first "
       "line names: that line is probably wrong, the file being in another encoding"},
  };
  for (const Case& c : cases) {
    const testing::FileRun r =
        testing::runOnFile({{"LC_ALL", "C"}}, "th.dat", c.text, {"import-mythes", "th.dat"});
    EXPECT_EQ(r.run.exitCode, 2);
    EXPECT_EQ(r.run.err, "quillery-db: import-mythes: " + c.err + "\n");
    EXPECT_EQ(r.names, std::vector<std::string>{"th.dat"});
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

}  // namespace
}  // namespace mendex
