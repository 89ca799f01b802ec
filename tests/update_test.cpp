// Replays through the real binary on small fixtures; every expected byte is worked out by hand
// from the file formats.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "db_fixture.h"
#include "thesaurus/lookup.h"
#include "thesaurus/synonyms.h"

namespace mendex {
namespace {

using testing::buildDatabase;
using testing::DbFiles;
using testing::hex;
using testing::le16;
using testing::RunResult;
using testing::TempDir;
using testing::kScreen;
using testing::toHex;


struct Replay {
  RunResult run;
  DbFiles after;
};

Replay replay(const DbFiles& before, const std::string& log) {
  TempDir dir;
  dir.writeDatabase(before, log);
  Replay r;
  r.run = testing::runMendex(dir.path, "y");
  r.after = dir.readDatabase();
  return r;
}

void expectFiles(const DbFiles& got, const DbFiles& want, const std::string& what) {
  EXPECT_EQ(toHex(got.dat), toHex(want.dat)) << what << ": entry file";
  EXPECT_EQ(toHex(got.ndx), toHex(want.ndx)) << what << ": index file";
  EXPECT_EQ(toHex(got.srt), toHex(want.srt)) << what << ": sort file";
}

// ale = 1, bee = 2, cat = 3: "alebeecat".
DbFiles abc() { return buildDatabase({{"ale", {}}, {"bee", {}}, {"cat", {}}}); }

// brisk = 1 lists lively = 2 and quick = 3; slow = 4.
// Entry file: brisk 03 00 04 00 @1, lively @10, quick @16, slow @21; 24 bytes.
DbFiles brisk2() {
  return buildDatabase({{"brisk", {"lively", "quick"}}, {"lively", {}}, {"quick", {}}, {"slow", {}}});
}

// brisk = 1 lists lively = 2, quick = 3, zippy = 4.
// Entry file: brisk 03 00 04 00 05 00 @1, lively @12, quick @18, zippy @23; 27 bytes.
DbFiles brisk3() {
  return buildDatabase({{"brisk", {"lively", "quick", "zippy"}}, {"lively", {}}, {"quick", {}},
                        {"zippy", {}}});
}

struct Case {
  const char* name;
  DbFiles before;
  std::string log;
  std::string messages;
  DbFiles after;
  std::string summary;
};

void runCases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    Replay r = replay(c.before, c.log);
    EXPECT_EQ(r.run.exitCode, 0) << c.name << "\n" << r.run.err;
    EXPECT_EQ(r.run.out, kScreen + "\r\n\r\n" + c.messages) << c.name;
    expectFiles(r.after, c.after, c.name);
    // A run that changed the files says that undo takes it back.
    const bool changed = c.after.dat != c.before.dat || c.after.ndx != c.before.ndx ||
                         c.after.srt != c.before.srt;
    EXPECT_EQ(r.run.err, "mendex: " + c.summary +
                             (changed ? "; quillery-db undo takes this run back" : "") + "\n")
        << c.name;
  }
}

TEST(Dispatch, EveryRowOfTheTable) {
  DbFiles b = brisk2();
  runCases({
      {"found, other code", b, "brisk (X) slow\r\nbrisk (*)\r\nbrisk (a) slow\r\n", "", b,
       "3 log lines: 0 applied, 1 without effect, 2 not log lines, 0 not applied\n"
       "mendex: line 1 is not a log line: 'X' is not an action code; codes are A, D and *\n"
       "mendex: line 3 is not a log line: 'a' is not an action code; codes are A, D and *; "
       "probably meant 'brisk (A) slow'"},
      {"missing, A or D", b, "nope (A) slow\r\nnope (D) slow\r\n", "", b,
       "2 log lines: 0 applied, 2 without effect, 0 not applied"},
      {"missing, other code", b, "nope (X) slow\r\nnope\r\n", "", b,
       "2 log lines: 0 applied, 0 without effect, 2 not log lines, 0 not applied\n"
       "mendex: line 1 is not a log line: 'X' is not an action code; codes are A, D and *\n"
       "mendex: line 2 is not a log line: no ' (' before an action code: a log line is 'HEADWORD (A) SYNONYM', 'HEADWORD (D) SYNONYM' or 'WORD (*)'"},
      {"found, A listed", b, "brisk (A) lively\r\n", "Adding lively to brisk\r\n", b,
       "1 log line: 0 applied, 1 without effect, 0 not applied"},
      {"found, D not listed", b, "brisk (D) slow\r\n", "Deleting slow from brisk\r\n", b,
       "1 log line: 0 applied, 1 without effect, 0 not applied"},
      {"empty log", b, "", "", b, "0 log lines: 0 applied, 0 without effect, 0 not applied"},
  });
}

TEST(NewHeadword, InsertsAtTheBisectionPoint) {
  DbFiles a = abc();
  const std::string ndx3 = a.ndx;
  DbFiles empty;
  DbFiles thousand;
  thousand.dat = std::string(1000, '.');
  runCases({
      {"between", a, "bat (*)\r\n", "Adding bat to database.\r\n",
       {"alebeecatbat", ndx3 + hex("0A 00 00 03 03"), hex("01 00 04 00 02 00 03 00")},
       "1 log line: 1 applied, 0 without effect, 0 not applied"},
      {"after all", a, "dog (*)\r\n", "Adding dog to database.\r\n",
       {"alebeecatdog", ndx3 + hex("0A 00 00 03 03"), hex("01 00 02 00 03 00 04 00")},
       "1 log line: 1 applied, 0 without effect, 0 not applied"},
      {"before all", a, "aardvark (*)\r\n", "Adding aardvark to database.\r\n",
       {"alebeecataardvark", ndx3 + hex("0A 00 00 08 08"), hex("04 00 01 00 02 00 03 00")},
       "1 log line: 1 applied, 0 without effect, 0 not applied"},
      {"already there", a, "bee (*)\r\n", "", a,
       "1 log line: 0 applied, 1 without effect, 0 not applied"},
      {"empty database", empty, "word (*)\r\n", "Adding word to database.\r\n",
       {"word", hex("01 00 00 04 04"), hex("01 00")},
       "1 log line: 1 applied, 0 without effect, 0 not applied"},
      {"after a 1,000-byte entry file", thousand, "x (*)\r\n", "Adding x to database.\r\n",
       {thousand.dat + "x", hex("E9 03 00 01 01"), hex("01 00")},
       "1 log line: 1 applied, 0 without effect, 0 not applied"},
      {"30 characters whole", a, std::string(30, 'm') + " (*)\r\n",
       "Adding " + std::string(30, 'm') + " to database.\r\n",
       {"alebeecat" + std::string(30, 'm'), ndx3 + hex("0A 00 00 1E 1E"),
        hex("01 00 02 00 03 00 04 00")},
       "1 log line: 1 applied, 0 without effect, 0 not applied"},
      {"twice in one log", a, "bat (*)\r\nbat (*)\r\n", "Adding bat to database.\r\n",
       {"alebeecatbat", ndx3 + hex("0A 00 00 03 03"), hex("01 00 04 00 02 00 03 00")},
       "2 log lines: 1 applied, 1 without effect, 0 not applied"},
  });
}

TEST(AddSynonym, ExistingNewSelfEmptyAndSpacedTargets) {
  DbFiles b = brisk2();
  const std::string ndxTail = b.ndx.substr(5);
  const std::string copyOf = "brisk" + hex("03 00 04 00");
  runCases({
      {"existing target", b, "brisk (A) slow\r\n", "Adding slow to brisk\r\n",
       {b.dat + copyOf + hex("05 00"), hex("19 00 00 05 0B") + ndxTail, b.srt},
       "1 log line: 1 applied, 0 without effect, 0 not applied"},
      {"new target zippy", b, "brisk (A) zippy\r\n", "Adding zippy to brisk\r\n",
       {b.dat + "zippy" + hex("02 00") + copyOf + hex("06 00"),
        hex("20 00 00 05 0B") + ndxTail + hex("19 00 00 05 07"),
        hex("01 00 02 00 03 00 04 00 05 00")},
       "1 log line: 1 applied, 0 without effect, 0 not applied"},
      {"target is the headword", b, "brisk (A) brisk\r\n", "Adding brisk to brisk\r\n",
       {b.dat + copyOf + hex("02 00"), hex("19 00 00 05 0B") + ndxTail, b.srt},
       "1 log line: 1 applied, 0 without effect, 0 not applied"},
      {"empty target", b, "brisk (A) \r\n", "Adding  to brisk\r\n",
       {b.dat + hex("02 00") + copyOf + hex("06 00"),
        hex("1B 00 00 05 0B") + ndxTail + hex("19 00 00 00 02"),
        hex("05 00 01 00 02 00 03 00 04 00")},
       "1 log line: 1 applied, 0 without effect, 0 not applied"},
      {"trailing-space target", b, "brisk (A) slow \r\n", "Adding slow  to brisk\r\n",
       {b.dat + "slow " + hex("02 00") + copyOf + hex("06 00"),
        hex("20 00 00 05 0B") + ndxTail + hex("19 00 00 05 07"),
        hex("01 00 02 00 03 00 04 00 05 00")},
       "1 log line: 1 applied, 0 without effect, 0 not applied"},
      {"added twice", b, "brisk (A) slow\r\nbrisk (A) slow\r\n",
       "Adding slow to brisk\r\nAdding slow to brisk\r\n",
       {b.dat + copyOf + hex("05 00"), hex("19 00 00 05 0B") + ndxTail, b.srt},
       "2 log lines: 1 applied, 1 without effect, 0 not applied"},
  });
}

TEST(AddSynonym, ListedCheckComparesWholeTrimmedTexts) {
  // brisk lists 'Lively' and 'lively one'; adding 'lively' is no duplicate of either.
  DbFiles b = buildDatabase({{"brisk", {"Lively", "lively one"}}, {"Lively", {}}, {"lively one", {}}});
  Replay r = replay(b, "brisk (A) lively\r\n");
  EXPECT_EQ(r.after.srt, hex("02 00 01 00 04 00 03 00"));  // Lively < brisk < lively < lively one
  EXPECT_EQ(r.after.dat.substr(b.dat.size()), "lively" + hex("02 00") + "brisk" +
                                                  hex("03 00 04 00 05 00"));
}

TEST(DeleteSynonym, RewritesTheReferencesInPlace) {
  DbFiles b = brisk3();
  const std::string tail = b.dat.substr(11);
  auto withRefs = [&](const std::string& refs) {
    return DbFiles{"brisk" + hex(refs) + tail, b.ndx, b.srt};
  };
  DbFiles one = buildDatabase({{"ale", {"bee"}}, {"bee", {}}});
  const DbFiles atZero{"xyzw", hex("00 00 00 00 04"), hex("01 00")};
  runCases({
      {"middle", b, "brisk (D) quick\r\n", "Deleting quick from brisk\r\n",
       withRefs("03 00 05 00 00 00"), "1 log line: 1 applied, 0 without effect, 0 not applied"},
      {"first", b, "brisk (D) lively\r\n", "Deleting lively from brisk\r\n",
       withRefs("04 00 05 00 00 00"), "1 log line: 1 applied, 0 without effect, 0 not applied"},
      {"last", b, "brisk (D) zippy\r\n", "Deleting zippy from brisk\r\n",
       withRefs("03 00 04 00 00 00"), "1 log line: 1 applied, 0 without effect, 0 not applied"},
      {"not listed", b, "brisk (D) slow\r\n", "Deleting slow from brisk\r\n", b,
       "1 log line: 0 applied, 1 without effect, 0 not applied"},
      {"two deletions", b, "brisk (D) quick\r\nbrisk (D) lively\r\n",
       "Deleting quick from brisk\r\nDeleting lively from brisk\r\n",
       withRefs("05 00 00 00 00 00"), "2 log lines: 2 applied, 0 without effect, 0 not applied"},
      {"only synonym", one, "ale (D) bee\r\n", "Deleting bee from ale\r\n",
       {"ale" + hex("00 00") + "bee", one.ndx, one.srt},
       "1 log line: 1 applied, 0 without effect, 0 not applied"},
      // An empty headword at position 0 reads its entry as 4 spaces: two references to record
      // 8223, which does not exist, both read as empty texts from the shared buffer. Deleting ""
      // rewrites slot 1 (offset -1, dropped) with 20 20 and slot 2 (offset 1) with 00 00.
      {"empty headword at position 0", atZero, " (D) \r\n", "Deleting  from \r\n",
       {"x" + hex("00 00") + "w", atZero.ndx, atZero.srt},
       "1 log line: 1 applied, 0 without effect, 0 not applied"},
  });
}

// Damaged records whose entry length is less than their headword length: the entry is read as
// fewer bytes than the headword has, and the copy an addition makes still begins with the
// headword's text (the word the lookup found), whatever an earlier read left in memory.
TEST(AddSynonym, CopyOfAnEntryShorterThanItsHeadwordHoldsTheHeadword) {
  // b...b (record 1) has headword length 20 and entry length 0; cc (2) lists it; z...z (3).
  // cc gains dd (new, record 4, at slot 3); b...b gains ee (new, record 5, at slot 4), its copy
  // b...b 06 00 at position 91; ee's only synonym is then b...b, which is deleted.
  const std::string b(20, 'b'), z(50, 'z');
  const DbFiles before{b + hex("03 00") + "cc" + hex("02 00") + z,
                       hex("01 00 00 14 00  17 00 00 02 04  1b 00 00 32 32"),
                       hex("01 00 02 00 03 00")};
  const DbFiles after{
      before.dat + "dd" + hex("03 00") + "cc" + hex("02 00 05 00") + "ee" + hex("00 00") + b +
          hex("06 00"),
      hex("5b 00 00 14 16  51 00 00 02 06  1b 00 00 32 32  4d 00 00 02 04  57 00 00 02 04"),
      hex("01 00 02 00 04 00 05 00 03 00")};
  // The index file ends 4 bytes into 'ne' (record 6): its entry length is what the read leaves
  // of the buffer (0, as nothing was read before), so its entry is read as no bytes. Records 7
  // and 8 lie past the index file's end, and records 1, 2 and 4 past the entry file's end.
  // quickpabe (record 9, after 8 slots, so at offset 40 past a gap of zeros) goes in at slot 7:
  // the bisection's last probe is slot 6, whose headword (record 4) reads as spaces. Then 'ne'
  // 0A 00 is appended at position 49 (0x31) and record 6 repointed there. The same line again no
  // longer finds 'ne': its bisection probes slot 5 (record 8, zeros: an empty headword at
  // position 0, less), slot 7 (quickpabe, greater), then slot 6 (spaces, less) to the end.
  const DbFiles cut{hex("6e 65 09 00 71 75 69 63 6b 69 73 62 65 03 00 09 00 6c e9 79 04 00 02 00 "
                        "03 00 07 73 61 61 6e 76 6f 68 6f 04 00"),
                    hex("3e 00 00 0e 10  30 00 00 06 0e  1c 00 00 02 02  4e 00 00 09 0f  "
                        "12 00 00 03 0a  01 00 00 02"),
                    hex("02 00 07 00 05 00 06 00 08 00 04 00 03 00 01 00")};
  const DbFiles cutAfter{
      cut.dat + hex("71 75 69 63 6b 70 61 62 65 07 00 6e 65 0a 00"),
      cut.ndx.substr(0, 25) + hex("31 00 00 02 04") + std::string(10, '\0') +
          hex("26 00 00 09 0b"),
      hex("02 00 07 00 05 00 06 00 08 00 04 00 09 00 03 00 01 00")};
  runCases({{"entry length 0", before, "cc (A) dd\r\n" + b + " (A) ee\r\nee (D) " + b + "\r\n",
             "Adding dd to cc\r\nAdding ee to " + b + "\r\nDeleting " + b + " from ee\r\n", after,
             "3 log lines: 3 applied, 0 without effect, 0 not applied"},
            {"index file cut in the headword's record", cut,
             "ne (A) quickpabe\r\nne (A) quickpabe\r\n", "Adding quickpabe to ne\r\n", cutAfter,
             "2 log lines: 1 applied, 1 without effect, 0 not applied"}});
}

TEST(DeleteSynonym, TextRewrittenByAnEarlierLineIsComparedAsItReadsNow) {
  // Record 5 (not in the sort file) is dog's only synonym, and its 2-byte headword lies in ale's
  // reference slots: 03 00 at first. Deleting bee from ale rewrites those slots to 04 00 00 00,
  // so record 5 then reads 04 00, whose trimmed text is the single byte 04.
  const DbFiles before{"ale" + hex("03 00 04 00") + "beecatdog" + hex("06 00"),
                       hex("01 00 00 03 07  08 00 00 03 03  0B 00 00 03 03  0E 00 00 03 05"
                           "  04 00 00 02 02"),
                       hex("01 00 02 00 03 00 04 00")};
  const std::string byte4 = hex("04");
  runCases({
      {"rewritten synonym", before,
       "dog (D) zz\r\nale (D) bee\r\ndog (D) " + byte4 + "\r\n",
       "Deleting zz from dog\r\nDeleting bee from ale\r\nDeleting " + byte4 + " from dog\r\n",
       {"ale" + hex("04 00 00 00") + "beecatdog" + hex("00 00"), before.ndx, before.srt},
       "3 log lines: 2 applied, 1 without effect, 0 not applied"},
  });
}

// --- Faults of the old program, mended ----------------------------------------------------------

TEST(EntryCopies, DeleteThenAddCopiesOnlyWhatIsListed) {
  // After 'brisk (D) quick' the entry is brisk 03 00 05 00 00 00. The old copy recorded the old
  // entry length + 2 (13) over 11 written bytes, so the next load read the following bytes as
  // references. The copy holds the two listed references and the new one, and says 11.
  DbFiles b = brisk3();
  Replay r = replay(b, "brisk (D) quick\r\nbrisk (A) slow\r\nbrisk (A) quick\r\n");
  EXPECT_EQ(r.run.exitCode, 0) << r.run.err;
  // slow is new: slow 02 00 @28, copy brisk 03 00 05 00 06 00 @34, copy brisk 03 00 05 00 06 00
  // 04 00 @45 (0x2D), 13 bytes.
  EXPECT_EQ(toHex(r.after.dat.substr(27)),
            toHex("slow" + hex("02 00") + "brisk" + hex("03 00 05 00 06 00") + "brisk" +
                  hex("03 00 05 00 06 00 04 00")));
  EXPECT_EQ(toHex(r.after.ndx.substr(0, 5)), "2D 00 00 05 0D");
  DbState state;
  testing::loadImages(state, r.after);
  lookupHeadword(state, "brisk");
  loadSynonyms(state);
  ASSERT_EQ(state.synonyms.count, 4);
  EXPECT_EQ(synonymText(state, 1), "lively");
  EXPECT_EQ(synonymText(state, 2), "zippy");
  EXPECT_EQ(synonymText(state, 3), "slow");
  EXPECT_EQ(synonymText(state, 4), "quick");
}

TEST(EntryCopies, LongHeadwordGainsASynonymWhole) {
  // The old copy wrote 27 characters and recorded 30.
  const std::string h30(30, 'h');
  DbFiles b = buildDatabase({{h30, {"ale"}}, {"ale", {}}});
  Replay r = replay(b, h30 + " (A) ale\r\n");  // already listed: nothing
  expectFiles(r.after, b, "listed");
  r = replay(b, h30 + " (A) " + h30 + "\r\n");
  EXPECT_EQ(toHex(r.after.dat.substr(b.dat.size())), toHex(h30 + hex("03 00 02 00")));
  EXPECT_EQ(toHex(r.after.ndx.substr(0, 5)), "24 00 00 1E 22");  // @36, 30, 34
}

TEST(EntryCopies, LongSynonymCanBeDeleted) {
  const std::string s30(30, 's');
  DbFiles b = buildDatabase({{"ale", {s30}}, {s30, {}}});
  Replay r = replay(b, "ale (D) " + s30 + "\r\n");
  EXPECT_EQ(toHex(r.after.dat), toHex("ale" + hex("00 00") + s30));
  // And a 27-character prefix counts as no listed synonym.
  r = replay(b, "ale (D) " + std::string(27, 's') + "\r\n");
  expectFiles(r.after, b, "prefix");
}

TEST(EntryCopies, InterleavedEmptySlotLeavesNoReferenceTwice) {
  // ale's references: bee, empty, cat. Deleting bee: the old rewrite of the first two slots left
  // cat, 0, cat.
  DbFiles b = buildDatabase({{"ale", {"bee", "", "cat"}}, {"bee", {}}, {"cat", {}}});
  Replay r = replay(b, "ale (D) bee\r\n");
  EXPECT_EQ(toHex(r.after.dat), toHex("ale" + hex("04 00 00 00 00 00") + "beecat"));
}

TEST(FormatLimits, FortyFirstSynonymRefused) {
  std::vector<testing::Word> words = {{"hub", {}}};
  for (int i = 0; i < 40; ++i) {
    std::string w = testing::numbered("w", 100 + i);
    words[0].synonyms.push_back(w);
    words.push_back({w, {}});
  }
  DbFiles b = buildDatabase(words);
  Replay r = replay(b, "hub (A) w100\r\nhub (A) extra\r\nhub (A) w101\r\n");
  EXPECT_EQ(r.run.exitCode, 1);
  EXPECT_EQ(r.run.out, kScreen + "\r\n\r\nAdding w100 to hub\r\nAdding extra to hub\r\n"
                                 "Adding w101 to hub\r\n");
  EXPECT_EQ(r.run.err,
            "mendex: line 2 not applied (the headword has 40 synonyms already): hub (A) extra\n"
            "mendex: 3 log lines: 0 applied, 2 without effect, 1 not applied\n");
  expectFiles(r.after, b, "refused");
}

TEST(FormatLimits, SixteenThousandThreeHundredEightyFourthHeadwordRefused) {
  std::vector<testing::Word> words;
  for (int i = 0; i < 16383; ++i) words.push_back({testing::numbered("w", 100000 + i), {}});
  words[0].synonyms = {"w100001"};
  DbFiles b = buildDatabase(words);
  Replay r = replay(b, "new (*)\r\nw100000 (A) new\r\nw100000 (A) w100002\r\n");
  EXPECT_EQ(r.run.exitCode, 1);
  EXPECT_EQ(r.run.err,
            "mendex: line 1 not applied (the database holds 16383 headwords): new (*)\n"
            "mendex: line 2 not applied (the database holds 16383 headwords): w100000 (A) new\n"
            "mendex: 3 log lines: 1 applied, 0 without effect, 2 not applied"
            "; quillery-db undo takes this run back\n");
  // The existing target is still added: only the copy is appended.
  EXPECT_EQ(r.after.srt, b.srt);
  EXPECT_EQ(toHex(r.after.dat.substr(b.dat.size())), toHex("w100000" + hex("03 00 04 00")));
}

TEST(FormatLimits, OversizedEntriesRefused) {
  // A headword whose copy would pass 255 bytes, a synonym whose entry would, a word over 255.
  const std::string h252(252, 'h');  // entry 254 bytes; its copy would be 256
  DbFiles b = buildDatabase({{h252, {"ale"}}, {"ale", {}}});
  const std::string long254(254, 'l');
  const std::string long256(256, 'l');
  const std::string huge(100000, 'q');  // its report is written without being copied
  Replay r = replay(b, h252 + " (A) h\r\nale (A) " + long254 + "\r\n" + long256 + " (*)\r\n" +
                           huge + " (*)\r\n");
  EXPECT_EQ(r.run.exitCode, 1);
  EXPECT_EQ(r.run.err,
            "mendex: line 1 not applied (the headword's entry would pass 255 bytes): " + h252 +
                " (A) h\n"
                "mendex: line 2 not applied (the synonym's entry would pass 255 bytes): ale (A) " +
                long254 + "\n"
                "mendex: line 3 not applied (headword longer than 255 bytes): " + long256 +
                " (*)\n"
                "mendex: line 4 not applied (headword longer than 255 bytes): " + huge + " (*)\n"
                "mendex: 4 log lines: 0 applied, 0 without effect, 4 not applied\n");
  EXPECT_NE(r.run.out.find("Adding " + huge + " to database.\r\n"), std::string::npos);
  expectFiles(r.after, b, "refused");
}

TEST(FormatLimits, EntryFileFullRefused) {
  // The entry file ends at 16,777,214 bytes: 'x (*)' still fits at 16,777,215; then it is full.
  DbFiles b;
  b.dat = std::string(16777214, '.');
  Replay r = replay(b, "x (*)\r\ny (*)\r\n");
  EXPECT_EQ(r.run.exitCode, 1);
  EXPECT_EQ(r.run.err,
            "mendex: line 2 not applied (entry file full): y (*)\n"
            "mendex: 2 log lines: 1 applied, 0 without effect, 1 not applied"
            "; quillery-db undo takes this run back\n");
  EXPECT_EQ(r.after.dat.size(), 16777215u);
  EXPECT_EQ(toHex(r.after.ndx), "FF FF FF 01 01");
}

TEST(Replay, SecondReplayOfAddsChangesNoFile) {
  const std::string t30(30, 't');
  DbFiles b = brisk2();
  const std::string log = "brisk (A) slow\r\nbrisk (A) new one\r\nfresh (*)\r\nslow (A) " + t30 +
                          "\r\nfresh (A) brisk\r\n";
  TempDir dir;
  dir.writeDatabase(b, log);
  RunResult first = testing::runMendex(dir.path, "y");
  ASSERT_EQ(first.exitCode, 0) << first.err;
  DbFiles once = dir.readDatabase();
  struct stat before[3];
  const char* names[] = {"QUILLERY.DAT", "QUILLERY.NDX", "QUILLERY.SRT"};
  for (int i = 0; i < 3; ++i) stat(dir.file(names[i]).c_str(), &before[i]);
  RunResult second = testing::runMendex(dir.path, "y");
  EXPECT_EQ(second.exitCode, 0);
  EXPECT_EQ(second.err, "mendex: 5 log lines: 0 applied, 5 without effect, 0 not applied\n");
  expectFiles(dir.readDatabase(), once, "second replay");
  for (int i = 0; i < 3; ++i) {
    struct stat now;
    stat(dir.file(names[i]).c_str(), &now);
    EXPECT_EQ(now.st_mtim.tv_sec, before[i].st_mtim.tv_sec) << names[i];
    EXPECT_EQ(now.st_mtim.tv_nsec, before[i].st_mtim.tv_nsec) << names[i];
  }
}

}  // namespace
}  // namespace mendex
