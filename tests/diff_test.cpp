// quillery-db diff: the differences in content between two databases, and --as-log, the log that
// mendex's replay turns the base into the database here with: hand-worked cases of both, then
// random pairs of databases (and a database beside itself after a random log) whose log is
// replayed by the mendex binary and diffed again, which must leave exactly the differences
// --as-log named as left.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "base/escape.h"
#include "db_fixture.h"

namespace mendex {
namespace {

using testing::buildDatabase;
using testing::DbFiles;
using testing::RunResult;
using testing::TempDir;
using testing::Word;

struct DiffCase {
  const char* name;
  std::vector<Word> here, there;
  std::vector<std::string> options;
  std::string out;
  int exitCode;
};

TEST(Diff, DifferencesInContent) {
  const std::vector<DiffCase> cases = {
      {"equal content in another layout",
       {{"ale", {"bee"}}, {"bee", {"ale"}}},
       {{"bee", {"ale"}}, {"ale", {"bee"}}},
       {},
       "",
       0},
      {"a headword only here, with its synonyms",
       {{"ale", {}}, {"bee", {"ale"}}, {"cat", {}}},
       {{"ale", {}}},
       {},
       "+ bee\n+ bee\tale\n+ cat\n",
       1},
      {"a headword only there",
       {{"ale", {}}},
       {{"ale", {}}, {"bee", {"ale"}}},
       {},
       "- bee\n- bee\tale\n",
       1},
      {"synonyms: the '-' lines in there's order, then the '+' lines in here's",
       {{"ale", {"dog", "bee"}}, {"bee", {}}, {"cat", {}}, {"dog", {}}},
       {{"ale", {"cat", "bee", "ale"}}, {"bee", {}}, {"cat", {}}, {"dog", {}}},
       {},
       "- ale\tcat\n- ale\tale\n+ ale\tdog\n",
       1},
      {"a synonym listed twice here, once there",
       {{"ale", {"bee", "bee"}}, {"bee", {}}},
       {{"ale", {"bee"}}, {"bee", {}}},
       {},
       "+ ale\tbee\n",
       1},
      {"order alone does not count without --order",
       {{"ale", {"bee", "cat"}}, {"bee", {}}, {"cat", {}}},
       {{"ale", {"cat", "bee"}}, {"bee", {}}, {"cat", {}}},
       {},
       "",
       0},
      {"order alone with --order",
       {{"ale", {"bee", "cat"}}, {"bee", {}}, {"cat", {}}},
       {{"ale", {"cat", "bee"}}, {"bee", {}}, {"cat", {}}},
       {"--order"},
       "~ ale\n",
       1},
      {"words escaped as dump escapes them, and a trailing space kept",
       {{"a\tb", {"c "}}, {"c ", {}}},
       {{"c", {}}},
       {},
       "+ a\\tb\n+ a\\tb\tc \n- c\n+ c \n",
       1},
  };
  for (const DiffCase& c : cases) {
    TempDir here, there;
    here.writeDatabase(buildDatabase(c.here), "");
    there.writeDatabase(buildDatabase(c.there), "");
    std::vector<std::string> args = {"diff"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back(there.path);
    const RunResult r = testing::runDbTool(here.path, args);
    EXPECT_EQ(r.out, c.out) << c.name;
    EXPECT_EQ(r.err, "") << c.name;
    EXPECT_EQ(r.exitCode, c.exitCode) << c.name;
  }
}

TEST(Diff, TroubleAndUsage) {
  TempDir here, empty;
  here.writeDatabase(buildDatabase({{"ale", {}}}), "");
  // Slots name ale, then bee, then ale again.
  DbFiles twice = buildDatabase({{"ale", {}}, {"bee", {}}});
  twice.srt = testing::hex("01 00 02 00 01 00");
  DbFiles unsorted = twice;
  unsorted.srt = testing::hex("02 00 01 00");
  TempDir twiceDir, unsortedDir;
  twiceDir.writeDatabase(twice, "");
  unsortedDir.writeDatabase(unsorted, "");
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string err;
  };
  const std::vector<Case> cases = {
      {"no directory",
       {"diff"},
       "quillery-db: diff takes one OTHER_DIR (see quillery-db diff --help)\n"},
      {"two directories",
       {"diff", "a", "b"},
       "quillery-db: diff takes one OTHER_DIR (see quillery-db diff --help)\n"},
      {"--as-log without its directory",
       {"diff", "--as-log"},
       "quillery-db: diff --as-log takes one BASE_DIR (see quillery-db diff --help)\n"},
      {"no database there",
       {"diff", empty.path},
       "quillery-db: diff: '" + empty.path +
           "': cannot open QUILLERY.DAT: No such file or directory\n"},
      {"a headword in two slots",
       {"diff", twiceDir.path},
       "quillery-db: diff: '" + twiceDir.path +
           "': the headword 'ale' is in the sort file twice; see quillery-db check\n"},
      {"a base out of order",
       {"diff", "--as-log", unsortedDir.path},
       "quillery-db: diff: '" + unsortedDir.path +
           "': the sort file is out of headword order at slot 2, so a replay would not find "
           "every headword; see quillery-db check\n"},
  };
  for (const Case& c : cases) {
    const RunResult r = testing::runDbTool(here.path, c.args);
    EXPECT_EQ(r.out, "") << c.name;
    EXPECT_EQ(r.err, c.err) << c.name;
    EXPECT_EQ(r.exitCode, 2) << c.name;
  }
  // Out of order is no trouble for a plain diff, which reads what dump reads; and OTHER_DIR is
  // taken from the current directory, not from -C.
  const RunResult r =
      testing::runDbTool("/", {"-C", here.path, "diff", unsortedDir.path.substr(1)});
  EXPECT_EQ(r.out, "- bee\n");
  EXPECT_EQ(r.exitCode, 1);
}

struct LogCase {
  const char* name;
  std::vector<Word> here, base;
  std::string log;
  std::string err;  // what is left, and the count
  int exitCode;
};

TEST(DiffAsLog, LinesWorkedOutByHand) {
  const std::string left1 =
      "quillery-db: diff: 1 difference left that no log line makes "
      "(listed above)\n";
  const std::vector<LogCase> cases = {
      {"a new headword comes first, so that adding it makes no back reference",
       {{"brisk", {"lively", "zippy"}}, {"lively", {"brisk"}}, {"zippy", {}}},
       {{"brisk", {"lively"}}, {"lively", {"brisk"}}},
       "zippy (*)\r\nbrisk (A) zippy\r\n",
       "",
       0},
      {"the longest prefix that can stay stays; the rest is removed and appended",
       {{"h", {"b", "a", "c", "d"}}, {"a", {}}, {"b", {}}, {"c", {}}, {"d", {}}},
       {{"h", {"a", "b", "c"}}, {"a", {}}, {"b", {}}, {"c", {}}, {"d", {}}},
       "h (D) a\r\nh (D) c\r\nh (A) a\r\nh (A) c\r\nh (A) d\r\n",
       "",
       0},
      {"a removal names the synonym cut of its trailing space",
       {{"h", {"b"}}, {"b", {}}, {"b ", {}}},
       {{"h", {"b "}}, {"b", {}}, {"b ", {}}},
       "h (D) b\r\nh (A) b\r\n",
       "",
       0},
      {"'b' after 'b ' cannot be added: the content comes right, the order not",
       {{"h", {"b ", "b"}}, {"b", {}}, {"b ", {}}},
       {{"h", {}}, {"b", {}}, {"b ", {}}},
       "h (A) b\r\nh (A) b \r\n",
       "quillery-db: diff: cannot log ~ 'h': a replay takes 'b ' and 'b' for one synonym (it "
       "compares them without trailing spaces and NUL bytes)\n" +
           left1,
       1},
      {"a word holding ' (' is made by the line adding it, listing that line's headword",
       {{"h", {"x (y"}}, {"x (y", {"h"}}},
       {{"h", {}}},
       "h (A) x (y\r\n",
       "",
       0},
      {"a synonym holding ' [' cannot be added",
       {{"h", {"p [q"}}, {"p [q", {}}},
       {{"h", {}}},
       "p [q (*)\r\n",
       "quillery-db: diff: cannot log + 'h' 'p [q': 'p [q' holds ' [', where a log line's "
       "comment starts\n" +
           left1,
       1},
      {"a word holding LF cannot be added",
       {{"h", {}}, {"a\nb", {}}},
       {{"h", {}}},
       "",
       "quillery-db: diff: cannot log + 'a\\nb': 'a\\nb' holds a line end (CR or LF), which "
       "would split the log line\n" +
           left1,
       1},
      {"a headword only in the base stays, with its synonyms",
       {{"h", {}}},
       {{"h", {}}, {"old", {"h"}}},
       "",
       "quillery-db: diff: cannot log - 'old': no log line removes a headword\n"
       "quillery-db: diff: cannot log - 'old' 'h': its headword stays: no log line removes a "
       "headword\n"
       "quillery-db: diff: 2 differences left that no log line makes (listed above)\n",
       1},
      {"a synonym listed twice is added once",
       {{"h", {"a", "a"}}, {"a", {}}},
       {{"h", {}}, {"a", {}}},
       "h (A) a\r\n",
       "quillery-db: diff: cannot log + 'h' 'a': a replay adds no synonym listed already\n" + left1,
       1},
      {"equal content: nothing to log", {{"h", {"h"}}}, {{"h", {"h"}}}, "", "", 0},
  };
  for (const LogCase& c : cases) {
    TempDir here, base;
    here.writeDatabase(buildDatabase(c.here), "");
    base.writeDatabase(buildDatabase(c.base), "");
    const RunResult r = testing::runDbTool(here.path, {"diff", "--as-log", base.path});
    EXPECT_EQ(r.out, c.log) << c.name;
    EXPECT_EQ(r.err, c.err) << c.name;
    EXPECT_EQ(r.exitCode, c.exitCode) << c.name;
  }
}

TEST(DiffAsLog, StopsAtTheFortiethSynonym) {
  std::vector<Word> here = {{"h", {}}}, base = {{"h", {}}};
  for (int i = 1; i <= 41; ++i) {
    here[0].synonyms.push_back(testing::numbered("s", i));
    here.push_back({testing::numbered("s", i), {}});
    base.push_back({testing::numbered("s", i), {}});
  }
  TempDir hereDir, baseDir;
  hereDir.writeDatabase(buildDatabase(here), "");
  baseDir.writeDatabase(buildDatabase(base), "");
  const RunResult r = testing::runDbTool(hereDir.path, {"diff", "--as-log", baseDir.path});
  std::string log;
  for (int i = 1; i <= 40; ++i) log += "h (A) " + testing::numbered("s", i) + "\r\n";
  EXPECT_EQ(r.out, log);
  EXPECT_EQ(r.err,
            "quillery-db: diff: cannot log + 'h' 's41': a replay would refuse 'h (A) s41': the "
            "headword has 40 synonyms already\n"
            "quillery-db: diff: 1 difference left that no log line makes (listed above)\n");
  EXPECT_EQ(r.exitCode, 1);
}

// Words for random databases: plain ones, and the corners of the log and of the cut comparison.
std::vector<std::string> vocabulary(bool corners) {
  std::vector<std::string> words;
  for (int i = 1; i <= 14; ++i) words.push_back(testing::numbered("w", i));
  if (corners)
    for (const char* w : {"b", "b ", "b  ", "x (y", "p [q", "[r", " s", "t\r", "z\x1a", "q(",
                          "a headword a good deal longer than twenty-seven bytes"})
      words.push_back(w);
  if (corners) words.push_back(std::string("b\0", 2));
  return words;
}

// Some of the words as headwords, in a random record order, each listing up to 8 of them (with
// twice, now and then one twice).
std::vector<Word> randomDatabase(std::mt19937& random, const std::vector<std::string>& words,
                                 bool twice) {
  std::vector<Word> db;
  for (const std::string& w : words)
    if (random() % 10 < 7) db.push_back({w, {}});
  std::shuffle(db.begin(), db.end(), random);
  for (Word& w : db) {
    std::vector<std::string> pick;
    for (const Word& other : db) pick.push_back(other.headword);
    std::shuffle(pick.begin(), pick.end(), random);
    pick.resize(std::min<size_t>(pick.size(), random() % 9));
    if (twice && !pick.empty() && random() % 20 == 0) pick.push_back(pick[0]);
    w.synonyms = pick;
  }
  return db;
}

std::string randomLog(std::mt19937& random, const std::vector<std::string>& words, int lines) {
  std::string log;
  for (int i = 0; i < lines; ++i) {
    const std::string& h = words[random() % words.size()];
    const std::string& t = words[random() % words.size()];
    const unsigned r = random() % 20;
    log += r < 12 ? h + " (A) " + t : r < 17 ? h + " (D) " + t : h + " (*)";
    log += "\r\n";
  }
  return log;
}

struct RoundTrip {
  RunResult asLog, mendex, diff;
};

// here's log made from base, replayed by mendex onto base, and diffed with here again.
RoundTrip roundTrip(const TempDir& here, const DbFiles& base) {
  TempDir baseDir, replayDir;
  baseDir.writeDatabase(base, "");
  RoundTrip t;
  t.asLog = testing::runDbTool(here.path, {"diff", "--as-log", baseDir.path});
  replayDir.writeDatabase(base, t.asLog.out);
  t.mendex = testing::runMendex(replayDir.path, "y");
  t.diff = testing::runDbTool(here.path, {"diff", "--order", replayDir.path});
  return t;
}

// What --as-log must say of the differences diff finds after the replay: each one, in order, as
// a message names it, then their count. Also whether every one removes a headword or is listed
// by one that stays.
std::vector<std::string> expectedLeft(const std::string& diffOut, bool& onlyRemovals) {
  std::vector<std::string> left;
  std::istringstream lines(diffOut);
  onlyRemovals = true;
  for (std::string line; std::getline(lines, line);) {
    const size_t tab = line.find('\t');
    std::string headword, synonym;
    EXPECT_TRUE(unescapeField(line.substr(2, tab == std::string::npos ? tab : tab - 2), headword));
    std::string named =
        "quillery-db: diff: cannot log " + line.substr(0, 2) + mendex::quoted(headword);
    if (tab != std::string::npos) {
      EXPECT_TRUE(unescapeField(line.substr(tab + 1), synonym));
      named += " " + mendex::quoted(synonym);
    }
    left.push_back(named + ": ");
    onlyRemovals = onlyRemovals && line[0] == '-';
  }
  return left;
}

// Checks one round trip: --as-log answered, mendex applied every line, and what diff finds after
// it is what --as-log named as left. Returns whether that was only headwords of the base alone.
bool checkRoundTrip(const RoundTrip& t, const std::string& name) {
  SCOPED_TRACE(name);
  const int64_t lines = std::count(t.asLog.out.begin(), t.asLog.out.end(), '\n');
  EXPECT_EQ(t.mendex.exitCode, 0);
  EXPECT_NE(
      t.mendex.err.find(": " + std::to_string(lines) + " applied, 0 without effect, 0 not applied"),
      std::string::npos)
      << t.mendex.err;
  bool onlyRemovals;
  const std::vector<std::string> left = expectedLeft(t.diff.out, onlyRemovals);
  std::istringstream err(t.asLog.err);
  std::vector<std::string> said;
  for (std::string line; std::getline(err, line);) said.push_back(line);
  EXPECT_EQ(said.size(), left.empty() ? 0 : left.size() + 1) << t.asLog.err << t.diff.out;
  for (size_t i = 0; i < left.size() && i < said.size(); ++i)
    EXPECT_EQ(said[i].substr(0, left[i].size()), left[i]);
  // Each is left for a reason of its own, never because the replay did not do what was planned.
  for (const char* vague : {"the replay does not", "without effect", "which does not give"})
    EXPECT_EQ(t.asLog.err.find(vague), std::string::npos) << t.asLog.err;
  EXPECT_EQ(t.asLog.exitCode, left.empty() ? 0 : 1);
  EXPECT_EQ(t.diff.exitCode, left.empty() ? 0 : 1);
  return onlyRemovals;
}

TEST(DiffAsLog, RandomPairsReplayToWhatIsNamedAsLeft) {
  for (bool corners : {false, true}) {
    const std::vector<std::string> words = vocabulary(corners);
    std::mt19937 random(corners ? 7 : 5);
    for (int i = 0; i < 25; ++i) {
      TempDir here;
      here.writeDatabase(buildDatabase(randomDatabase(random, words, corners)), "");
      const bool onlyRemovals =
          checkRoundTrip(roundTrip(here, buildDatabase(randomDatabase(random, words, corners))),
                         std::string(corners ? "corners " : "plain ") + std::to_string(i));
      // Plain words in short lists, none listed twice: only the headwords no line removes are
      // left.
      if (!corners) {
        EXPECT_TRUE(onlyRemovals) << i;
      }
    }
  }
}

TEST(DiffAsLog, ADatabaseAfterARandomLogIsRebuilt) {
  for (bool corners : {false, true}) {
    const std::vector<std::string> words = vocabulary(corners);
    std::mt19937 random(corners ? 11 : 13);
    for (int i = 0; i < 25; ++i) {
      const DbFiles base = buildDatabase(randomDatabase(random, words, corners));
      TempDir here;
      here.writeDatabase(base, randomLog(random, words, 30));
      ASSERT_NE(testing::runMendex(here.path, "y").exitCode, 2);
      const RoundTrip t = roundTrip(here, base);
      checkRoundTrip(t, std::string(corners ? "corners " : "plain ") + std::to_string(i));
      // A log never removes a headword, and with plain words a rebuilt one says it all.
      EXPECT_EQ(t.diff.out.find("\n- "), std::string::npos);
      if (!corners) {
        EXPECT_EQ(t.diff.out, "") << i;
      }
    }
  }
}

}  // namespace
}  // namespace mendex
