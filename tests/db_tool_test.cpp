// quillery-db: dump and create round trip, check on damaged fixtures, compact, and the sample.
#include "quillery_db/db_tool.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "db_fixture.h"
#include "quillery_db/check.h"
#include "quillery_db/dump.h"
#include "quillery_db/dump_input.h"
#include "quillery_db/tool.h"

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

TEST(Escapes, ShownIsCutAfter80BytesAndNeverInsideAnEscape) {
  struct Case {
    std::string field, shown;
  };
  const std::string esc = "\\x1B";  // ESC as the dump writes it, 4 bytes
  std::string twentyEsc;
  for (int i = 0; i < 20; ++i) twentyEsc += esc;
  const std::vector<Case> cases = {
      {"a\tb\\", "a\\tb\\\\"},
      {std::string(80, 'a'), std::string(80, 'a')},
      {std::string(81, 'a'), std::string(80, 'a') + "..."},
      {std::string(76, 'a') + "\x1b", std::string(76, 'a') + esc},       // 80 bytes
      {std::string(77, 'a') + "\x1b", std::string(77, 'a') + "..."},     // 81: the escape goes
      {std::string(78, 'a') + "\\b", std::string(78, 'a') + "\\\\..."},  // 80, then b goes
      {std::string(1 << 20, '\x1b'), twentyEsc + "..."},
  };
  for (const Case& c : cases) EXPECT_EQ(shown(c.field), c.shown) << c.field.size();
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
      {std::string(252, 'h') + "\tx\tyy\n",  // messages quote 80 bytes of a field
       "line 1: the entry of '" + std::string(80, 'h') + "...' would be longer than 255 bytes"},
      {"ale\t" + std::string(256, 's') + "\n",
       "line 1: synonym '" + std::string(80, 's') + "...' is longer than 255 bytes"},
      {many, "line 16384: more than 16383 headwords"},
      {"ale\nb\\qe\n", "line 2: malformed escape in 'b\\\\qe'"},  // quoted escaped
  };
  for (const Case& c : cases) {
    TempDir dir;
    dir.write("in.txt", c.text);
    RunResult r = testing::runDbTool(dir.path, {"create", "in.txt"});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.err, "quillery-db: in.txt: " + c.error + "\n");
    EXPECT_FALSE(dir.exists("QUILLERY.DAT") || dir.exists("QUILLERY.NDX") ||
                 dir.exists("QUILLERY.SRT"));
  }
}

TEST(Create, OverwritesOnlyWithForce) {
  TempDir dir;
  dir.write("quillery.ndx", "old");
  RunResult r = testing::runDbTool(dir.path, {"create", "-"}, "ale\n");
  EXPECT_EQ(r.exitCode, 2);
  // Named as the directory spells it.
  EXPECT_EQ(r.err, "quillery-db: quillery.ndx exists; nothing was written (--force overwrites)\n");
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
  // ale lists bee, which does not list ale.
  EXPECT_EQ(r.out,
            "3 headwords, 1 reference, 0 warnings, 1 one-way link, 0 bytes of the entry file "
            "unreferenced\n");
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
  EXPECT_EQ(r.exitCode, 2);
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
  EXPECT_EQ(testing::runDbTool(dir.path, {}).exitCode, 2);
  RunResult r = testing::runDbTool(dir.path, {"frobnicate"});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_EQ(r.err, "quillery-db: unknown command 'frobnicate' (see quillery-db --help)\n");
  r = testing::runDbTool(dir.path, {"dump"});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_EQ(r.err, "quillery-db: cannot open QUILLERY.DAT: No such file or directory (looked in '" +
                       dir.path + "'; quillery-db -C DIR names another directory)\n");
}

TEST(Sample, ReplayGivesTheExpectedThesaurus) {
  TempDir dir;
  std::string text = TempDir::readPath(std::string(SAMPLE_DIR) + "/thesaurus.txt");
  dir.write("QUILLERY.MOD", TempDir::readPath(std::string(SAMPLE_DIR) + "/QUILLERY.MOD"));
  ASSERT_EQ(testing::runDbTool(dir.path, {"create", "-"}, text).exitCode, 0);
  RunResult run = testing::runMendex(dir.path, "y");
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.err,
            "mendex: 14 log lines: 7 applied, 6 without effect, 1 not a log line, 0 not applied; "
            "quillery-db undo takes this run back\n"
            "mendex: line 11 is not a log line: 'X' is not an action code; codes are A, D and *\n");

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


// What a build gave: the files, or the refusal.
struct Built {
  bool ok = false;
  BuiltDatabase files;
  std::string error;
};

void expectSame(const Built& a, const Built& b, const std::string& what) {
  EXPECT_EQ(a.ok, b.ok) << what;
  EXPECT_EQ(a.error, b.error) << what;
  EXPECT_TRUE(a.files.dat == b.files.dat && a.files.ndx == b.files.ndx &&
              a.files.srt == b.files.srt)
      << what;
}

Built fromText(const std::string& text) {
  Built b;
  b.ok = buildFromDump(text, b.files, b.error);
  return b;
}

Built fromFd(int fd) {
  Built b;
  b.ok = buildFromDumpFile(fd, b.files, b.error);
  return b;
}

Built fromFile(const std::string& text) {
  TempDir dir;
  dir.write("in.txt", text);
  int fd = open(dir.file("in.txt").c_str(), O_RDONLY | O_CLOEXEC);
  Built b = fromFd(fd);
  close(fd);
  return b;
}

// Through a pipe written piece bytes at a time; what the reader leaves unread is drained, so that
// the writer always ends.
Built fromPipe(const std::string& text, size_t piece) {
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
  std::thread writer([&] {
    for (size_t at = 0; at < text.size(); at += piece)
      if (write(fds[1], text.data() + at, std::min(piece, text.size() - at)) < 0) break;
    close(fds[1]);
  });
  Built b = fromFd(fds[0]);
  char drain[4096];
  while (read(fds[0], drain, sizeof drain) > 0) {
  }
  writer.join();
  close(fds[0]);
  return b;
}

// hub with the synonyms s0 .. s<count - 1>.
std::string hubLine(const std::string& hub, int count) {
  std::string line = hub;
  for (int i = 0; i < count; ++i) line += "\t" + testing::numbered("s", i);
  return line;
}

// Lines of prefix0, prefix1, ... for first .. last.
std::string numberedLines(const std::string& prefix, int first, int last) {
  std::string text;
  for (int i = first; i <= last; ++i) text += testing::numbered(prefix, i) + "\n";
  return text;
}

// lines lines h<i>, each with 40 synonyms <i>.0 .. <i>.39 of its own: 41 different words a line.
std::string ownSynonymLines(int lines) {
  std::string text;
  for (int i = 1; i <= lines; ++i) {
    text += testing::numbered("h", i);
    for (int k = 0; k < 40; ++k) text += "\t" + std::to_string(i) + "." + std::to_string(k);
    text += "\n";
  }
  return text;
}

TEST(CreateInput, RefusesAsSoonAsTheFaultIsRead) {
  struct Case {
    const char* name;
    std::string text, error;
  };
  const std::vector<Case> cases = {
      {"41st synonym before a later malformed escape", hubLine("hub", 41) + "\tx\\q\n",
       "line 1: more than 40 synonyms"},
      {"a headword again wins over its 41 synonyms", "ale\n" + hubLine("ale", 41) + "\n",
       "line 2: headword 'ale' appears again (first on line 1)"},
      {"a long headword before a malformed synonym", std::string(300, 'h') + "\tb\\q\n",
       "line 1: the entry of '" + std::string(80, 'h') + "...' would be longer than 255 bytes"},
      {"a long synonym before a later line's fault",
       "ale\t" + std::string(256, 's') + "\nb\\qe\n",
       "line 1: synonym '" + std::string(80, 's') + "...' is longer than 255 bytes"},
      {"a synonym listed twice before a long one", "ale\tbee\tbee\t" + std::string(300, 's'),
       "line 1: synonym 'bee' listed twice"},
      {"an escape cut by TAB", "a\\\tb\n", "line 1: malformed escape in 'a\\\\'"},
      {"an escape cut by the end", "ale\n\\x4", "line 2: malformed escape in '\\\\x4'"},
      {"the 16384th line headword before a later fault",
       numberedLines("w", 1, 16384) + "b\\qe\n", "line 16384: more than 16383 headwords"},
      // 400 line headwords, then synonyms by first appearance: number 16384 is the 15984th
      // synonym, the 24th of line 400; the last 16 synonyms of line 400 are not kept.
      {"words past 16383 counted with the synonyms", ownSynonymLines(400),
       "line 400: more than 16383 headwords"},
      // hub, a, bee, b, w3 .. w16382: 16384 words. Only the last line makes a a line headword,
      // so the 16384th number goes to b, first met on line 2.
      {"a synonym that later heads a line",
       "hub\ta\nbee\tb\n" + numberedLines("w", 3, 16382) + "a\n",
       "line 2: more than 16383 headwords"},
  };
  for (const Case& c : cases) {
    Built b = fromText(c.text);
    EXPECT_FALSE(b.ok) << c.name;
    EXPECT_EQ(b.error, c.error) << c.name;
  }
}

TEST(CreateInput, FileAndPipeReadAsTheTextDoes) {
  std::vector<std::string> texts = {
      "cat\tale\tbee\nale\n",
      "zebra\tstriped horse\na\\tb\\\\c\\x01\tzebra\n\\xE9t\\xC3\\xA9\n\nstriped horse\tzebra\n",
      "",
      "ale\nbee\nale\tbee\n",
      "ale\tbee\tbee\n",
      "a\\\tb\n",
      "ale\n\\x4",
      numberedLines("w", 1, 16384),
      TempDir::readPath(std::string(SAMPLE_DIR) + "/thesaurus.txt"),
      // 399 lines of 41 words, then a headword with 23 synonyms: exactly 16383 words.
      ownSynonymLines(399) + hubLine("hub", 23) + "\n",
  };
  // Escapes across the reader's block boundaries, shifted by 0 to 3 bytes.
  std::string escapes;
  for (int i = 0; escapes.size() < 300000; ++i)
    escapes += testing::numbered("\\x41\\\\", i) + "\t\\x42\\t\\\\\\n\n";
  for (int pad = 0; pad < 4; ++pad) texts.push_back(std::string(size_t(pad), 'p') + escapes);

  for (const std::string& text : texts) {
    const Built expected = fromText(text);
    const std::string what = text.substr(0, 40) + "... (" + std::to_string(text.size()) + ")";
    expectSame(fromFile(text), expected, "file: " + what);
    expectSame(fromPipe(text, 4093), expected, "pipe: " + what);
    if (text.size() < 100000) expectSame(fromPipe(text, 1), expected, "pipe 1: " + what);
  }
  const Built full = fromText(texts[9]);
  ASSERT_TRUE(full.ok) << full.error;
  EXPECT_EQ(full.files.ndx.size(), 5u * 16383);
  EXPECT_EQ(full.files.srt.size(), 2u * 16383);
  const Built escaped = fromText(texts.back());
  ASSERT_TRUE(escaped.ok) << escaped.error;
}

TEST(CreateInput, ReadFailureNamesTheError) {
  TempDir dir;
  int fd = open(dir.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  Built b = fromFd(fd);
  close(fd);
  EXPECT_FALSE(b.ok);
  EXPECT_EQ(b.error, "cannot read: Is a directory");
}

TEST(CreateInput, MessagesQuoteFieldsEscapedAndShort) {
  const std::string mega(1 << 20, '\x1b');
  const std::vector<std::string> texts = {
      "ok\n\\q" + mega + "\n",           // malformed at once, then 1 MB of the field
      "ok\n" + mega + "\\q\n",           // too long long before the malformed escape
      "\x1b]0;title\x07" + mega + "\n",  // a long headword
      "ale\t" + mega + "\n",             // a long synonym
      mega.substr(0, 255) + "\n" + mega.substr(0, 255) + "\n",             // appears again
      "ale\t" + mega.substr(0, 255) + "\t" + mega.substr(0, 255) + "\n",  // listed twice
  };
  for (const std::string& text : texts) {
    TempDir dir;
    dir.write("in.txt", text);
    RunResult r = testing::runDbTool(dir.path, {"create", "in.txt"});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_LT(r.err.size(), 200u) << r.err;
    EXPECT_EQ(r.err.rfind("quillery-db: in.txt: line ", 0), 0u) << r.err;
    EXPECT_TRUE(std::none_of(r.err.begin(), r.err.end() - 1,
                             [](char c) { return (unsigned char)c < 0x20 || c == 0x7F; }))
        << r.err;
  }
  // The raw ESC [ 2 J of a field would clear the screen: a raw ESC is refused, named by the
  // escape dump writes for it, and after a malformed escape it is quoted as the dump writes it.
  TempDir dir;
  dir.write("in.txt", "a\x1b[2J\\q\n");
  RunResult r = testing::runDbTool(dir.path, {"create", "in.txt"});
  EXPECT_EQ(r.err,
            "quillery-db: in.txt: line 1: raw control byte 0x1B (ESC); dump writes it as \\x1B\n");
  dir.write("in.txt", "a\\q\x1b[2J\n");
  r = testing::runDbTool(dir.path, {"create", "in.txt"});
  EXPECT_EQ(r.err, "quillery-db: in.txt: line 1: malformed escape in 'a\\\\q\\x1B[2J'\n");
  std::string escapedMega;
  for (int i = 0; i < 19; ++i) escapedMega += "\\x1B";
  EXPECT_EQ(fromText("\\q" + mega).error,
            "line 1: malformed escape in '\\\\q" + escapedMega + "...'");
}

// A database whose one 255-byte entry is 'h' and 127 references to record 2. Record 1 takes the
// entry with a 1-byte headword; record 2 takes it all as its headword, so that record 1's line
// names 127 times a 255-byte headword of control bytes. Every sort slot names record 1.
DbFiles sharedEntryDatabase(int slots) {
  DbFiles f;
  f.dat = "h";
  for (int i = 0; i < 127; ++i) f.dat += hex("03 00");
  f.ndx = hex("01 00 00 01 FF  01 00 00 FF FF");
  for (int i = 0; i < slots; ++i) f.srt += hex("01 00");
  return f;
}

// Each line: h, then 127 times TAB and 'h' with 127 times \x03\x00 (8 bytes), then LF.
constexpr uint64_t kSharedEntryLine = 1 + 127 * (1 + 1 + 127 * 8) + 1;

TEST(Dump, WritesEscapedFieldsOfSharedEntries) {
  // Entry 5C 61 03 00 7F: record 1 has the headword "\a" and one reference, to record 2 (the odd
  // last byte is no slot); record 2 has the whole entry as its headword. Sort slots 1, 2, 1.
  DbFiles f;
  f.dat = hex("5C 61 03 00 7F");
  f.ndx = hex("01 00 00 02 05  01 00 00 05 05");
  f.srt = hex("01 00 02 00 01 00");
  const std::string first = "\\\\a\t\\\\a\\x03\\x00\\x7F\n";
  const std::string expected = first + "\\\\a\\x03\\x00\\x7F\n" + first;
  EXPECT_EQ(dumpOf(f), expected);
  TempDir dir;
  dir.writeDatabase(f, "");
  RunResult r = testing::runDbTool(dir.path, {"dump"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, expected);

  const std::string shared = dumpOf(sharedEntryDatabase(2));
  EXPECT_EQ(shared.size(), 2 * kSharedEntryLine);
  std::string line = "h";
  std::string synonym = "\th";
  for (int i = 0; i < 127; ++i) synonym += "\\x03\\x00";
  for (int i = 0; i < 127; ++i) line += synonym;
  EXPECT_EQ(shared, line + "\n" + line + "\n");
}

// The peak resident size of a child process, in KiB, and how it ended. A forked process counts
// the memory it shares with its parent as its own, so the tests below measure from a freshly
// started copy of the test program (a death test of the threadsafe style), which holds little;
// inherited is what the child held when forked (under the sanitizers, whose shadow of the test
// program is tens of MiB, not little), which a child working in process adds to.
struct Peak {
  int exitCode = -1;
  long kib = 0;
  long inherited = 0;
};

Peak peakOf(const std::function<void()>& child, const std::function<void()>& meanwhile = {}) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    rusage at{};
    getrusage(RUSAGE_SELF, &at);  // a forked process starts at what it inherited
    const long inherited = at.ru_maxrss;
    if (write(fds[1], &inherited, sizeof inherited) != ssize_t(sizeof inherited)) _exit(126);
    close(fds[1]);
    child();
    _exit(0);
  }
  close(fds[1]);
  long inherited = 0;
  if (read(fds[0], &inherited, sizeof inherited) != ssize_t(sizeof inherited)) inherited = 0;
  close(fds[0]);
  if (meanwhile) meanwhile();
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, usage.ru_maxrss, inherited};
}

constexpr long kPeakLimitKiB = 64 * 1024;

// Ends the process: 0 when complaint is empty, else 1 after writing it to standard error.
[[noreturn]] void exitWith(const std::string& complaint) {
  std::fputs((complaint.empty() ? "ok\n" : complaint + "\n").c_str(), stderr);
  std::_Exit(complaint.empty() ? 0 : 1);
}

// The real quillery-db dumping 1,000 slots of the shared entry: 129 MB from a 2 KB database.
std::string dumpPeakComplaint() {
  constexpr int kSlots = 1000;
  TempDir dir;
  dir.writeDatabase(sharedEntryDatabase(kSlots), "");
  int fds[2];
  if (pipe(fds) != 0) return "pipe failed";
  uint64_t bytes = 0;
  Peak peak = peakOf(
      [&] {
        dup2(fds[1], 1);
        close(fds[0]);
        close(fds[1]);
        if (chdir(dir.path.c_str()) == 0)
          execl(QUILLERY_DB_BINARY, QUILLERY_DB_BINARY, "dump", static_cast<char*>(nullptr));
        _exit(127);
      },
      [&] {
        close(fds[1]);
        std::vector<char> buffer(1 << 16);
        for (;;) {
          ssize_t n = read(fds[0], buffer.data(), buffer.size());
          if (n < 0 && errno == EINTR) continue;
          if (n <= 0) break;
          bytes += uint64_t(n);
        }
        close(fds[0]);
      });
  // A forked child's peak counts the pages it inherited, the test's own (tens of MiB under the
  // sanitizers): a peak that goes no more than 1 MiB past them is the test's, not the dump's.
  const bool small = peak.kib < kPeakLimitKiB || peak.kib <= peak.inherited + 1024;
  if (peak.exitCode == 0 && bytes == kSlots * kSharedEntryLine && small) return "";
  return "dump: exit " + std::to_string(peak.exitCode) + ", " + std::to_string(bytes) +
         " bytes (expected " + std::to_string(kSlots * kSharedEntryLine) + "), peak " +
         std::to_string(peak.kib) + " KiB (" + std::to_string(peak.inherited) +
         " KiB of it the test's)";
}

TEST(Dump, MemoryStaysSmallForAHugeDump) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(exitWith(dumpPeakComplaint()), ::testing::ExitedWithCode(0), "ok");
}

// buildFromDumpFile on a 20 MB file, in a child process: its refusal and its peak.
std::string createPeakComplaint(int kind) {
  TempDir dir;
  const std::string path = dir.file("in.txt");
  std::string expected;
  {
    // Written a chunk at a time, with no text made on the heap a line: what this process
    // leaves allocated or in a sanitizer's quarantine would count in the child's peak.
    std::ofstream out(path, std::ios::binary);
    std::string chunk;
    chunk.reserve(1 << 17);
    auto number = [&](int n) {
      char digits[16];
      chunk.append(digits, std::to_chars(digits, digits + sizeof digits, n).ptr);
    };
    auto flush = [&] {
      out.write(chunk.data(), std::streamsize(chunk.size()));
      chunk.clear();
    };
    if (kind == 0) {  // short lines, far more than 16383
      for (int i = 0; chunk.size() + size_t(out.tellp()) < (20u << 20); ++i) {
        chunk += 'w';
        number(i);
        chunk += '\n';
        if (chunk.size() > 60000) flush();
      }
      expected = "line 16384: more than 16383 headwords";
    } else {  // 16,000 lines of 40 synonyms of 30 bytes: the 384th synonym is on line 10
      for (int i = 1; i <= 16000; ++i) {
        chunk += 'h';
        number(i);
        for (int k = 0; k < 40; ++k) {
          chunk += '\t';
          const size_t start = chunk.size();
          number(i);
          chunk += '.';
          number(k);
          chunk.append(30 - (chunk.size() - start), '-');
        }
        chunk += '\n';
        if (chunk.size() > 60000) flush();
      }
      expected = "line 10: more than 16383 headwords";
    }
    flush();
  }
  const long size = long(std::ifstream(path, std::ios::binary | std::ios::ate).tellg());
  Peak peak = peakOf([&] {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    BuiltDatabase built;
    std::string error;
    bool ok = buildFromDumpFile(fd, built, error);
    if (ok || error != expected) std::fprintf(stderr, "refusal: %s\n", error.c_str());
    _exit(!ok && error == expected ? 0 : 3);
  });
  const long used = peak.kib - peak.inherited;  // in process: what the build itself touched
  if (peak.exitCode == 0 && used < kPeakLimitKiB && size >= (19 << 20)) return "";
  return "create " + std::to_string(kind) + ": exit " + std::to_string(peak.exitCode) + ", " +
         std::to_string(size) + " bytes read, peak " + std::to_string(peak.kib) + " KiB, " +
         std::to_string(used) + " KiB of it the build's";
}

TEST(CreateInput, MemoryStaysSmallForAHugeInput) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (int kind : {0, 1})
    EXPECT_EXIT(exitWith(createPeakComplaint(kind)), ::testing::ExitedWithCode(0), "ok") << kind;
}

}  // namespace
}  // namespace mendex

namespace mendex {
namespace {

TEST(Check, WarnsOfLikelyMistakes) {
  struct Case {
    const char* name;
    std::vector<testing::Word> words;
    std::string warning;  // "" for none
  };
  const std::vector<Case> cases = {
      {"empty headword", {{"", {"a"}}, {"a", {""}}}, "record 1: empty headword"},
      {"leading space", {{" a", {}}}, "record 1: headword ' a' has a leading space"},
      {"trailing space", {{"b", {}}, {"a ", {}}}, "record 2: headword 'a ' has a trailing space"},
      {"both", {{" a ", {}}}, "record 1: headword ' a ' has leading and trailing spaces"},
      {"control bytes", {{"a\rb", {}}}, "record 1: headword 'a\\rb' holds control bytes"},
      {"DEL", {{"a\x7f", {}}}, "record 1: headword 'a\\x7F' holds control bytes"},
      {"lists itself", {{"a", {"a", "b"}}, {"b", {"a"}}}, "record 1: headword 'a' lists itself"},
      {"a sound word", {{"a b", {"c"}}, {"c", {"a b"}}}, ""},
  };
  for (const Case& c : cases) {
    TempDir dir;
    dir.writeDatabase(buildDatabase(c.words), "");
    RunResult r = testing::runDbTool(dir.path, {"check"});
    EXPECT_EQ(r.exitCode, 0) << c.name;
    const std::vector<std::string> lines = splitLines(r.out);
    ASSERT_FALSE(lines.empty());
    const std::vector<std::string> warnings(lines.begin(), lines.end() - 1);
    EXPECT_EQ(warnings, c.warning.empty() ? std::vector<std::string>{}
                                          : std::vector<std::string>{"warning: " + c.warning})
        << c.name;
    EXPECT_NE(lines.back().find(c.warning.empty() ? " 0 warnings, " : " 1 warning, "),
              std::string::npos)
        << c.name << ": " << lines.back();
  }
}

TEST(Check, CountsOneWayLinksAndListsThemWhenVerbose) {
  // ale lists bee and cat; bee lists ale; cat lists nothing; dog lists cat twice over.
  TempDir dir;
  dir.writeDatabase(buildDatabase({{"ale", {"bee", "cat"}},
                                   {"bee", {"ale"}},
                                   {"cat", {}},
                                   {"dog", {"cat", "cat"}}}),
                    "");
  RunResult r = testing::runDbTool(dir.path, {"check"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out,
            "4 headwords, 5 references, 0 warnings, 2 one-way links, 0 bytes of the entry file "
            "unreferenced\n");
  r = testing::runDbTool(dir.path, {"check", "--verbose"});
  EXPECT_EQ(r.out,
            "one-way: 'ale' (record 1) lists 'cat' (record 3), which does not list it\n"
            "one-way: 'dog' (record 4) lists 'cat' (record 3), which does not list it\n"
            "4 headwords, 5 references, 0 warnings, 2 one-way links, 0 bytes of the entry file "
            "unreferenced\n");
  // Faults are counted in plain English too: record 1 twice, so not after itself, and record 2
  // in no slot.
  DbFiles f = buildDatabase({{"ale", {}}, {"bee", {}}});
  f.srt = hex("01 00 01 00");
  dir.writeDatabase(f, "");
  r = testing::runDbTool(dir.path, {"check"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(splitLines(r.out).back(),
            "2 headwords, 0 references, 0 warnings, 0 one-way links, 0 bytes of the entry file "
            "unreferenced; 3 faults");
  // ale's one reference names record 9 (0A 00): one fault.
  dir.writeDatabase({"ale" + hex("0A 00"), hex("01 00 00 03 05"), hex("01 00")}, "");
  EXPECT_EQ(splitLines(testing::runDbTool(dir.path, {"check"}).out).back(),
            "1 headword, 1 reference, 0 warnings, 0 one-way links, 0 bytes of the entry file "
            "unreferenced; 1 fault");
  dir.writeDatabase(buildDatabase({{"ale", {}}}), "");
  EXPECT_EQ(testing::runDbTool(dir.path, {"check"}).out,
            "1 headword, 0 references, 0 warnings, 0 one-way links, 0 bytes of the entry file "
            "unreferenced\n");
}

TEST(CreateInput, BytesDumpNeverWritesAreRefusedAndWhatItCanIsKept) {
  struct Case {
    const char* name;
    std::string text;
    std::string message;  // the refusal, or the warning ("" for none)
    bool refused;
    DbFiles files;  // when kept: worked out from the format's rules
  };
  const std::vector<Case> cases = {
      {"a CR LF text", "ale\r\nbee\r\n",
       "line 1: CR LF line end: this is a CR LF text; dump ends lines with LF alone (dos2unix "
       "converts it)",
       true, {}},
      {"a CR in a word", "ale\nb\ree\n",
       "line 2: raw control byte 0x0D (CR); dump writes it as \\r", true, {}},
      {"a CR at the end", "ale\r", "line 1: raw control byte 0x0D (CR); dump writes it as \\r",
       true, {}},
      {"a Ctrl-Z at the end", "ale\nbee\n\x1A",
       "line 3: raw control byte 0x1A (Ctrl-Z); dump writes it as \\x1A", true, {}},
      {"a NUL", std::string("ale\tb\0e\n", 8),
       "line 1: raw control byte 0x00 (NUL); dump writes it as \\x00", true, {}},
      {"a DEL", "a\x7f\n", "line 1: raw control byte 0x7F; dump writes it as \\x7F", true, {}},
      // ale 1, "" 2, bee 3: "" sorts first.
      {"a blank line", "ale\n\nbee\n", "line 2: an empty line, kept as the empty headword", false,
       {"alebee", hex("01 00 00 03 03  04 00 00 00 00  04 00 00 03 03"), hex("02 00 01 00 03 00")}},
      // EF BB BF ale 1, bee 2: the mark's bytes sort after bee.
      {"a byte order mark", "\xEF\xBB\xBF" "ale\nbee\n",
       "line 1: starts with a UTF-8 byte order mark, kept as the first three bytes of the "
       "headword",
       false,
       {"\xEF\xBB\xBF" "alebee", hex("01 00 00 06 06  07 00 00 03 03"), hex("02 00 01 00")}},
      {"a byte order mark's first bytes only", "\xEF\xBB" "a\n", "", false,
       {"\xEF\xBB" "a", hex("01 00 00 03 03"), hex("01 00")}},
  };
  for (const Case& c : cases) {
    // Whole, and through a pipe a byte at a time.
    expectSame(fromPipe(c.text, 1), fromText(c.text), c.name);
    TempDir dir;
    dir.write("in.txt", c.text);
    RunResult r = testing::runDbTool(dir.path, {"create", "in.txt"});
    if (c.refused) {
      EXPECT_EQ(r.exitCode, 2) << c.name;
      EXPECT_EQ(r.err, "quillery-db: in.txt: " + c.message + "\n") << c.name;
      EXPECT_FALSE(dir.exists("QUILLERY.DAT")) << c.name;
      continue;
    }
    EXPECT_EQ(r.exitCode, 0) << c.name;
    EXPECT_EQ(r.err, c.message.empty() ? "" : "quillery-db: warning: in.txt: " + c.message + "\n")
        << c.name;
    const DbFiles made = dir.readDatabase();
    EXPECT_EQ(testing::toHex(made.dat), testing::toHex(c.files.dat)) << c.name;
    EXPECT_EQ(testing::toHex(made.ndx), testing::toHex(c.files.ndx)) << c.name;
    EXPECT_EQ(testing::toHex(made.srt), testing::toHex(c.files.srt)) << c.name;
  }
}

TEST(Dump, SortSynonymsGivesEachLineInByteOrder) {
  TempDir dir;
  dir.writeDatabase(buildDatabase({{"brisk", {"zippy", "Quick", "lively"}},
                                   {"zippy", {}},
                                   {"Quick", {}},
                                   {"lively", {}}}),
                    "");
  RunResult r = testing::runDbTool(dir.path, {"dump", "--sort-synonyms"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "Quick\nbrisk\tQuick\tlively\tzippy\nlively\nzippy\n");
  EXPECT_EQ(testing::runDbTool(dir.path, {"dump"}).out,
            "Quick\nbrisk\tzippy\tQuick\tlively\nlively\nzippy\n");
}

}  // namespace
}  // namespace mendex
