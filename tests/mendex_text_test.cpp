// What mendex says, as a user reads it: its progress lines through the code page (or as the
// log's bytes without one), the warning that a log does not fit the database and its advice,
// the mistakes of log lines and the words they miss by case, -C DIR, and its usage line.
// CP850: ö 94, Ö 99, ü 81, Ü 9A, ß E1, é 82, Í D6, ñ A4. CP852: ł 88, ó A2, ż BE, ę A9, ś 98.
// CP866: д A4, о AE, м AC, ш E8, и A8, й A9, т E2, п AF, я EF, а A0.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "charset_fixture.h"
#include "db_fixture.h"

namespace mendex {
namespace {

using testing::buildDatabase;
using testing::dbToolIn;
using testing::Environment;
using testing::kUtf8;
using testing::mendexIn;
using testing::RunResult;
using testing::TempDir;
using testing::withCharset;

const Environment kPlain = {{"LC_ALL", "C.UTF-8"}};  // a UTF-8 locale, no code page named

// дом, listing nothing; the log adds ший to it, the headword мой, and takes ший off again.
const std::vector<testing::Word> kRussian = {{"\xA4\xAE\xAC", {}}};
const std::string kRussianLog =
    "\xA4\xAE\xAC (A) \xE8\xA8\xA9\r\n\xAC\xAE\xA9 (*)\r\n\xA4\xAE\xAC (D) \xE8\xA8\xA9\r\n";

TEST(MendexText, ProgressLinesAreTheLogsBytesWithoutACodePageAndTheLocalesTextWithOne) {
  struct Case {
    const char* what;
    Environment env;
    std::vector<std::string> args;
    std::string out;
  };
  const std::string raw =
      "Adding \xE8\xA8\xA9 to \xA4\xAE\xAC\r\nAdding \xAC\xAE\xA9 to database.\r\n"
      "Deleting \xE8\xA8\xA9 from \xA4\xAE\xAC\r\n";
  const std::string shown =
      "Adding ший to дом\r\nAdding мой to database.\r\nDeleting ший from дом\r\n";
  const std::vector<Case> cases = {
      {"no option", kPlain, {}, testing::kScreen + "\r\n\r\n" + raw},
      {"-y", kPlain, {"-y"}, raw},
      {"QUILLERY_CHARSET", withCharset("CP866"), {"-y"}, shown},
      {"--charset", kUtf8, {"-y", "--charset", "CP866"}, shown},
      {"a locale without Cyrillic",
       withCharset("CP866", {{"LC_ALL", "C"}}),
       {"-y"},
       "Adding \\xE8\\xA8\\xA9 to \\xA4\\xAE\\xAC\r\nAdding \\xAC\\xAE\\xA9 to database.\r\n"
       "Deleting \\xE8\\xA8\\xA9 from \\xA4\\xAE\\xAC\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    dir.writeDatabase(buildDatabase(kRussian), kRussianLog);
    RunResult r = mendexIn(c.env, dir.path, c.args, "y");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err,
              "mendex: 3 log lines: 3 applied, 0 without effect, 0 not applied; quillery-db undo "
              "takes this run back\n");
  }
}

// A database of one code page, edited by quillery-db with --log, its words typed in UTF-8.
struct Edited {
  const char* what;
  std::string charset;
  std::vector<testing::Word> words;
  std::vector<std::vector<std::string>> edits;
};

// The stock database, the one quillery-db's edits made of it, and the log they wrote.
struct EditedPair {
  TempDir stock, customised;
  std::string log;
  explicit EditedPair(const Edited& e) {
    stock.writeDatabase(buildDatabase(e.words), "");
    customised.writeDatabase(buildDatabase(e.words), "");
    for (const auto& edit : e.edits) {
      RunResult r = dbToolIn(withCharset(e.charset), customised.path, edit);
      EXPECT_EQ(r.exitCode, 0) << edit[0] << ": " << r.err;
    }
    log = customised.read("QUILLERY.MOD");
  }
};

const std::vector<Edited> kEdited = {
    // Íñigo, Íñaki and 'Íñigo (A) Íñaki' are UTF-8 as their CP850 bytes stand.
    {"de",
     "CP850",
     {{"Haus", {"Heim"}}, {"Heim", {"Haus"}}, {"\xD6\xA4igo", {}}},
     {{"add", "--log", "Haus", "Größe"},
      {"new", "--log", "Tür"},
      {"add", "--log", "Íñigo", "Íñaki"},
      {"add", "--log", "Íñaki", "Tür"},
      {"remove", "--log", "Haus", "Heim"}}},
    {"pl",
     "CP852",
     {{"\xBE\xA2\x88w", {}}, {"g\xA9\x98", {}}},
     {{"add", "--log", "żółw", "gęś"}, {"new", "--log", "łódź"}, {"add", "--log", "łódź", "żółw"}}},
    // ший, тип, яма and 'ший (A) тип' are UTF-8 as their CP866 bytes stand.
    {"ru",
     "CP866",
     {{"\xE8\xA8\xA9", {}}, {"\xA4\xAE\xAC", {"\xE8\xA8\xA9"}}},
     {{"add", "--log", "ший", "тип"},
      {"new", "--log", "яма"},
      {"add", "--log", "яма", "тип"},
      {"add", "--log", "дом", "яма"},
      {"remove", "--log", "дом", "ший"}}},
};

TEST(MendexText, ALogThatTheDatabasesOwnProgramsWroteIsNeverWarnedOf) {
  for (const Edited& e : kEdited) {
    EditedPair pair(e);
    RunResult asLog = dbToolIn(kPlain, pair.customised.path, {"diff", "--as-log", pair.stock.path});
    EXPECT_EQ(asLog.exitCode, 0) << e.what << ": " << asLog.err;
    for (const std::string& log : {pair.log, asLog.out}) {
      for (const Environment& env : {withCharset(e.charset), kPlain}) {
        SCOPED_TRACE(std::string(e.what) + (env.count("QUILLERY_CHARSET") ? " CP" : " plain"));
        TempDir dir;
        dir.writeDatabase(buildDatabase(e.words), log);
        RunResult r = mendexIn(env, dir.path, {"-y"});
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.err.find("warning"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(" 0 without effect, 0 not applied;"), std::string::npos) << r.err;
        RunResult same = dbToolIn(kPlain, dir.path, {"diff", pair.customised.path});
        EXPECT_EQ(same.exitCode, 0) << same.out;
      }
    }
  }
}

// Größe and Tür in CP850; Haus.
const std::vector<testing::Word> kGerman = {{"Gr\x94\xE1\x65", {}}, {"T\x81r", {}}, {"Haus", {}}};

TEST(MendexText, TheWarningNamesOnlyUtf8LinesThatMissTheirHeadwordForIt) {
  struct Case {
    const char* what;
    std::vector<testing::Word> words;
    std::string log;
    Environment env;
    std::string warning;  // "" for none
  };
  const std::string twoNamed =
      "2 lines of QUILLERY.MOD (the first: line 1) are UTF-8, and the database holds their "
      "headwords only in CP850, its code page: the log is replayed as its bytes, and these lines "
      "do not find them";
  const std::string handWritten = "Größe (A) Umfang\r\nHaus (A) Heim\r\nTür (A) Pforte\r\n";
  const std::vector<Case> cases = {
      {"typed in UTF-8", kGerman, handWritten, withCharset("CP850"),
       twoNamed + " (--log-charset UTF-8 converts the log to CP850)"},
      {"no code page named", kGerman, handWritten, kPlain,
       "2 lines of QUILLERY.MOD (the first: line 1) are UTF-8, and their headwords are not in the "
       "database, whose words are not UTF-8: the likely cause of lines not found; the log is "
       "replayed as its bytes (--log-charset UTF-8 converts the log, with --charset naming the "
       "database's code page)"},
      {"a line of CP850 too", kGerman, handWritten + "T\x81r (A) Pforte\r\n", withCharset("CP850"),
       twoNamed + " (1 other line is not UTF-8, which --log-charset UTF-8 would refuse: the log "
                  "mixes character sets)"},
      {"one line", kGerman, "Haus (A) Heim\r\nTür (A) Pforte\r\n", withCharset("CP850"),
       "1 line of QUILLERY.MOD (line 2) is UTF-8, and the database holds its headword only in "
       "CP850, its code page: the log is replayed as its bytes, and the line does not find it "
       "(--log-charset UTF-8 converts the log to CP850)"},
      // A headword the database lacks in either form is not the log's character set's fault.
      {"a headword missing anyway", kGerman, "Maß (A) Größe\r\n", withCharset("CP850"), ""},
      // 'ший (A) тип' is UTF-8 as its CP866 bytes stand, and finds ший.
      {"CP866 bytes that are UTF-8",
       {{"\xE8\xA8\xA9", {}}},
       "\xE8\xA8\xA9 (A) \xE2\xA8\xAF\r\n",
       withCharset("CP866"),
       ""},
      {"the same without a code page",
       {{"\xE8\xA8\xA9", {}}},
       "\xE8\xA8\xA9 (A) \xE2\xA8\xAF\r\n",
       kPlain,
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    dir.writeDatabase(buildDatabase(c.words), c.log);
    RunResult r = mendexIn(c.env, dir.path, {"-y"});
    const size_t at = r.err.find("mendex: warning: ");
    EXPECT_EQ(at == std::string::npos ? "" : r.err.substr(at + 17),
              c.warning.empty() ? "" : c.warning + "\n");
  }
}

TEST(MendexText, TheWarningsAdviceConvertsTheLog) {
  const std::string log = "Größe (A) Umfang\r\nTür (A) Pforte\r\n";
  const std::string applied =
      "mendex: 2 log lines: 2 applied, 0 without effect, 0 not applied; quillery-db undo takes "
      "this run back\n";
  struct Case {
    Environment env;
    std::string advice;
    std::vector<std::string> following;
  };
  const std::vector<Case> cases = {
      {withCharset("CP850"),
       "(--log-charset UTF-8 converts the log to CP850)",
       {"--log-charset", "UTF-8"}},
      {kPlain,
       "(--log-charset UTF-8 converts the log, with --charset naming the database's code page)",
       {"--log-charset", "UTF-8", "--charset", "CP850"}},
  };
  for (const Case& c : cases) {
    TempDir warned, followed;
    warned.writeDatabase(buildDatabase(kGerman), log);
    followed.writeDatabase(buildDatabase(kGerman), log);
    RunResult r = mendexIn(c.env, warned.path, {"-y"});
    EXPECT_NE(r.err.find(c.advice + "\n"), std::string::npos) << r.err;
    std::vector<std::string> args = {"-y"};
    args.insert(args.end(), c.following.begin(), c.following.end());
    r = mendexIn(c.env, followed.path, args);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "Adding Umfang to Größe\r\nAdding Pforte to Tür\r\n");
    EXPECT_EQ(r.err, applied);
  }
}

TEST(MendexText, TheReportNamesEachMistakeAndTheWordsMissedByCase) {
  // Haus lists Schloss; a headword of 254 A's, whose lower case would make a 256-byte entry.
  const std::string upper(254, 'A'), lower(254, 'a');
  const std::vector<testing::Word> words = {
      {"Haus", {"Schloss"}}, {"Schloss", {"Haus"}}, {"Heim", {}}, {"T\x81r", {}}, {upper, {}}};
  struct Row {
    std::string line, report;  // the report line without its number and its line
    std::string shown = "";    // the line as the report shows it, when not as it is
  };
  const std::string shownLower = "'" + lower.substr(0, 80) + "...'";
  const std::string shownUpper = "'" + upper.substr(0, 80) + "...'";
  const std::vector<Row> rows = {
      {"Haus (A)Schloss",
       "applied\tsynonym added; no space after '(A)'; the synonym taken is 'chloss'; probably "
       "meant 'Haus (A) Schloss'"},
      {"", "without effect\tempty line"},
      {"haus (A) Dach",
       "without effect\theadword not in the database; 'haus' is not a headword; "
       "'Haus' is"},
      {"Haus (D) schloss",
       "without effect\tnot a synonym; 'schloss' is not a synonym of 'Haus'; "
       "'Schloss' is"},
      {"Haus (D) Schloss ",
       "without effect\tnot a synonym; the synonym 'Schloss ' ends with a "
       "space"},
      {"Heim (A) haus", "applied\tsynonym added; 'haus' was not a headword; 'Haus' is"},
      {"heim (*)", "applied\theadword added; 'heim' was not a headword; 'Heim' is"},
      // The code page knows that Ü is ü's upper case.
      {"T\x9Ar (D) Haus",
       "without effect\theadword not in the database; 'TÜr' is not a headword; 'Tür' is",
       "TÜr (D) Haus"},
      {"Heim (A) " + lower, "not applied\tthe synonym's entry would pass 255 bytes; " + shownLower +
                                " is not a headword; " + shownUpper + " is"},
      {"Haus(A)Dach", "not a log line\tno space before '(A)'; probably meant 'Haus (A) Dach'"},
      {"T\x81r(D)Haus", "not a log line\tno space before '(D)'; probably meant 'Tür (D) Haus'",
       "Tür(D)Haus"},
  };
  std::string log, report;
  for (size_t i = 0; i < rows.size(); ++i) {
    log += rows[i].line + "\r\n";
    const std::string& shown = rows[i].shown.empty() ? rows[i].line : rows[i].shown;
    report += std::to_string(i + 1) + "\t" + rows[i].report + "\t" + shown + "\n";
  }
  TempDir dir;
  dir.writeDatabase(buildDatabase(words), log);
  RunResult r = mendexIn(withCharset("CP850"), dir.path, {"-y", "--report", dir.file("report")});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(dir.read("report"), report);
  EXPECT_EQ(r.err, "mendex: line 9 not applied (the synonym's entry would pass 255 bytes; " +
                       shownLower + " is not a headword; " + shownUpper + " is): Heim (A) " +
                       lower +
                       "\nmendex: 11 log lines: 3 applied, 5 without effect, 2 not log lines, 1 "
                       "not applied; quillery-db undo takes this run back\n"
                       "mendex: line 10 is not a log line: no space before '(A)'; probably meant "
                       "'Haus (A) Dach'\n"
                       "mendex: line 11 is not a log line: no space before '(D)'; probably meant "
                       "'Tür (D) Haus'\n");
}

TEST(MendexText, ADirectoryThatIsNoneIsNamedBeforeAnythingInIt) {
  TempDir dir;
  dir.writeDatabase(buildDatabase(kGerman), "Haus (A) Heim\r\n");
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{"-y", "-C", "QUILLERY.DAT"}, "mendex: cannot use -C 'QUILLERY.DAT': Not a directory\n"},
      {{"-n", "-C", "no-such-dir"},
       "mendex: cannot use -C 'no-such-dir': No such file or directory\n"},
      {{"-C", dir.file("QUILLERY.DAT") + "/x"},
       "mendex: cannot use -C '" + dir.file("QUILLERY.DAT") + "/x': Not a directory\n"},
  };
  for (const Case& c : cases) {
    RunResult r = mendexIn(kPlain, dir.path, c.args, "y");
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
  EXPECT_FALSE(dir.exists("QUILLERY.JNL"));
  EXPECT_FALSE(dir.exists("QUILLERY.UND"));
}

TEST(MendexText, TheUsageLineListsEveryOption) {
  const std::string usage =
      "usage: mendex [-n | -y] [--report FILE] [--strict] [--charset NAME] [--log-charset NAME] "
      "[-C DIR] [-h | -V]\n";
  TempDir dir;
  RunResult help = mendexIn(kPlain, dir.path, {"--help"});
  EXPECT_EQ(help.out.substr(0, usage.size()), usage);
  RunResult wrong = mendexIn(kPlain, dir.path, {"--charsets", "CP850"});
  EXPECT_EQ(wrong.exitCode, 2);
  EXPECT_EQ(wrong.err,
            "mendex: unknown option '--charsets'\nTry 'mendex --help' for more information.\n");
  // Each option the help describes is in the line.
  for (const char* option : {"-n", "-y", "--report FILE", "--strict", "--charset NAME",
                             "--log-charset NAME", "-C DIR", "-h", "-V"}) {
    EXPECT_NE(help.out.find(std::string("  ") + option), std::string::npos) << option;
    const std::string named = option;
    EXPECT_TRUE(usage.find("[" + named + " ") != std::string::npos ||
                usage.find("[" + named + "]") != std::string::npos ||
                usage.find(" " + named + "]") != std::string::npos)
        << option;
  }
}

}  // namespace
}  // namespace mendex
