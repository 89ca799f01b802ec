// quillery-db diff --as-log on damaged databases: what it says of its log holds once mendex has
// replayed the log onto a copy of the base. It says the log says it all only when diff then
// finds no difference; otherwise it exits 1 and names the headwords concerned.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/escape.h"
#include "db_fixture.h"
#include "thesaurus/format.h"

namespace mendex {
namespace {

using testing::buildDatabase;
using testing::DbFiles;
using testing::RunResult;
using testing::TempDir;
using testing::Word;

// diff --as-log of here from base; its log replayed by mendex (answering yes by option) onto a
// copy of base; and diff --order of here with the copy, as a user checks a rebuilt log.
struct Checked {
  TempDir hereDir, baseDir, copyDir;
  RunResult asLog, mendex, after;
  Checked(const DbFiles& here, const DbFiles& base) {
    hereDir.writeDatabase(here, "");
    baseDir.writeDatabase(base, "");
    asLog = testing::runDbTool(hereDir.path, {"diff", "--as-log", baseDir.path});
    copyDir.writeDatabase(base, asLog.out);
    testing::Child child = testing::startMendex(copyDir.path, MENDEX_BINARY, {}, {"--yes"});
    mendex = testing::finish(child, "");
    after = testing::runDbTool(hereDir.path, {"diff", "--order", copyDir.path});
  }
  // text with BASE and COPY standing for the two directories' paths.
  std::string paths(std::string text) const {
    for (const auto& [name, path] : {std::pair{"BASE", baseDir.path}, {"COPY", copyDir.path}})
      for (size_t at; (at = text.find(name)) != std::string::npos;) text.replace(at, 4, path);
    return text;
  }
};

// The differences --as-log names as left: each "SIGN 'HEADWORD' ['SYNONYM']".
std::vector<std::string> namedAsLeft(const std::string& err) {
  const std::string prefix = "quillery-db: diff: cannot log ";
  std::vector<std::string> out;
  for (size_t at = 0; (at = err.find(prefix, at)) != std::string::npos;) {
    at += prefix.size();
    const size_t end = err.find("': ", at);  // the last quote before the reason
    out.push_back(err.substr(at, end + 1 - at));
  }
  return out;
}

// diff's lines as --as-log names them.
std::vector<std::string> asNamed(const std::string& diffOut) {
  std::vector<std::string> out;
  for (size_t at = 0, end; at < diffOut.size(); at = end + 1) {
    end = diffOut.find('\n', at);
    const std::string line = diffOut.substr(at, end - at);
    const size_t tab = line.find('\t');
    std::string headword, synonym;
    EXPECT_TRUE(unescapeField(line.substr(2, tab == std::string::npos ? tab : tab - 2), headword));
    std::string named = line.substr(0, 2) + mendex::quoted(headword);
    if (tab != std::string::npos) {
      EXPECT_TRUE(unescapeField(line.substr(tab + 1), synonym));
      named += " " + mendex::quoted(synonym);
    }
    out.push_back(named);
  }
  return out;
}

TEST(DiffAsLogProof, ASortSlotNamingNoRecordIsNamedNotClaimed) {
  // A sort slot naming record 0, or a record past the index, reads as whatever the shared index
  // buffer holds: zeros at a fresh start-up. Record 1 is in no slot.
  struct Case {
    const char* name;
    std::vector<Word> base;
    std::string sort;  // the base's sort file
    std::vector<Word> here;
    std::string log, err;
    std::string afterOut, afterErr;  // diff --order once mendex replayed the log
    int afterExit;
  };
  const std::string faults =
      "quillery-db: diff: 'BASE': fault: record 1: in no sort slot\n"
      "quillery-db: diff: 'BASE' has 2 faults (see quillery-db check), so ";
  const std::vector<Case> cases = {
      // The slot reads as the empty headword at a fresh start-up. 'ale (*)' finds no 'ale' at
      // first, loads the synonyms of the entry its lookup ended on (bee's, which reads record 1
      // into the buffer), then finds 'ale' when it looks again: it is without effect, so no line
      // adds 'ale' and everything of it is left.
      {"a slot naming record 0: still different after the replay",
       {{"ale", {"bee", "bee", "ale"}}, {"bee", {"ale"}}},
       testing::hex("00 00 02 00"),
       {{"ale", {"bee", "ale"}}, {"bee", {"ale"}}},
       "",
       "quillery-db: diff: 'BASE': fault: sort slot 1: record 0 out of range 1 to 2\n" + faults +
           "the log cannot be vouched for\n"
           "quillery-db: diff: cannot log - '': no log line removes a headword\n"
           "quillery-db: diff: cannot log + 'ale': the replay leaves 'ale (*)' without effect\n"
           "quillery-db: diff: cannot log + 'ale' 'bee': its headword is not added\n"
           "quillery-db: diff: cannot log + 'ale' 'ale': its headword is not added\n"
           "quillery-db: diff: 4 differences left that no log line makes (listed above)\n",
       "- \n+ ale\n+ ale\tbee\n+ ale\tale\n",
       "",
       1},
      // 'cat (*)' is applied; slot 1 still reads as the empty headword once the files are read
      // afresh, whatever the replay's last reads left in the buffer.
      {"a slot naming record 0: its empty headword stays after the replay",
       {{"ale", {}}, {"bee", {}}},
       testing::hex("00 00 02 00"),
       {{"bee", {}}, {"cat", {}}},
       "cat (*)\r\n",
       "quillery-db: diff: 'BASE': fault: sort slot 1: record 0 out of range 1 to 2\n" + faults +
           "a replay there of the log's lines on 'cat' cannot be vouched for\n"
           "quillery-db: diff: cannot log - '': no log line removes a headword\n"
           "quillery-db: diff: 1 difference left that no log line makes (listed above)\n",
       "- \n",
       "",
       1},
      // Slot 2 of 4, the first a lookup probes, reads as what the buffer holds. Looking 'cat' up
      // from a fresh start-up it reads as the empty headword, and 'cat' is found; once cat's
      // synonyms are loaded it reads as 'dog', and 'cat' would not be. So the lookups that
      // choose cat's line must not be left behind for the line; the line's own search for 'ale'
      // then finds it past 'dog'. The log says it all, but the base has faults.
      {"a slot naming record 0 in the middle: the line a replay can apply is written",
       {{"bee", {}}, {"ale", {"bee"}}, {"cat", {"dog"}}, {"dog", {}}},
       testing::hex("02 00 00 00 03 00 04 00"),
       {{"ale", {"bee"}}, {"bee", {}}, {"cat", {"dog", "ale"}}, {"dog", {}}},
       "cat (A) ale\r\n",
       "quillery-db: diff: 'BASE': fault: sort slot 2: record 0 out of range 1 to 4\n"
       "quillery-db: diff: 'BASE': fault: record 1: in no sort slot\n"
       "quillery-db: diff: 'BASE' has 2 faults (see quillery-db check), so a replay there of the "
       "log's lines on 'cat' cannot be vouched for\n",
       "",
       "",
       0},
      // The new headword 'cat' gets record 3, which slot 1 then names too.
      {"a slot naming the record a new headword gets: that headword twice after the replay",
       {{"ale", {}}, {"bee", {}}},
       testing::hex("03 00 02 00"),
       {{"bee", {}}, {"cat", {}}},
       "cat (*)\r\n",
       "quillery-db: diff: 'BASE': fault: sort slot 1: record 3 out of range 1 to 2\n" + faults +
           "a replay there of the log's lines on 'cat' cannot be vouched for\n"
           "quillery-db: diff: a replay of the log onto 'BASE' leaves the headword 'cat' in the "
           "sort file twice; see quillery-db check\n",
       "",
       "quillery-db: diff: 'COPY': the headword 'cat' is in the sort file twice; see quillery-db "
       "check\n",
       2},
  };
  for (const Case& c : cases) {
    DbFiles base = buildDatabase(c.base);
    base.srt = c.sort;
    const Checked t(buildDatabase(c.here), base);
    EXPECT_EQ(t.asLog.out, c.log) << c.name;
    EXPECT_EQ(t.asLog.err, t.paths(c.err)) << c.name;
    EXPECT_EQ(t.asLog.exitCode, 1) << c.name;
    EXPECT_EQ(t.mendex.exitCode, 0) << c.name << t.mendex.err;
    EXPECT_EQ(t.after.out, c.afterOut) << c.name;
    EXPECT_EQ(t.after.err, t.paths(c.afterErr)) << c.name;
    EXPECT_EQ(t.after.exitCode, c.afterExit) << c.name;
  }
}

TEST(DiffAsLogProof, EveryClaimOnADamagedBaseHoldsAfterTheReplay) {
  // The sound base: ale lists bee; bee lists ale and cat. Entry file: "ale" 03 00 (bytes 0-4),
  // "bee" 02 00 04 00 (5-11), "cat" (12-14); index: a record of 5 bytes each; sort: 3 slots.
  const std::vector<Word> sound = {{"ale", {"bee"}}, {"bee", {"ale", "cat"}}, {"cat", {}}};
  const std::vector<Word> wanted = {
      {"ale", {"bee", "cat"}}, {"bee", {"ale", "cat"}}, {"cat", {"ale"}}, {"dog", {}}};
  struct Case {
    const char* name;
    std::function<void(DbFiles&)> damageBase, damageHere;
    int exitCode;       // 0: the log says it all; 1: it is named what is not; 2: refused
    std::string named;  // a headword its messages name, unless the log says it all
  };
  const auto none = [](DbFiles&) {};
  const std::vector<Case> cases = {
      {"a reference slot naming a record past the index",  // bee's reference to cat
       [](DbFiles& f) { f.dat.replace(10, 2, testing::le16(0x7FFF)); }, none, 1, "bee"},
      {"a reference slot of -1, which reads as empty and check only warns of",
       [](DbFiles& f) { f.dat.replace(8, 2, testing::le16(0xFFFF)); }, none, 0, ""},
      {"the index cut inside its last record", [](DbFiles& f) { f.ndx.resize(13); }, none, 1,
       "cat"},
      {"the index a record shorter than the sort file: cat's slot reads ale's record again",
       [](DbFiles& f) { f.ndx.resize(10); }, none, 2, "ale"},
      {"the entry file cut inside the last entry", [](DbFiles& f) { f.dat.resize(13); }, none, 1,
       "cat"},
      {"a sort file of odd length", [](DbFiles& f) { f.srt += '\x01'; }, none, 1, "dog"},
      {"a headword length past its entry length", [](DbFiles& f) { f.ndx[4] = 2; }, none, 1, "ale"},
      {"spare index records past the headword count, which check allows",
       [](DbFiles& f) { f.ndx += f.ndx.substr(0, 10); }, none, 0, ""},
      {"an index longer than the format can address, which mendex refuses",
       [](DbFiles& f) { f.ndx += std::string(size_t(kMaxHeadwords) * kIndexRecordSize, '\0'); },
       none, 1, "dog"},
      {"a headword in two sort slots",
       [](DbFiles& f) { f.srt = testing::hex("01 00 02 00 02 00"); }, none, 2, "bee"},
      {"the database here damaged", none, [](DbFiles& f) { f.srt += '\x01'; }, 1, "dog"},
  };
  for (const Case& c : cases) {
    DbFiles base = buildDatabase(sound), here = buildDatabase(wanted);
    c.damageBase(base);
    c.damageHere(here);
    const Checked t(here, base);
    EXPECT_EQ(t.asLog.exitCode, c.exitCode) << c.name << "\n" << t.asLog.err;
    if (t.asLog.exitCode == 0) {  // the claim: nothing is left once mendex has replayed the log
      EXPECT_EQ(t.asLog.err, "") << c.name;
      EXPECT_EQ(t.mendex.exitCode, 0) << c.name << "\n" << t.mendex.err;
      EXPECT_EQ(t.after.out, "") << c.name;
      EXPECT_EQ(t.after.exitCode, 0) << c.name << "\n" << t.after.err;
      continue;
    }
    EXPECT_NE(t.asLog.err.find(mendex::quoted(c.named)), std::string::npos) << c.name << "\n"
                                                                            << t.asLog.err;
    if (t.asLog.exitCode == 2) continue;  // refused: no log
    // What diff finds after the replay is what was named as left, in order.
    EXPECT_EQ(namedAsLeft(t.asLog.err), asNamed(t.after.out)) << c.name << "\n" << t.asLog.err;
  }
}

}  // namespace
}  // namespace mendex
