// quillery-db: dump and create round trip, check on damaged fixtures, compact, and the sample.
#include "quillery_db/db_tool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "db_fixture.h"

namespace mendex {
namespace {

using testing::buildDatabase;
using testing::DbFiles;
using testing::hex;
using testing::RunResult;
using testing::TempDir;

std::string dumpOf(const DbFiles& files) {
  DbState state;
  testing::loadImages(state, files);
  return dumpDatabase(state);
}

std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

TEST(Escapes, RoundTripAndRejectMalformed) {
  const std::string raw = std::string("a\\b\tc\nd\re\x01\x1f\x7f\xe9 ") + '\0';
  std::string escaped;
  appendEscaped(escaped, raw);
  EXPECT_EQ(escaped, "a\\\\b\\tc\\nd\\re\\x01\\x1F\\x7F\xe9 \\x00");
  std::string back;
  ASSERT_TRUE(unescapeField(escaped, back));
  EXPECT_EQ(back, raw);
  for (const char* bad : {"\\", "a\\q", "\\x", "\\x1", "\\xg0"})
    EXPECT_FALSE(unescapeField(bad, back)) << bad;
  ASSERT_TRUE(unescapeField("\\x4a\\x4A", back));
  EXPECT_EQ(back, "JJ");
}

TEST(Create, BuildsTheFormatByHand) {
  // Line headwords first (cat 1, ale 2), then the synonym-only word (bee 3).
  BuiltDatabase built;
  std::string error;
  ASSERT_TRUE(buildFromDump("cat\tale\tbee\nale\n", built, error)) << error;
  EXPECT_EQ(built.dat, "cat" + hex("03 00 04 00") + "alebee");
  EXPECT_EQ(built.ndx, hex("01 00 00 03 07  08 00 00 03 03  0B 00 00 03 03"));
  EXPECT_EQ(built.srt, hex("02 00 03 00 01 00"));
}

TEST(Create, DumpGivesBackTheLinesInSortOrder) {
  const std::string text =
      "zebra\tstriped horse\n"
      "a\\tb\\\\c\\x01\tzebra\n"
      "\\xE9t\\xC3\\xA9\n"  // bytes above 0x7F are written as they are
      "\n"                  // the empty headword
      "striped horse\tzebra\ta\\tb\\\\c\\x01\n";
  BuiltDatabase built;
  std::string error;
  ASSERT_TRUE(buildFromDump(text, built, error)) << error;
  std::string dump = dumpOf({built.dat, built.ndx, built.srt});
  EXPECT_EQ(dump,
            "\n"
            "a\\tb\\\\c\\x01\tzebra\n"
            "striped horse\tzebra\ta\\tb\\\\c\\x01\n"
            "zebra\tstriped horse\n"
            "\xe9t\xc3\xa9\n");
  // And that dump creates the same database again, up to record numbering.
  BuiltDatabase again;
  ASSERT_TRUE(buildFromDump(dump, again, error)) << error;
  EXPECT_EQ(dumpOf({again.dat, again.ndx, again.srt}), dump);
}

TEST(Create, RefusesBadInputAndWritesNothing) {
  std::string many;
  for (int i = 0; i < 16384; ++i) many += testing::numbered("w", i) + "\n";
  std::string fortyOne = "hub";
  for (int i = 0; i < 41; ++i) fortyOne.append("\t").append(testing::numbered("s", i));
  struct Case {
    std::string text, error;
  };
  const std::vector<Case> cases = {
      {"ale\nbee\nale\tbee\n", "line 3: headword 'ale' appears again (first on line 1)"},
      {"ale\tbee\tbee\n", "line 1: synonym 'bee' listed twice"},
      {fortyOne + "\n", "line 1: more than 40 synonyms"},
      {std::string(252, 'h') + "\tx\tyy\n",
       "line 1: the entry of '" + std::string(252, 'h') + "' would be longer than 255 bytes"},
      {"ale\t" + std::string(256, 's') + "\n",
       "line 1: synonym '" + std::string(256, 's') + "' is longer than 255 bytes"},
      {many, "line 16384: more than 16383 headwords"},
      {"ale\nb\\qe\n", "line 2: malformed escape in 'b\\qe'"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    dir.write("in.txt", c.text);
    RunResult r = testing::runDbTool(dir.path, {"create", "in.txt"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "quillery-db: in.txt: " + c.error + "\n");
    EXPECT_FALSE(dir.exists("QUILLERY.DAT") || dir.exists("QUILLERY.NDX") ||
                 dir.exists("QUILLERY.SRT"));
  }
}

TEST(Create, OverwritesOnlyWithForce) {
  TempDir dir;
  dir.write("quillery.ndx", "old");
  RunResult r = testing::runDbTool(dir.path, {"create", "-"}, "ale\n");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "quillery-db: QUILLERY.NDX exists; nothing was written (--force overwrites)\n");
  EXPECT_FALSE(dir.exists("QUILLERY.DAT"));
  dir.write("QUILLERY.JNL", "an old journal");
  r = testing::runDbTool(dir.path, {"create", "--force", "-"}, "ale\n");
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(dir.read("QUILLERY.DAT"), "ale");
  EXPECT_EQ(dir.read("quillery.ndx"), hex("01 00 00 03 03"));
  EXPECT_FALSE(dir.exists("QUILLERY.JNL"));
  r = testing::runDbTool(dir.path, {"dump"});
  EXPECT_EQ(r.out, "ale\n");
}

struct Damage {
  const char* name;
  DbFiles files;
  std::string problem;  // "fault: ..." or "warning: ..."
};

TEST(Check, CatchesEachKindOfDamage) {
  // ale 1 lists bee; bee 2; cat 3. Entry file: ale 03 00 @1, bee @6, cat @9.
  const DbFiles good = buildDatabase({{"ale", {"bee"}}, {"bee", {}}, {"cat", {}}});
  auto with = [&](auto change) {
    DbFiles f = good;
    change(f);
    return f;
  };
  std::vector<testing::Word> crowd = {{"hub", {}}};
  for (int i = 0; i < 41; ++i) {
    crowd[0].synonyms.push_back(testing::numbered("w", 100 + i));
    crowd.push_back({crowd[0].synonyms.back(), {}});
  }
  std::vector<testing::Word> tooMany;
  for (int i = 0; i < 16384; ++i) tooMany.push_back({testing::numbered("w", 100000 + i), {}});
  const std::vector<Damage> cases = {
      {"odd sort file", with([](DbFiles& f) { f.srt += '\x01'; }),
       "fault: sort file: odd length (7 bytes)"},
      {"too many slots", buildDatabase(tooMany), "fault: sort file: 16384 slots, more than 16383"},
      {"short index", with([](DbFiles& f) { f.ndx.resize(12); }),
       "fault: index file: 2 records, fewer than the 3 sort slots"},
      {"slot out of range", with([](DbFiles& f) { f.srt = hex("01 00 02 00 04 00"); }),
       "fault: sort slot 3: record 4 out of range 1 to 3"},
      {"record twice", with([](DbFiles& f) { f.srt = hex("01 00 02 00 02 00"); }),
       "fault: sort slot 3: record 2 again (also sort slot 2)"},
      {"record in no slot", with([](DbFiles& f) { f.srt = hex("01 00 02 00 02 00"); }),
       "fault: record 3: in no sort slot"},
      {"out of order", with([](DbFiles& f) { f.srt = hex("02 00 01 00 03 00"); }),
       "fault: sort slot 2: headword 'ale' does not sort after 'bee' of sort slot 1"},
      {"entry past the end", with([](DbFiles& f) { f.ndx[14] = 4; }),
       "fault: record 3: entry at position 9, 4 bytes, lies outside the entry file (11 bytes)"},
      {"position zero", with([](DbFiles& f) { f.ndx[10] = 0; }),
       "fault: record 3: entry at position 0, 3 bytes, lies outside the entry file (11 bytes)"},
      {"entry shorter than headword", with([](DbFiles& f) { f.ndx[9] = 2; }),
       "fault: record 2: entry length 2 is less than the headword length 3"},
      {"odd reference part", with([](DbFiles& f) { f.ndx[4] = 4; }),
       "fault: record 1: reference part of odd length 1"},
      {"reference out of range", with([](DbFiles& f) { f.dat[3] = 9; }),
       "fault: record 1: reference slot 1 names record 8, past the last record 3"},
      {"gap", buildDatabase({{"ale", {"", "bee"}}, {"bee", {}}}),
       "warning: record 1: empty reference slot before a used one"},
      {"41 references", buildDatabase(crowd), "warning: record 1: 41 references, more than 40"},
  };
  for (const Damage& c : cases) {
    TempDir dir;
    dir.writeDatabase(c.files, "");
    RunResult r = testing::runDbTool(dir.path, {"check"});
    EXPECT_NE(r.out.find(c.problem + "\n"), std::string::npos) << c.name << "\n" << r.out;
    EXPECT_EQ(r.exitCode, c.problem.rfind("fault", 0) == 0 ? 1 : 0) << c.name;
  }
  TempDir dir;
  dir.writeDatabase(good, "");
  RunResult r = testing::runDbTool(dir.path, {"check"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "3 headwords, 1 references, 0 warnings, 0 bytes of the entry file unreferenced\n");
}

TEST(Compact, DropsSupersededCopiesAndKeepsTheDump) {
  TempDir dir;
  DbFiles b = buildDatabase({{"brisk", {"lively", "quick", "zippy"}}, {"lively", {}},
                             {"quick", {}}, {"zippy", {}}});
  dir.writeDatabase(b, "brisk (D) quick\r\nbrisk (A) slow\r\nlively (A) brisk\r\nbrisk (A) fast\r\n");
  ASSERT_EQ(testing::runMendex(dir.path, "y").exitCode, 0);
  std::string dump = testing::runDbTool(dir.path, {"dump"}).out;
  DbFiles replayed = dir.readDatabase();
  RunResult r = testing::runDbTool(dir.path, {"compact"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  DbFiles compacted = dir.readDatabase();
  // Superseded: brisk's original entry (11 bytes) and its first copy (11), lively's original (6).
  EXPECT_EQ(replayed.dat.size(), 27u + 6 + 11 + 8 + 6 + 13);
  EXPECT_EQ(compacted.dat.size(), replayed.dat.size() - 11 - 11 - 6);
  EXPECT_EQ(r.out, "entry file compacted from " + std::to_string(replayed.dat.size()) + " to " +
                       std::to_string(compacted.dat.size()) + " bytes\n");
  EXPECT_EQ(testing::runDbTool(dir.path, {"dump"}).out, dump);
  RunResult check = testing::runDbTool(dir.path, {"check"});
  EXPECT_EQ(check.exitCode, 0);
  EXPECT_NE(check.out.find(" 0 bytes of the entry file unreferenced"), std::string::npos);
  EXPECT_FALSE(dir.exists("QUILLERY.JNL"));
  // brisk keeps the empty slot its deletion left: lively, zippy, 0, then slow and fast were
  // added by copies, which hold no empty slot: lively zippy slow fast.
  EXPECT_NE(dump.find("brisk\tlively\tzippy\tslow\tfast\n"), std::string::npos) << dump;
}

TEST(Compact, RefusesADamagedDatabase) {
  TempDir dir;
  DbFiles f = buildDatabase({{"ale", {}}, {"bee", {}}});
  f.srt = hex("01 00 01 00");
  dir.writeDatabase(f, "");
  RunResult r = testing::runDbTool(dir.path, {"compact"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "quillery-db: compact: the database has faults; see quillery-db check\n");
  EXPECT_EQ(dir.readDatabase().dat, f.dat);
}

TEST(Tool, HelpAndUsageErrors) {
  TempDir dir;
  for (const char* command : {"dump", "create", "check", "compact"}) {
    RunResult r = testing::runDbTool(dir.path, {command, "--help"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out.rfind(std::string("usage: quillery-db ") + command, 0), 0u) << r.out;
  }
  EXPECT_EQ(testing::runDbTool(dir.path, {"--help"}).exitCode, 0);
  EXPECT_EQ(testing::runDbTool(dir.path, {}).exitCode, 1);
  RunResult r = testing::runDbTool(dir.path, {"frobnicate"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "quillery-db: unknown command 'frobnicate' (see quillery-db --help)\n");
  r = testing::runDbTool(dir.path, {"dump"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "quillery-db: cannot open QUILLERY.DAT: No such file or directory\n");
}

TEST(Sample, ReplayGivesTheExpectedThesaurus) {
  TempDir dir;
  std::string text = TempDir::readPath(std::string(SAMPLE_DIR) + "/thesaurus.txt");
  dir.write("QUILLERY.MOD", TempDir::readPath(std::string(SAMPLE_DIR) + "/QUILLERY.MOD"));
  ASSERT_EQ(testing::runDbTool(dir.path, {"create", "-"}, text).exitCode, 0);
  RunResult run = testing::runMendex(dir.path, "y");
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.err, "mendex: 14 log lines: 7 applied, 7 without effect, 0 not applied\n");

  // The expected dump: the sample's lines in sort order, with chief (only ever a synonym) as a
  // headword of its own, and the log's changes made by hand.
  std::vector<std::string> lines = splitLines(text);
  lines.push_back("chief");
  auto replace = [&](const std::string& from, const std::string& to) {
    auto it = std::find(lines.begin(), lines.end(), from);
    ASSERT_NE(it, lines.end()) << from;
    *it = to;
  };
  replace("brisk\tlively\tquick\tnimble\tspry\tagile",
          "brisk\tlively\tquick\tnimble\tspry\tagile\tzippy");
  lines.push_back("zippy\tbrisk");
  replace("slow\tsluggish\tleisurely\tunhurried\tplodding",
          "slow\tsluggish\tleisurely\tunhurried\tsnail-paced");
  lines.push_back("snail-paced\tslow");
  lines.push_back("zestful\tbrisk");
  replace("old\taged\tancient\telderly\tantique\tvintage",
          "old\taged\tancient\telderly\tantique\tvintage\tnew");
  replace("chief", "chief\tboss");
  std::sort(lines.begin(), lines.end());
  std::string expected;
  for (const std::string& l : lines) expected += l + "\n";
  EXPECT_EQ(testing::runDbTool(dir.path, {"dump"}).out, expected);
  RunResult check = testing::runDbTool(dir.path, {"check"});
  EXPECT_EQ(check.exitCode, 0) << check.out;
}

}  // namespace
}  // namespace mendex
