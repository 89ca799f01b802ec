// mendex's options and its per-line report: every reason on a fixture of its own, a dry run
// that writes nothing and reports as the real run does, and the exit codes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "db_fixture.h"

namespace mendex {
namespace {

using testing::buildDatabase;
using testing::DbFiles;
using testing::RunResult;
using testing::TempDir;
using testing::Word;

RunResult mendex(const std::string& dir, const std::vector<std::string>& args,
                 const std::string& input = "") {
  testing::Child child = testing::startMendex(dir, MENDEX_BINARY, {}, args);
  return testing::finish(child, input);
}

// brisk lists quick; big lists 40 words.
DbFiles fixture() {
  std::vector<Word> words = {{"brisk", {"quick"}}, {"quick", {}}, {"big", {}}};
  for (int i = 1; i <= 41; ++i) words.push_back({testing::numbered("s", i), {}});
  for (int i = 1; i <= 40; ++i) words[2].synonyms.push_back(testing::numbered("s", i));
  return buildDatabase(words);
}

TEST(Report, EachReasonOnAFixtureOfItsOwn) {
  struct Case {
    std::string line;
    std::string report;  // the expected report line
    int exitCode;
  };
  const std::vector<Case> cases = {
      {"brisk (A) lively", "1\tapplied\tsynonym added\tbrisk (A) lively\n", 0},
      {"brisk (D) quick", "1\tapplied\tsynonym deleted\tbrisk (D) quick\n", 0},
      {"zest (*)", "1\tapplied\theadword added\tzest (*)\n", 0},
      {"brisk (A) quick", "1\twithout effect\talready a synonym\tbrisk (A) quick\n", 0},
      {"brisk (D) slow", "1\twithout effect\tnot a synonym\tbrisk (D) slow\n", 0},
      {"nope (A) x", "1\twithout effect\theadword not in the database\tnope (A) x\n", 0},
      {"nope (D) x", "1\twithout effect\theadword not in the database\tnope (D) x\n", 0},
      {"brisk (*)", "1\twithout effect\theadword already in the database\tbrisk (*)\n", 0},
      // Lines that are not log lines at all, with what they probably meant.
      {"brisk (Q) x",
       "1\tnot a log line\t'Q' is not an action code; codes are A, D and *\tbrisk (Q) x\n", 0},
      // No " (": the whole line is the headword and its second byte the action code.
      {"brisk", "1\tnot a log line\tno ' (' before an action code: a log line is 'HEADWORD (A) SYNONYM', 'HEADWORD (D) SYNONYM' or 'WORD (*)'\tbrisk\n", 0},
      {"brisk(A)quick",
       "1\tnot a log line\tno space before '(A)'; probably meant 'brisk (A) quick'\tbrisk(A)quick\n",
       0},
      {"a (a) e",
       "1\tnot a log line\t'a' is not an action code; codes are A, D and *; probably meant "
       "'a (A) e'\ta (a) e\n",
       0},
      {"\xEF\xBB\xBF" "brisk (A) x",
       "1\tnot a log line\ta byte order mark (EF BB BF) begins the log, read as part of the "
       "headword; probably meant 'brisk (A) x'\t\xEF\xBB\xBF" "brisk (A) x\n",
       0},
      {"\x1A",
       "1\tnot a log line\tit holds a Ctrl-Z, the end of a DOS text, where no log line has "
       "one\t\\x1A\n",
       0},
      {"big (A) s41", "1\tnot applied\tthe headword has 40 synonyms already\tbig (A) s41\n", 1},
      {"n\x1b[31m\tx (Q)",
       "1\tnot a log line\t'Q' is not an action code; codes are A, D and *\tn\\x1B[31m\\tx (Q)\n",
       0},
      // A field that ends in a space is named, whatever the outcome.
      {"brisk (A) peppy ",
       "1\tapplied\tsynonym added; the synonym 'peppy ' ends with a space\tbrisk (A) peppy \n",
       0},
      {"brisk  (D) slow",
       "1\twithout effect\theadword not in the database; the headword 'brisk ' ends with a "
       "space\tbrisk  (D) slow\n",
       0},
  };
  for (const Case& c : cases) {
    TempDir dir;
    dir.writeDatabase(fixture(), c.line + "\r\n");
    RunResult dry = mendex(dir.path, {"--dry-run"});
    EXPECT_EQ(dry.exitCode, c.exitCode) << c.line;
    EXPECT_EQ(dry.out, c.report) << c.line;
    // The real run reports the same, and its summary agrees.
    RunResult real = mendex(dir.path, {"--yes", "--report", dir.file("report.tsv")});
    EXPECT_EQ(real.exitCode, c.exitCode) << c.line;
    EXPECT_EQ(dir.read("report.tsv"), c.report) << c.line;
    const std::string outcome = c.report.substr(2, c.report.find('\t', 2) - 2);
    const std::string reason = c.report.substr(c.report.find('\t', 2) + 1);
    const std::string summary =
        std::string("mendex: 1 log line: ") + (outcome == "applied" ? "1" : "0") + " applied, " +
        (outcome == "without effect" ? "1" : "0") + " without effect, " +
        (outcome == "not a log line" ? "1 not a log line, " : "") +
        (outcome == "not applied" ? "1" : "0") + " not applied";
    const std::string named =
        outcome == "not a log line"
            ? "mendex: line 1 is not a log line: " + reason.substr(0, reason.find('\t')) + "\n"
            : "";
    // The real run says, when it changed the database, that undo takes it back.
    const std::string undo = outcome == "applied" ? "; quillery-db undo takes this run back" : "";
    const std::string dryTail = summary + "\n" + named, realTail = summary + undo + "\n" + named;
    EXPECT_EQ(dry.err.substr(dry.err.size() - dryTail.size()), dryTail) << c.line;
    EXPECT_EQ(real.err.substr(real.err.size() - realTail.size()), realTail) << c.line;
  }
}

TEST(Report, LinesThatAreNoLogLinesAreCountedApartNamedAndStrictlyAnAnswerOfNo) {
  // An empty line (a DOS text's final Ctrl-Z leaves one) is a log line without effect.
  const std::string log = "brisk (a) x\r\nbrisk\r\n\r\nbrisk (q) y\r\nbrisk (?) z\r\n\x1A";
  TempDir dir;
  dir.writeDatabase(fixture(), log);
  const std::string summary =
      "mendex: 6 log lines: 0 applied, 2 without effect, 4 not log lines, 0 not applied\n"
      "mendex: line 1 is not a log line: 'a' is not an action code; codes are A, D and *; "
      "probably meant 'brisk (A) x'\n"
      "mendex: line 2 is not a log line: no ' (' before an action code: a log line is "
      "'HEADWORD (A) SYNONYM', 'HEADWORD (D) SYNONYM' or 'WORD (*)'\n"
      "mendex: line 4 is not a log line: 'q' is not an action code; codes are A, D and *\n"
      "mendex: and 1 more line that is not a log line (mendex -n lists them all)\n";
  RunResult plain = mendex(dir.path, {"-n"});
  EXPECT_EQ(plain.exitCode, 0);
  EXPECT_EQ(plain.err, summary);
  RunResult strict = mendex(dir.path, {"-n", "--strict"});
  EXPECT_EQ(strict.exitCode, 1);
  EXPECT_EQ(strict.err, summary);
  EXPECT_EQ(mendex(dir.path, {"-y", "--strict"}).exitCode, 1);
}

// Every entry of dir with its bytes and modification time.
std::map<std::string, std::pair<std::string, int64_t>> filesAndTimes(const std::string& dir) {
  std::map<std::string, std::pair<std::string, int64_t>> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    struct stat st;
    stat(e.path().c_str(), &st);
    out[e.path().filename().string()] = {TempDir::readPath(e.path().string()),
                                         int64_t(st.st_mtim.tv_sec) * 1000000000 +
                                             st.st_mtim.tv_nsec};
  }
  return out;
}

const std::string kLog =
    "brisk (A) lively\r\nbrisk (A) lively\r\nbig (A) s41\r\nbrisk (D) quick\r\nzest (*)\r\n"
    "zest (*)\r\nlively (Q)\r\n";

TEST(DryRun, WritesNothingAndReportsAsTheRealRunDoes) {
  TempDir dir, copy;
  dir.writeDatabase(fixture(), kLog);
  copy.writeDatabase(fixture(), kLog);
  const auto before = filesAndTimes(dir.path);
  RunResult dry = mendex(dir.path, {"-n"});
  EXPECT_EQ(filesAndTimes(dir.path), before);
  RunResult real = mendex(copy.path, {"-y", "--report", copy.file("report.tsv")});
  EXPECT_EQ(dry.exitCode, 1);
  EXPECT_EQ(real.exitCode, 1);
  EXPECT_EQ(dry.out, copy.read("report.tsv"));
  EXPECT_EQ(dry.out,
            "1\tapplied\tsynonym added\tbrisk (A) lively\n"
            "2\twithout effect\talready a synonym\tbrisk (A) lively\n"
            "3\tnot applied\tthe headword has 40 synonyms already\tbig (A) s41\n"
            "4\tapplied\tsynonym deleted\tbrisk (D) quick\n"
            "5\tapplied\theadword added\tzest (*)\n"
            "6\twithout effect\theadword already in the database\tzest (*)\n"
            "7\tnot a log line\t'Q' is not an action code; codes are A, D and *\tlively (Q)\n");
  const std::string notApplied =
      "mendex: line 3 not applied (the headword has 40 synonyms already): big (A) s41\n";
  const std::string summary =
      "mendex: 7 log lines: 3 applied, 2 without effect, 1 not a log line, 1 not applied";
  const std::string named =
      "mendex: line 7 is not a log line: 'Q' is not an action code; codes are A, D and *\n";
  EXPECT_EQ(dry.err, notApplied + summary + "\n" + named);
  EXPECT_EQ(real.err, notApplied + summary + "; quillery-db undo takes this run back\n" + named);
  EXPECT_NE(copy.readDatabase().dat, fixture().dat);
}

TEST(Report, ARunEndedBeforeItsReplayLeavesTheReportFileAsItWas) {
  // Answering N, or no answer, keeps a report file that was there and makes none; a longer
  // report file is emptied before a replay writes over it.
  for (const std::string answer : {"n", ""}) {
    TempDir dir;
    dir.writeDatabase(fixture(), kLog);
    dir.write("kept.tsv", "an earlier report\n");
    EXPECT_EQ(mendex(dir.path, {"--report", dir.file("kept.tsv")}, answer).exitCode,
              answer.empty() ? 2 : 0);
    EXPECT_EQ(dir.read("kept.tsv"), "an earlier report\n");
    mendex(dir.path, {"--report", dir.file("new.tsv")}, answer);
    EXPECT_FALSE(dir.exists("new.tsv")) << answer;
  }
  TempDir dir;
  dir.writeDatabase(fixture(), "zest (*)\r\n");
  dir.write("kept.tsv", std::string(500, 'x'));
  EXPECT_EQ(mendex(dir.path, {"--report", dir.file("kept.tsv")}, "y").exitCode, 0);
  EXPECT_EQ(dir.read("kept.tsv"), "1\tapplied\theadword added\tzest (*)\n");
  // A name that is a link to no file yet: the report is made where it leads.
  TempDir links;
  links.writeDatabase(fixture(), "zest (*)\r\n");
  ASSERT_EQ(symlink(links.file("made.tsv").c_str(), links.file("link.tsv").c_str()), 0);
  EXPECT_EQ(mendex(links.path, {"-n", "--report", links.file("link.tsv")}).exitCode, 0);
  EXPECT_EQ(links.read("made.tsv"), "1\tapplied\theadword added\tzest (*)\n");
}

TEST(DryRun, NeverRollsBackAndRunsBesideAReader) {
  TempDir dir;
  dir.writeDatabase(fixture(), kLog);
  {
    int fd = open(dir.file("QUILLERY.DAT").c_str(), O_RDONLY);
    ASSERT_EQ(flock(fd, LOCK_SH | LOCK_NB), 0);  // a reader's lock
    RunResult r = mendex(dir.path, {"--dry-run"});
    EXPECT_EQ(r.exitCode, 1);
    close(fd);
  }
  // A commit cut short leaves a journal that must be rolled back first: a dry run says so.
  testing::killMidCommit(dir.path);
  const auto interrupted = filesAndTimes(dir.path);
  RunResult r = mendex(dir.path, {"--dry-run"});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "mendex: an interrupted earlier run must be rolled back first, which a dry "
                   "run does not do; run mendex without --dry-run, or quillery-db check\n");
  EXPECT_EQ(filesAndTimes(dir.path), interrupted);
}

TEST(Options, YesAskNothingAndTheDirectoryComesFromC) {
  TempDir dir, elsewhere;
  dir.writeDatabase(fixture(), "brisk (A) lively\r\nzest (*)\r\n");
  RunResult r = mendex(elsewhere.path, {"-C", dir.path, "--yes"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "Adding lively to brisk\r\nAdding zest to database.\r\n");
  EXPECT_EQ(r.err, "mendex: 2 log lines: 2 applied, 0 without effect, 0 not applied; quillery-db undo takes this run back\n");
  EXPECT_TRUE(std::filesystem::is_empty(elsewhere.path));
}

TEST(Options, HelpVersionAndUsageErrorsOpenNothing) {
  const std::string hint = "Try 'mendex --help' for more information.\n";
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    std::string outStart, err;
  };
  const std::vector<Case> cases = {
      {{"--help"},
       0,
       "usage: mendex [-n | -y] [--report FILE] [--strict] [--charset NAME] [--log-charset NAME] "
       "[-C DIR] [-h | -V]\n",
       ""},
      {{"-h"}, 0, "usage: mendex ", ""},
      {{"--version"}, 0, "mendex 1.0\n", ""},
      {{"-V"}, 0, "mendex 1.0\n", ""},
      {{"--x"}, 2, "", "mendex: unknown option '--x'\n" + hint},
      {{"-q"}, 2, "", "mendex: unknown option '-q'\n" + hint},
      {{"--yes=no"}, 2, "", "mendex: option '--yes' takes no argument\n" + hint},
      {{"--report"}, 2, "", "mendex: option '--report' needs an argument\n" + hint},
      // After an operand the option is still the one named, not the operand before it.
      {{"stray", "-C"}, 2, "", "mendex: option '-C' needs an argument\n" + hint},
      {{"stray"}, 2, "", "mendex: unexpected argument 'stray'\n" + hint},
      {{"-ny"}, 2, "",
       "mendex: -n (--dry-run) and -y (--yes) exclude each other: a dry run asks nothing\n" + hint},
      {{"--yes", "--dry-run"}, 2, "",
       "mendex: -n (--dry-run) and -y (--yes) exclude each other: a dry run asks nothing\n" + hint},
      {{"-y", "a\x1b]0;t\x07"}, 2, "", "mendex: unexpected argument 'a\\x1B]0;t\\x07'\n" + hint},
  };
  for (const Case& c : cases) {
    TempDir dir;  // no database: anything opened would be an error
    RunResult r = mendex(dir.path, c.args, "y");
    EXPECT_EQ(r.exitCode, c.exitCode) << c.args[0];
    EXPECT_EQ(r.out.substr(0, c.outStart.size()), c.outStart) << c.args[0];
    if (c.outStart.empty()) {
      EXPECT_EQ(r.out, "") << c.args[0];
    }
    EXPECT_EQ(r.err, c.err) << c.args[0];
    EXPECT_TRUE(std::filesystem::is_empty(dir.path)) << c.args[0];
  }
}

TEST(Options, ExitCodes) {
  struct Case {
    const char* what;
    std::string log;
    std::vector<std::string> args;
    std::string input;
    bool database;
    int exitCode;
  };
  const std::vector<Case> cases = {
      {"every line applied", "zest (*)\r\n", {}, "y", true, 0},
      {"lines without effect", "brisk (A) quick\r\nnope (D) x\r\n", {}, "y", true, 0},
      {"the answer N", "zest (*)\r\n", {}, "n", true, 0},
      {"a line not applied", "big (A) s41\r\nzest (*)\r\n", {}, "y", true, 1},
      {"a line not applied, dry", "big (A) s41\r\n", {"-n"}, "", true, 1},
      {"no database", "zest (*)\r\n", {}, "y", false, 2},
      {"no answer", "zest (*)\r\n", {}, "", true, 2},
      {"a report that cannot be written", "zest (*)\r\n", {"-y", "--report", "/"}, "", true, 2},
      {"a bad option", "zest (*)\r\n", {"--bad"}, "y", true, 2},
  };
  for (const Case& c : cases) {
    TempDir dir;
    if (c.database) dir.writeDatabase(fixture(), c.log);
    RunResult r = mendex(dir.path, c.args, c.input);
    EXPECT_EQ(r.exitCode, c.exitCode) << c.what << ": " << r.err;
  }
}

}  // namespace
}  // namespace mendex
