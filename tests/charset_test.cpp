// The database's code page in each quillery-db command: words shown in the locale's character
// set and typed in it (a UTF-8 locale, C.UTF-8, unless a case says otherwise), named by
// --charset or QUILLERY_CHARSET; the round trip of dump and create under it; check's warnings.
// The bytes are CP850's: é 82, è 8A, É 90, ö 94, ß E1; in UTF-8 é C3 A9, è C3 A8, ö C3 B6,
// ß C3 9F.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "charset_fixture.h"
#include "db_fixture.h"
#include "mythes_fixture.h"

namespace mendex {
namespace {

using testing::dbToolIn;
using testing::Environment;
using testing::kUtf8;
using testing::RunResult;
using testing::TempDir;
using testing::withCharset;
using testing::Word;

const Environment kC = {{"LC_ALL", "C"}};

// A CP850 database: café and crème list each other, bistro lists café, Straße lists nothing.
const std::vector<Word> kCp850 = {{"caf\x82", {"cr\x8Ame"}},
                                  {"cr\x8Ame", {"caf\x82"}},
                                  {"bistro", {"caf\x82"}},
                                  {"Stra\xE1" "e", {}}};
const std::string kCp850Dump = "Stra\xE1" "e\nbistro\tcaf\x82\ncaf\x82\tcr\x8Ame\ncr\x8Ame\tcaf\x82\n";

TEST(CodePage, DumpShowsWordsInTheLocalesCharacterSet) {
  const std::string utf8 = "Stra\xC3\x9F" "e\nbistro\tcaf\xC3\xA9\ncaf\xC3\xA9\tcr\xC3\xA8me\n"
                           "cr\xC3\xA8me\tcaf\xC3\xA9\n";
  const std::string escaped = "Stra\\xE1e\nbistro\tcaf\\x82\ncaf\\x82\tcr\\x8Ame\ncr\\x8Ame\tcaf\\x82\n";
  struct Case {
    const char* what;
    Environment env;
    std::vector<std::string> options;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"--charset", kUtf8, {"--charset", "CP850"}, utf8},
      {"QUILLERY_CHARSET", withCharset("CP850"), {}, utf8},
      {"--charset over QUILLERY_CHARSET", withCharset("CP437"), {"--charset=CP850"}, utf8},
      // Without a code page, in a UTF-8 locale: what is no UTF-8 character, escaped.
      {"no code page", kUtf8, {}, escaped},
      {"--charset= names none", withCharset("CP850"), {"--charset="}, escaped},
      // ASCII (the C locale) has no é: escaped.
      {"the C locale", withCharset("CP850", kC), {}, escaped},
      {"the C locale without a code page", kC, {}, kCp850Dump},  // bytes as they are
  };
  testing::Db db(kCp850);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> args = {"dump"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    RunResult r = dbToolIn(c.env, db.dir.path, args);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
  }
  RunResult r = dbToolIn(kUtf8, db.dir.path, {"dump", "--charset", "NO-SUCH-SET"});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_EQ(r.err, "quillery-db: dump: unknown character set 'NO-SUCH-SET'\n");
  r = dbToolIn(withCharset("NO-SUCH-SET"), db.dir.path, {"dump"});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_EQ(r.err, "quillery-db: dump: unknown character set 'NO-SUCH-SET' (in QUILLERY_CHARSET)\n");
}

TEST(CodePage, DumpAndCreateWithTheSameCharsetGiveBackTheSameDatabase) {
  // ISO-8859-7 has no character at D2 (α is E1): dump writes it \xD2, create takes it back.
  const std::vector<Word> greek = {{"\xE1\xD2", {"x"}}, {"x", {"\xE1\xD2"}}};
  struct Case {
    const char* what;
    std::vector<Word> words;
    std::string charset;
    Environment env;
  };
  const std::vector<Case> cases = {{"CP850 in UTF-8", kCp850, "CP850", kUtf8},
                                   {"CP850 in the C locale", kCp850, "CP850", kC},
                                   {"ISO-8859-7 in UTF-8", greek, "ISO-8859-7", kUtf8}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::Db from(c.words);
    TempDir to;
    RunResult dump = dbToolIn(c.env, from.dir.path, {"dump", "--charset", c.charset});
    ASSERT_EQ(dump.exitCode, 0) << dump.err;
    RunResult created = dbToolIn(c.env, to.path, {"create", "-", "--charset", c.charset}, dump.out);
    ASSERT_EQ(created.exitCode, 0) << created.err;
    EXPECT_EQ(testing::runDbTool(to.path, {"dump"}).out, testing::runDbTool(from.dir.path, {"dump"}).out);
  }
  testing::Db db(greek);
  EXPECT_EQ(dbToolIn(kUtf8, db.dir.path, {"dump", "--charset", "ISO-8859-7"}).out,
            "x\t\xCE\xB1\\xD2\n\xCE\xB1\\xD2\tx\n");
}

TEST(CodePage, CreateRefusesAWordTheCodePageCannotHoldWithItsLine) {
  struct Case {
    Environment env;
    std::string text, err;
  };
  const std::vector<Case> cases = {
      {kUtf8, "caf\xC3\xA9\n\xC5\x91rient\tcaf\xC3\xA9\n",
       "in.txt: line 2: '\xC5\x91rient' has no equivalent in CP850, the database's code page"},
      {kUtf8, "caf\xE9\n",  // ISO8859-1 in a UTF-8 locale
       "in.txt: line 1: 'caf\\xE9' is not UTF-8, the locale's character set (LC_ALL, LC_CTYPE or "
       "LANG names the terminal's: LC_ALL=C.UTF-8, say)"},
  };
  for (const Case& c : cases) {
    const testing::FileRun r =
        testing::runOnFile(c.env, "in.txt", c.text, {"create", "in.txt", "--charset", "CP850"});
    EXPECT_EQ(r.run.exitCode, 2);
    EXPECT_EQ(r.run.err, "quillery-db: " + c.err + "\n");
    EXPECT_EQ(r.names, std::vector<std::string>{"in.txt"});
  }
}

TEST(CodePage, ShowTakesWordsTypedInTheLocalesCharacterSet) {
  const std::string cafe = "caf\xC3\xA9", creme = "cr\xC3\xA8me";
  struct Case {
    Environment env;
    std::vector<std::string> args;
    int code;
    std::string out, err;
  };
  const std::string cannot = "quillery-db: show: nothing was done\n";
  const std::vector<Case> cases = {
      {withCharset("CP850"), {"show", cafe}, 0, cafe + "\t" + creme + "\n", ""},
      {withCharset("CP850"), {"show", "--listed-by", cafe}, 0,
       cafe + "\tbistro\t" + creme + "\n", ""},
      {withCharset("CP850"), {"show", "th\xC3\xA9", cafe}, 1, cafe + "\t" + creme + "\n",
       "quillery-db: 'th\xC3\xA9' is not a headword\n"},
      {withCharset("CP850"), {"show", "stra\xC3\x9F" "e"}, 1, "",
       "quillery-db: 'stra\xC3\x9F" "e' is not a headword; 'Stra\xC3\x9F" "e' is\n"},
      {withCharset("CP850"), {"show", "\xC5\x91rient", cafe}, 2, "",
       "quillery-db: show: '\xC5\x91rient' has no equivalent in CP850, the database's code page\n" +
           cannot},
      // The C locale's set is ASCII: a UTF-8 word is not in it.
      {withCharset("CP850", kC), {"show", cafe}, 2, "",
       "quillery-db: show: 'caf\\xC3\\xA9' is not ANSI_X3.4-1968, the locale's character set "
       "(LC_ALL, LC_CTYPE or LANG names the terminal's: LC_ALL=C.UTF-8, say)\n" + cannot},
      // No code page: the bytes typed are looked up as they are, and UTF-8 cannot be the
      // database's words.
      {kUtf8, {"show", cafe}, 1, "",
       "quillery-db: '" + cafe + "' is not a headword; the database's words are not UTF-8: name "
       "its code page with --charset or QUILLERY_CHARSET (CP850, say)\n"},
      {kC, {"show", "caf\x82"}, 0, "caf\x82\tcr\x8Ame\n", ""},
  };
  testing::Db db(kCp850);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    RunResult r = dbToolIn(c.env, db.dir.path, c.args);
    EXPECT_EQ(r.exitCode, c.code);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
}

TEST(CodePage, EditsStoreTypedWordsInTheCodePageAndLogThem) {
  const Environment cp850 = withCharset("CP850");
  testing::Db db(kCp850);
  RunResult r = dbToolIn(cp850, db.dir.path, {"add", "--log", "caf\xC3\xA9", "th\xC3\xA9"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "added 'th\xC3\xA9' to 'caf\xC3\xA9'; logged to QUILLERY.MOD\n");
  r = dbToolIn(cp850, db.dir.path, {"new", "--log", "sch\xC3\xB6nheitsfehler"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "added the headword 'sch\xC3\xB6nheitsfehler'; logged to QUILLERY.MOD\n");
  r = dbToolIn(cp850, db.dir.path, {"remove", "cr\xC3\xA8me", "caf\xC3\xA9"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "removed 'caf\xC3\xA9' from 'cr\xC3\xA8me'\n");
  // The log and the database hold CP850.
  EXPECT_EQ(db.dir.read("QUILLERY.MOD"), "caf\x82 (A) th\x82\r\nsch\x94nheitsfehler (*)\r\n");
  EXPECT_EQ(testing::runDbTool(db.dir.path, {"dump"}).out,
            "Stra\xE1" "e\nbistro\tcaf\x82\ncaf\x82\tcr\x8Ame\tth\x82\ncr\x8Ame\n"
            "sch\x94nheitsfehler\nth\x82\tcaf\x82\n");

  // A word CP850 cannot hold changes nothing.
  const testing::DbFiles before = db.dir.readDatabase();
  r = dbToolIn(cp850, db.dir.path, {"new", "\xC5\x91rient"});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_EQ(r.err, "quillery-db: new: '\xC5\x91rient' has no equivalent in CP850, the database's "
                   "code page\nquillery-db: new: nothing was done\n");
  EXPECT_EQ(db.dir.readDatabase().dat, before.dat);

  // Without a code page, UTF-8 typed into a database whose words are not UTF-8 is refused.
  r = dbToolIn(kUtf8, db.dir.path, {"new", "sch\xC3\xB6n"});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_EQ(r.err, "quillery-db: new: 'sch\xC3\xB6n' is UTF-8, but the database's words are "
                   "not: name the database's code page with --charset or QUILLERY_CHARSET; "
                   "nothing was changed (--force makes it all the same)\n");
}

TEST(CodePage, CheckWarnsOfBytesTheCodePageLacksAndOfHeadwordsDifferingOnlyInCase) {
  const std::vector<Word> words = {{"Haus", {}}, {"haus", {}}, {"caf\x82", {}}, {"CAF\x90", {}}};
  struct Case {
    std::string charset;
    std::vector<std::string> warnings;
  };
  const std::vector<Case> cases = {
      {"CP850",
       {"record 2: headword 'haus' differs only in case from 'Haus' (record 1)",
        "record 4: headword 'CAF\xC3\x89' differs only in case from 'caf\xC3\xA9' (record 3)"}},
      // Not UTF-8: only their ASCII letters fold.
      {"UTF-8",
       {"record 2: headword 'haus' differs only in case from 'Haus' (record 1)",
        "record 3: headword 'caf\\x82' holds bytes that are not valid UTF-8",
        "record 4: headword 'CAF\\x90' holds bytes that are not valid UTF-8",
        "most non-ASCII headwords do not read as words in UTF-8; they read as words in CP437, "
        "CP850 or CP852"}},
  };
  testing::Db db(words);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.charset);
    RunResult r = dbToolIn(kUtf8, db.dir.path, {"check", "--charset", c.charset});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::string out;
    for (const std::string& w : c.warnings) out += "warning: " + w + "\n";
    out += "4 headwords, 0 references, " + std::to_string(c.warnings.size()) +
           " warnings, 0 one-way links, 0 bytes of the entry file unreferenced\n";
    EXPECT_EQ(r.out, out);
  }
}

TEST(CodePage, ExportTakesTheCodePageFromTheEnvironment) {
  testing::Db db(kCp850);
  RunResult r = dbToolIn(withCharset("CP850"), db.dir.path, {"export-mythes", "th"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(db.dir.read("th.dat").find("caf\xC3\xA9|1\n-|cr\xC3\xA8me\n"), std::string::npos);
}

}  // namespace
}  // namespace mendex
