// quillery-db's look-ups and edits: show and --listed-by, add/remove/new made exactly as mendex
// replays their one log line, --log, and the exit codes and usage errors of every command.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "db_fixture.h"
#include "quillery_db/db_tool.h"

namespace mendex {
namespace {

using testing::buildDatabase;
using testing::DbFiles;
using testing::RunResult;
using testing::TempDir;

// brisk 1 lists lively and quick; lively 2 lists brisk; quick 3; slow 4.
DbFiles smallThesaurus() {
  return buildDatabase(
      {{"brisk", {"lively", "quick"}}, {"lively", {"brisk"}}, {"quick", {}}, {"slow", {}}});
}

struct ToolCase {
  const char* name;
  std::vector<std::string> args;
  std::string out, err;
  int exitCode;
};

void expectRun(const std::string& dir, const ToolCase& c) {
  RunResult r = testing::runDbTool(dir, c.args);
  EXPECT_EQ(r.out, c.out) << c.name;
  EXPECT_EQ(r.err, c.err) << c.name;
  EXPECT_EQ(r.exitCode, c.exitCode) << c.name;
}

TEST(Show, LinesAndListersOfASmallThesaurus) {
  TempDir dir;
  dir.writeDatabase(smallThesaurus(), "");
  const std::vector<ToolCase> cases = {
      {"a headword", {"show", "brisk"}, "brisk\tlively\tquick\n", "", 0},
      {"in the order asked", {"show", "slow", "lively"}, "slow\nlively\tbrisk\n", "", 0},
      {"a word that is no headword",
       {"show", "nope", "quick"},
       "quick\n",
       "quillery-db: 'nope' is not a headword\n",
       1},
      {"listed by", {"show", "--listed-by", "brisk", "quick", "slow"},
       "brisk\tlively\nquick\tbrisk\nslow\n", "", 0},
      {"listed by, no headword",
       {"show", "--listed-by", "zz\x1b"},
       "",
       "quillery-db: 'zz\\x1B' is not a headword\n",
       1},
      {"a word starting with -, after --", {"show", "--", "-x"}, "",
       "quillery-db: '-x' is not a headword\n", 1},
      {"no word", {"show"}, "",
       "quillery-db: show takes at least one WORD (see quillery-db show --help)\n", 2},
  };
  for (const ToolCase& c : cases) expectRun(dir.path, c);
}

TEST(Show, AgreesWithMendexOnASortFileOutOfOrder) {
  // Sort slots cat, ale, bee: the bisection probes slot 2 (ale), then slot 3 (bee), and never
  // finds cat, though dump lists it.
  DbFiles f = buildDatabase({{"ale", {"bee"}}, {"bee", {"ale"}}, {"cat", {}}});
  f.srt = testing::hex("03 00 01 00 02 00");
  TempDir dir;
  dir.writeDatabase(f, "cat (A) ale\r\n");
  EXPECT_EQ(testing::runDbTool(dir.path, {"dump"}).out, "cat\nale\tbee\nbee\tale\n");
  expectRun(dir.path, {"cat", {"show", "cat"}, "", "quillery-db: 'cat' is not a headword\n", 1});
  testing::Child dry = testing::startMendex(dir.path, MENDEX_BINARY, {}, {"-n"});
  RunResult replay = testing::finish(dry, "");
  EXPECT_EQ(replay.out, "1\twithout effect\theadword not in the database\tcat (A) ale\n");
  // ale is found (slot 2 is probed first) and lists bee.
  expectRun(dir.path, {"ale", {"show", "ale"}, "ale\tbee\n", "", 0});
}

// ---- Edits: what mendex does with the one log line ------------------------------------------

std::vector<testing::Word> hubWith(int synonyms) {
  std::vector<testing::Word> words = {{"hub", {}}};
  for (int i = 0; i < synonyms; ++i) {
    words[0].synonyms.push_back(testing::numbered("s", i));
    words.push_back({words[0].synonyms.back(), {}});
  }
  return words;
}

DbFiles fullDatabase() {
  std::vector<testing::Word> words;
  for (int i = 0; i < kMaxHeadwords; ++i) words.push_back({testing::numbered("w", 10000 + i), {}});
  return buildDatabase(words);
}

// smallThesaurus with its entry file padded to the largest position an entry may start at.
DbFiles fullEntryFile() {
  DbFiles f = smallThesaurus();
  f.dat.resize(kMaxEntryPosition, '\0');
  return f;
}

struct EditCase {
  const char* name;
  DbFiles db;
  std::vector<std::string> args;  // the command and its words
  std::string logLine;            // the line mendex replays
  std::string report;             // the report line, worked out by hand
  int exitCode;
  std::string said;  // what the edit says (on standard error when not applied)
};

TEST(Edit, EachLeavesTheFilesAsMendexReplayingItsLine) {
  const DbFiles small = smallThesaurus();
  const std::string longHeadword(252, 'h');
  const DbFiles longEntry = buildDatabase({{longHeadword, {"x"}}, {"x", {}}});
  const std::string word254(254, 'y'), word256(256, 'z');
  const std::string unchanged = "; nothing was changed\n";
  const std::vector<EditCase> cases = {
      {"add a headword", small, {"add", "slow", "quick"}, "slow (A) quick",
       "1\tapplied\tsynonym added\tslow (A) quick\n", 0,
       "added 'quick' to 'slow'\n"},
      {"add a new word", small, {"add", "brisk", "zippy"}, "brisk (A) zippy",
       "1\tapplied\tsynonym added\tbrisk (A) zippy\n", 0,
       "added 'zippy' to 'brisk'\n"},
      {"add a synonym there", small, {"add", "brisk", "lively"}, "brisk (A) lively",
       "1\twithout effect\talready a synonym\tbrisk (A) lively\n", 0,
       "'brisk' already lists 'lively'; nothing was changed\n"},
      {"add to no headword", small, {"add", "nope", "slow"}, "nope (A) slow",
       "1\twithout effect\theadword not in the database\tnope (A) slow\n", 0,
       "'nope' is not a headword (quillery-db new 'nope' adds it); nothing was changed\n"},
      {"remove", small, {"remove", "brisk", "lively"}, "brisk (D) lively",
       "1\tapplied\tsynonym deleted\tbrisk (D) lively\n", 0,
       "removed 'lively' from 'brisk'\n"},
      {"remove what is no synonym", small, {"remove", "brisk", "slow"}, "brisk (D) slow",
       "1\twithout effect\tnot a synonym\tbrisk (D) slow\n", 0,
       "'slow' is not a synonym of 'brisk'; nothing was changed\n"},
      {"new", small, {"new", "fresh"}, "fresh (*)", "1\tapplied\theadword added\tfresh (*)\n", 0,
       "added the headword 'fresh'\n"},
      {"new, there already", small, {"new", "brisk"}, "brisk (*)",
       "1\twithout effect\theadword already in the database\tbrisk (*)\n", 0,
       "'brisk' is a headword already; nothing was changed\n"},
      {"new, the empty word, forced", small, {"new", "--force", ""}, " (*)",
       "1\tapplied\theadword added\t (*)\n", 0, "added the headword ''\n"},
      {"add past 40 synonyms", buildDatabase(hubWith(40)), {"add", "hub", "extra"},
       "hub (A) extra", "1\tnot applied\tthe headword has 40 synonyms already\thub (A) extra\n", 1,
       "quillery-db: add: 'extra' cannot be added to 'hub': the headword has 40 synonyms already" +
           unchanged},
      {"add past a 255-byte entry", longEntry, {"add", longHeadword, "x2"},
       longHeadword + " (A) x2",
       "1\tnot applied\tthe headword's entry would pass 255 bytes\t" + longHeadword + " (A) x2\n",
       1,
       "quillery-db: add: 'x2' cannot be added to '" + std::string(80, 'h') +
           "...': the headword's entry would pass 255 bytes" + unchanged},
      {"add a new word to a full database", fullDatabase(), {"add", "w10000", "fresh"},
       "w10000 (A) fresh",
       "1\tnot applied\tthe database holds 16383 headwords\tw10000 (A) fresh\n", 1,
       "quillery-db: add: 'fresh' cannot be added to 'w10000': the database holds 16383 "
       "headwords" + unchanged},
      {"add a new word too long", small, {"add", "brisk", word254}, "brisk (A) " + word254,
       "1\tnot applied\tthe synonym's entry would pass 255 bytes\tbrisk (A) " + word254 + "\n", 1,
       "quillery-db: add: '" + std::string(80, 'y') +
           "...' cannot be added to 'brisk': the synonym's entry would pass 255 bytes" + unchanged},
      {"add to a full entry file", fullEntryFile(), {"add", "slow", "quick"}, "slow (A) quick",
       "1\tnot applied\tentry file full\tslow (A) quick\n", 1,
       "quillery-db: add: 'quick' cannot be added to 'slow': entry file full" + unchanged},
      {"new in a full database", fullDatabase(), {"new", "fresh"}, "fresh (*)",
       "1\tnot applied\tthe database holds 16383 headwords\tfresh (*)\n", 1,
       "quillery-db: new: 'fresh' cannot be added as a headword: the database holds 16383 "
       "headwords" + unchanged},
      {"new, too long", small, {"new", word256}, word256 + " (*)",
       "1\tnot applied\theadword longer than 255 bytes\t" + word256 + " (*)\n", 1,
       "quillery-db: new: '" + std::string(80, 'z') +
           "...' cannot be added as a headword: headword longer than 255 bytes" + unchanged},
      {"new in a full entry file", fullEntryFile(), {"new", "fresh"}, "fresh (*)",
       "1\tnot applied\tentry file full\tfresh (*)\n", 1,
       "quillery-db: new: 'fresh' cannot be added as a headword: entry file full" + unchanged},
  };
  for (const EditCase& c : cases) {
    TempDir edited, replayed;
    edited.writeDatabase(c.db, "");
    replayed.writeDatabase(c.db, c.logLine + "\r\n");
    RunResult edit = testing::runDbTool(edited.path, c.args);
    EXPECT_EQ(edit.out, c.exitCode == 1 ? "" : c.said) << c.name;
    EXPECT_EQ(edit.err, c.exitCode == 1 ? c.said : "") << c.name;
    EXPECT_EQ(edit.exitCode, c.exitCode) << c.name;
    // mendex's own report of the line says the same, before its real run.
    testing::Child child = testing::startMendex(replayed.path, MENDEX_BINARY, {}, {"--dry-run"});
    RunResult dry = testing::finish(child, "");
    EXPECT_EQ(dry.out, c.report) << c.name;
    EXPECT_EQ(dry.exitCode, c.exitCode) << c.name;
    RunResult mendex = testing::runMendex(replayed.path, "y");
    EXPECT_EQ(mendex.exitCode, c.exitCode) << c.name << mendex.err;
    const DbFiles a = edited.readDatabase(), b = replayed.readDatabase();
    EXPECT_TRUE(a.dat == b.dat && a.ndx == b.ndx && a.srt == b.srt) << c.name;
    EXPECT_EQ(a.dat != c.db.dat || a.ndx != c.db.ndx || a.srt != c.db.srt,
              c.report.find("\tapplied\t") != std::string::npos)
        << c.name;
    EXPECT_FALSE(edited.exists("QUILLERY.JNL")) << c.name;
    EXPECT_EQ(edited.read("QUILLERY.MOD"), "") << c.name;
  }
}

TEST(Edit, RefusesWordsALogLineCannotGiveBack) {
  const DbFiles small = smallThesaurus();
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const std::string tail = "; nothing was changed\n";
  std::vector<Case> cases = {
      {{"add", "a (b", "c"},
       "quillery-db: add: headword 'a (b' holds ' (', where a log line's fields are split" + tail},
      {{"add", "brisk", "x (A) y"},
       "quillery-db: add: synonym 'x (A) y' holds ' (', where a log line's fields are split" +
           tail},
      {{"remove", "brisk", "lively [x"},
       "quillery-db: remove: synonym 'lively [x' holds ' [', where a log line's fields are split" +
           tail},
      {{"remove", "a [b", "c"},
       "quillery-db: remove: headword 'a [b' holds ' [', where a log line's fields are split" +
           tail},
      {{"new", "x\ry"},
       "quillery-db: new: word 'x\\ry' holds a line end (CR or LF), which would split the log "
       "line" + tail},
      {{"add", "brisk", "a\nb"},
       "quillery-db: add: synonym 'a\\nb' holds a line end (CR or LF), which would split the "
       "log line" + tail},
  };
  // Likely mistakes, which --force makes all the same.
  const std::string forced = "; nothing was changed (--force makes it all the same)\n";
  const std::vector<Case> mistakes = {
      {{"add", "brisk", ""}, "quillery-db: add: synonym is empty" + forced},
      {{"add", "", "brisk"}, "quillery-db: add: headword is empty" + forced},
      {{"new", ""}, "quillery-db: new: word is empty" + forced},
      {{"add", "brisk", "peppy "}, "quillery-db: add: synonym 'peppy ' ends with a space" + forced},
      {{"remove", " brisk", "lively"},
       "quillery-db: remove: headword ' brisk' begins with a space" + forced},
      {{"new", "fresh "}, "quillery-db: new: word 'fresh ' ends with a space" + forced},
  };
  cases.insert(cases.end(), mistakes.begin(), mistakes.end());
  for (const Case& c : cases) {
    for (bool log : {false, true}) {
      TempDir dir;
      dir.writeDatabase(small, "");
      std::vector<std::string> args = c.args;
      if (log) args.insert(args.begin() + 1, "--log");
      RunResult r = testing::runDbTool(dir.path, args);
      EXPECT_EQ(r.exitCode, 2) << c.err;
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, c.err);
      EXPECT_EQ(testing::listDirectory(dir.path),
                (std::map<std::string, std::string>{{"QUILLERY.DAT", small.dat},
                                                    {"QUILLERY.NDX", small.ndx},
                                                    {"QUILLERY.SRT", small.srt},
                                                    {"QUILLERY.MOD", ""}}));
    }
  }
}

TEST(Edit, LogAppendsTheLineWithCrLf) {
  struct Case {
    const char* name;
    const char* logName;  // nullptr: there is no log
    std::string before, after;
  };
  const std::string line = "brisk (A) zippy\r\n";
  const std::vector<Case> cases = {
      {"no log: made", nullptr, "", line},
      {"an empty log", "QUILLERY.MOD", "", line},
      {"after CR LF", "QUILLERY.MOD", "old (*)\r\n", "old (*)\r\n" + line},
      {"after LF", "QUILLERY.MOD", "old (*)\n", "old (*)\n" + line},
      {"after CR", "QUILLERY.MOD", "old (*)\r", "old (*)\r" + line},
      {"a last line without its end gets one", "QUILLERY.MOD", "old (*)", "old (*)\r\n" + line},
      {"the log as the directory spells it", "quillery.mod", "old (*)\r\n", "old (*)\r\n" + line},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const DbFiles original = smallThesaurus();
    dir.write("QUILLERY.DAT", original.dat);
    dir.write("QUILLERY.NDX", original.ndx);
    dir.write("QUILLERY.SRT", original.srt);
    if (c.logName != nullptr) dir.write(c.logName, c.before);
    RunResult r = testing::runDbTool(dir.path, {"add", "--log", "brisk", "zippy"});
    EXPECT_EQ(r.exitCode, 0) << c.name << r.err;
    EXPECT_EQ(r.out, "added 'zippy' to 'brisk'; logged to QUILLERY.MOD\n") << c.name;
    const std::string name = c.logName != nullptr ? c.logName : "QUILLERY.MOD";
    EXPECT_EQ(dir.read(name), c.after) << c.name;
    // the database, the log and the undo record: no second log
    EXPECT_EQ(testing::listDirectory(dir.path).size(), 5u) << c.name;

    // Reinstalled and replayed, a log of the edit alone makes the edit again.
    if (!c.before.empty()) continue;
    const DbFiles edited = dir.readDatabase();
    dir.write("QUILLERY.DAT", original.dat);
    dir.write("QUILLERY.NDX", original.ndx);
    dir.write("QUILLERY.SRT", original.srt);
    RunResult replay = testing::runMendex(dir.path, "y");
    EXPECT_EQ(replay.exitCode, 0) << c.name << replay.err;
    const DbFiles again = dir.readDatabase();
    EXPECT_TRUE(again.dat == edited.dat && again.ndx == edited.ndx && again.srt == edited.srt)
        << c.name;
  }
}

TEST(Edit, LogIsLeftAloneWhenTheLineIsNotAppliedOrCannotFollow) {
  struct Case {
    const char* name;
    std::string log;
    std::vector<std::string> args;
    std::string out, err;
    int exitCode;
  };
  const std::string unlogged = "; nothing was changed or added to QUILLERY.MOD\n";
  const std::vector<Case> cases = {
      {"not applied", "old (*)\r\n", {"new", "--log", std::string(256, 'z')}, "",
       "quillery-db: new: '" + std::string(80, 'z') +
           "...' cannot be added as a headword: headword longer than 255 bytes" + unlogged,
       1},
      {"without effect", "old (*)\r\n", {"add", "--log", "nosuch", "thing"},
       "'nosuch' is not a headword (quillery-db new 'nosuch' adds it)" + unlogged, "", 0},
      {"already a synonym", "old (*)\r\n", {"add", "--log", "brisk", "lively"},
       "'brisk' already lists 'lively'" + unlogged, "", 0},
      {"a log ending in Ctrl-Z", "old (*)\r\n\x1A", {"add", "--log", "brisk", "zippy"}, "",
       "quillery-db: add: QUILLERY.MOD ends with a Ctrl-Z after its last line end; a line "
       "appended after it would change what a replay reads before it; nothing was changed\n",
       2},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const DbFiles original = smallThesaurus();
    dir.writeDatabase(original, c.log);
    RunResult r = testing::runDbTool(dir.path, c.args);
    EXPECT_EQ(r.out, c.out) << c.name;
    EXPECT_EQ(r.err, c.err) << c.name;
    EXPECT_EQ(r.exitCode, c.exitCode) << c.name;
    EXPECT_EQ(dir.read("QUILLERY.MOD"), c.log) << c.name;
    const DbFiles now = dir.readDatabase();
    EXPECT_TRUE(now.dat == original.dat && now.ndx == original.ndx && now.srt == original.srt)
        << c.name;
  }
}

// A file layer whose writes to the log fail: the disk filled up after the commit.
struct LogWriteFails : FileLayer {
  ssize_t writeAt(int fd, const void* bytes, size_t n, int64_t offset) override {
    char link[64], path[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t len = readlink(link, path, sizeof path - 1);
    if (len > 0 && std::string(path, size_t(len)).ends_with("/QUILLERY.MOD")) {
      errno = ENOSPC;
      return -1;
    }
    return FileLayer::writeAt(fd, bytes, n, offset);
  }
};

// Runs quillery-db in this process with standard error caught.
std::pair<int, std::string> runCatchingErrors(const std::vector<std::string>& args,
                                              FileLayer& files) {
  TempDir io;
  fflush(stderr);
  const int saved = dup(2), out = dup(1);
  const int err = open(io.file("err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const int null = open("/dev/null", O_WRONLY);
  dup2(err, 2);
  dup2(null, 1);
  const int code = runDbTool(args, files);
  dup2(saved, 2);
  dup2(out, 1);
  for (int fd : {saved, out, err, null}) close(fd);
  return {code, io.read("err")};
}

TEST(Edit, ALogThatCannotBeWrittenIsSaid) {
  // The line goes into the log with the database's commit: when it cannot, neither changes.
  TempDir dir;
  dir.writeDatabase(smallThesaurus(), "old (*)\r\n");
  const DbFiles before = dir.readDatabase();
  LogWriteFails files;
  auto [code, err] = runCatchingErrors({"-C", dir.path, "add", "--log", "brisk", "zippy"}, files);
  EXPECT_EQ(code, 2);
  EXPECT_EQ(err,
            "quillery-db: cannot write QUILLERY.MOD: No space left on device; the database was "
            "left as it was\n");
  EXPECT_EQ(dir.read("QUILLERY.MOD"), "old (*)\r\n");
  EXPECT_EQ(dir.readDatabase().dat, before.dat);
  EXPECT_EQ(dir.readDatabase().ndx, before.ndx);
  EXPECT_EQ(dir.readDatabase().srt, before.srt);
  EXPECT_FALSE(dir.exists("QUILLERY.JNL"));
}

// ---- Exit codes and usage errors ---------------------------------------------------------

TEST(Tool, ExitCodes) {
  TempDir dir, empty;
  dir.writeDatabase(smallThesaurus(), "");
  TempDir damaged;
  DbFiles bad = smallThesaurus();
  bad.srt = testing::hex("01 00 01 00 02 00 03 00");
  damaged.writeDatabase(bad, "");
  struct Case {
    const char* name;
    std::string dir;
    std::vector<std::string> args;
    int exitCode;
  };
  const std::vector<Case> cases = {
      {"--version", dir.path, {"--version"}, 0},
      {"help", dir.path, {"help"}, 0},
      {"help of a command", dir.path, {"help", "show"}, 0},
      {"dump", dir.path, {"dump"}, 0},
      {"check, sound", dir.path, {"check"}, 0},
      {"show, found", dir.path, {"show", "brisk"}, 0},
      {"an edit without effect", dir.path, {"remove", "brisk", "slow"}, 0},
      {"check, a fault", damaged.path, {"check"}, 1},
      {"show, no headword", dir.path, {"show", "nope"}, 1},
      {"an edit not applied", dir.path, {"new", std::string(256, 'z')}, 1},
      {"no command", dir.path, {}, 2},
      {"an unknown command", dir.path, {"frobnicate"}, 2},
      {"help of an unknown command", dir.path, {"help", "frobnicate"}, 2},
      {"a usage error", dir.path, {"dump", "extra"}, 2},
      {"no database", empty.path, {"show", "brisk"}, 2},
      {"no database to edit", empty.path, {"new", "fresh"}, 2},
      {"a word the log line cannot carry", dir.path, {"new", "a (b"}, 2},
      {"compact of a damaged database", damaged.path, {"compact"}, 2},
  };
  for (const Case& c : cases) {
    RunResult r = testing::runDbTool(c.dir, c.args);
    EXPECT_EQ(r.exitCode, c.exitCode) << c.name << ": " << r.err;
  }
  // Output lost.
  testing::Child child = testing::startMendex(
      dir.path, QUILLERY_DB_BINARY,
      [] {
        int full = open("/dev/full", O_WRONLY);
        dup2(full, 1);
      },
      {"dump"});
  RunResult r = testing::finish(child, "");
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_EQ(r.err, "quillery-db: cannot write standard output: No space left on device\n");
}

TEST(Tool, VersionAndHelp) {
  TempDir dir;
  expectRun(dir.path, {"version", {"--version"}, "quillery-db " MENDEX_VERSION "\n", "", 0});
  for (const char* command :
       {"dump", "show", "add", "remove", "new", "diff", "check", "create", "compact",
        "export-mythes", "import-mythes"}) {
    RunResult viaHelp = testing::runDbTool(dir.path, {"help", command});
    RunResult viaOption = testing::runDbTool(dir.path, {command, "--help"});
    EXPECT_EQ(viaHelp.exitCode, 0) << command;
    EXPECT_EQ(viaHelp.out.rfind(std::string("usage: quillery-db ") + command, 0), 0u) << command;
    EXPECT_EQ(viaHelp.out, viaOption.out) << command;
    EXPECT_NE(viaHelp.out.find("-C DIR"), std::string::npos) << command;
  }
  EXPECT_EQ(testing::runDbTool(dir.path, {"help"}).out,
            testing::runDbTool(dir.path, {"--help"}).out);
  for (const char* asked : {"help", "--help", "-h"}) {  // help's own help
    RunResult r = testing::runDbTool(dir.path, {"help", asked});
    EXPECT_EQ(r.exitCode, 0) << asked;
    EXPECT_EQ(r.out.rfind("usage: quillery-db help [COMMAND]\n", 0), 0u) << asked;
    EXPECT_NE(r.out.find("-C DIR"), std::string::npos) << asked;
  }
}

TEST(Tool, EveryUsageErrorEndsWithItsHelp) {
  TempDir dir;
  dir.writeDatabase(smallThesaurus(), "");
  struct Case {
    std::vector<std::string> args;
    std::string message;  // what comes between "quillery-db: " and the hint
  };
  const std::vector<Case> cases = {
      {{"dump", "--bogus"}, "dump: unknown option '--bogus'"},
      {{"dump", "extra"}, "dump takes no arguments"},
      {{"dump", "--sort-synonyms=x"}, "dump: option '--sort-synonyms' takes no argument"},
      {{"show", "-q", "brisk"}, "show: unknown option '-q'"},
      {{"show"}, "show takes at least one WORD"},
      {{"add", "--bogus", "a", "b"}, "add: unknown option '--bogus'"},
      {{"add", "brisk"}, "add takes HEADWORD and SYNONYM"},
      {{"remove", "brisk", "a", "b"}, "remove takes HEADWORD and SYNONYM"},
      {{"new"}, "new takes one WORD"},
      {{"new", "a", "-C"}, "new: option '-C' needs an argument"},
      {{"check", "--bogus"}, "check: unknown option '--bogus'"},
      {{"check", "extra"}, "check takes no arguments"},
      {{"create"}, "create takes one FILE, or - for standard input"},
      {{"create", "--bogus", "-"}, "create: unknown option '--bogus'"},
      {{"compact", "extra"}, "compact takes no arguments"},
  };
  for (const Case& c : cases) {
    RunResult r = testing::runDbTool(dir.path, c.args);
    EXPECT_EQ(r.exitCode, 2) << c.message;
    const std::string command = c.args[0];
    EXPECT_EQ(r.err,
              "quillery-db: " + c.message + " (see quillery-db " + command + " --help)\n");
  }
  RunResult r = testing::runDbTool(dir.path, {"--bogus"});
  EXPECT_EQ(r.err, "quillery-db: unknown option '--bogus' (see quillery-db --help)\n");
}

TEST(Tool, DirectoryOptionWorksForEveryCommand) {
  TempDir elsewhere, db;
  db.writeDatabase(smallThesaurus(), "");
  db.write("in.txt", "ale\n");
  struct Case {
    std::vector<std::string> args;
    int exitCode;
  };
  const std::vector<Case> cases = {
      {{"dump"}, 0}, {{"show", "brisk"}, 0}, {{"check"}, 0}, {{"compact"}, 0},
      {{"add", "brisk", "slow"}, 0}, {{"remove", "brisk", "slow"}, 0}, {{"new", "fresh"}, 0},
  };
  for (bool before : {true, false}) {
    for (const Case& c : cases) {
      std::vector<std::string> args = c.args;
      if (before) {
        args.insert(args.begin(), {"-C", db.path});
      } else {
        args.insert(args.begin() + 1, {"-C", db.path});
      }
      RunResult r = testing::runDbTool(elsewhere.path, args);
      EXPECT_EQ(r.exitCode, c.exitCode) << args[before ? 2 : 0] << ": " << r.err;
    }
  }
  RunResult r = testing::runDbTool(elsewhere.path, {"create", "-C", elsewhere.path, "-"}, "ale\n");
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(elsewhere.read("QUILLERY.DAT"), "ale");
  EXPECT_EQ(testing::listDirectory(elsewhere.path).size(), 4u);  // and the undo record
}

}  // namespace
}  // namespace mendex
