// export-mythes: the files it writes, worked out by hand, read back by the real engine
// (libmythes); what it refuses. How it replaces the pair is tested in mythes_pair_test.cpp.
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "db_fixture.h"
#include "mythes_fixture.h"

namespace mendex {
namespace {

using testing::Db;
using testing::dumpLines;
using testing::EngineMeaning;
using testing::kDbNames;
using testing::lookUp;
using testing::namesIn;
using testing::RunResult;
using testing::withDb;
using testing::Word;

TEST(ExportMythes, WritesTheFormatByHand) {
  // Records ant 1, Bee 2, bee 3, cat 4, dog 5; sort order Bee, ant, bee, cat, dog. Bee and bee
  // share the entry bee, Bee's meaning first; dog has no synonyms and so no meaning.
  Db db({{"ant", {"bee"}}, {"Bee", {"ant"}}, {"bee", {"cat"}}, {"cat", {"ant", "Bee"}}, {"dog", {}}});
  RunResult r = testing::runDbTool(db.dir.path, {"export-mythes", "out"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "wrote out.dat and out.idx: 4 entries, 4 meanings\n");
  EXPECT_EQ(r.err, "");
  // Offsets: "UTF-8\n" is 6 bytes; ant's block 12, bee's 18, cat's 16.
  EXPECT_EQ(db.dir.read("out.dat"),
            "UTF-8\n"
            "ant|1\n-|bee\n"
            "bee|2\n-|ant\n-|cat\n"
            "cat|1\n-|ant|Bee\n"
            "dog|0\n");
  EXPECT_EQ(db.dir.read("out.idx"), "UTF-8\n4\nant|6\nbee|18\ncat|36\ndog|52\n");
  EXPECT_EQ(namesIn(db.dir.path), withDb({"out.dat", "out.idx"}));
}

TEST(ExportMythes, OutNamesThePairWithOrWithoutAnExtension) {
  for (const std::string given : {"th_x", "th_x.dat", "th_x.idx"}) {
    Db db({{"ant", {"bee"}}, {"bee", {}}});
    RunResult r = testing::runDbTool(db.dir.path, {"export-mythes", given});
    ASSERT_EQ(r.exitCode, 0) << given << r.err;
    EXPECT_EQ(r.out, "wrote th_x.dat and th_x.idx: 2 entries, 1 meaning\n") << given;
    EXPECT_EQ(namesIn(db.dir.path), withDb({"th_x.dat", "th_x.idx"})) << given;
  }
}

// A CP850 database: each word with its UTF-8 text and its entry, worked out from the code page.
struct Spelling {
  std::string cp850, utf8, entry;
};
const std::vector<Spelling> kSpellings = {
    {"caf\x82", "caf\xC3\xA9", "caf\xC3\xA9"},
    {"Caf\x82", "Caf\xC3\xA9", "caf\xC3\xA9"},
    {"CAF\x90", "CAF\xC3\x89", "caf\xC3\xA9"},
    {"bistro", "bistro", "bistro"},
    {"\x90t\x82", "\xC3\x89t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},
    {"summer", "summer", "summer"},
    {"ni\xA4o", "ni\xC3\xB1o", "ni\xC3\xB1o"},
    {"NI\xA5O", "NI\xC3\x91O", "ni\xC3\xB1o"},
    {"child", "child", "child"},
    {"\x9A" "ber", "\xC3\x9C" "ber", "\xC3\xBC" "ber"},
    {"ALPHA", "ALPHA", "alpha"},
    {"alpha", "alpha", "alpha"},
    {"beta", "beta", "beta"},
    {"tab\there", "tab\there", "tab\there"},
};
const std::vector<Word> kCp850Words = {
    {"caf\x82", {"bistro", "Caf\x82"}}, {"Caf\x82", {"bistro"}}, {"CAF\x90", {"caf\x82"}},
    {"bistro", {"caf\x82", "Caf\x82", "CAF\x90"}}, {"\x90t\x82", {"summer"}},
    {"summer", {"\x90t\x82", "tab\there"}}, {"ni\xA4o", {"child"}}, {"NI\xA5O", {"child", "ni\xA4o"}},
    {"child", {"ni\xA4o", "NI\xA5O"}}, {"\x9A" "ber", {}}, {"ALPHA", {"beta"}}, {"alpha", {"beta"}},
    {"beta", {"ALPHA", "alpha"}}, {"tab\there", {"summer"}},
};

const Spelling& spelling(const std::string& cp850) {
  for (const Spelling& s : kSpellings)
    if (s.cp850 == cp850) return s;
  throw std::logic_error("no spelling for " + cp850);
}

TEST(ExportMythes, TheEngineFindsEveryHeadwordWithItsSynonymsAsDumpListsThem) {
  Db db(kCp850Words);
  RunResult r = testing::runDbTool(db.dir.path, {"export-mythes", "th", "--charset", "CP850"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "wrote th.dat and th.idx: 10 entries, 13 meanings\n");
  const std::string dump = testing::runDbTool(db.dir.path, {"dump"}).out;

  // What each entry must give: a meaning for each dump line with synonyms, in dump order.
  std::map<std::string, std::vector<EngineMeaning>> expected;
  for (const std::vector<std::string>& line : dumpLines(dump)) {
    const Spelling& headword = spelling(line[0]);
    std::vector<EngineMeaning>& meanings = expected[headword.entry];
    if (line.size() == 1) continue;
    EngineMeaning m;
    for (size_t k = 1; k < line.size(); ++k) m.terms.push_back(spelling(line[k]).utf8);
    m.definition = "- " + m.terms[0];  // the engine's part of speech, a space, the first term
    meanings.push_back(m);
  }
  ASSERT_EQ(expected.size(), 10u);
  EXPECT_EQ(expected["caf\xC3\xA9"].size(), 3u);

  MyThes engine(db.dir.file("th.idx").c_str(), db.dir.file("th.dat").c_str());
  EXPECT_STREQ(engine.get_th_encoding(), "UTF-8");
  for (const auto& [entry, meanings] : expected)
    EXPECT_EQ(lookUp(engine, entry), meanings) << entry;
  EXPECT_TRUE(lookUp(engine, "\xC3\xBC" "ber").empty());  // an entry without meanings
  EXPECT_TRUE(lookUp(engine, "Caf\xC3\xA9").empty());      // the engine looks up lower case
  EXPECT_TRUE(lookUp(engine, "nothing").empty());
}

TEST(ExportMythes, TheEnginesWordLimitIsItsIndexLine) {
  // out.dat: "UTF-8\n" (6), "a|1\n-|z\n" (8), so the long entry's line lies at offset 14 and
  // its index line is the word, "|14": 198 bytes for a word of 195, the most the engine reads.
  for (size_t length : {size_t(195), size_t(196)}) {
    SCOPED_TRACE(length);
    const std::string longWord(length, 'm');
    Db db({{"a", {"z"}}, {longWord, {"a"}}, {"z", {"a", longWord}}});
    RunResult r = testing::runDbTool(db.dir.path, {"export-mythes", "out"});
    if (length == 196) {
      EXPECT_EQ(r.exitCode, 2);
      EXPECT_EQ(r.err, "quillery-db: export-mythes: '" + std::string(80, 'm') +
                           "...' is longer than the MyThes engine's word limit: its index line "
                           "would be 199 bytes, and the engine reads 198\n");
      EXPECT_EQ(namesIn(db.dir.path), kDbNames);
      continue;
    }
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(db.dir.read("out.idx").find("\n" + longWord + "|14\n"), std::string::npos);
    MyThes engine(db.dir.file("out.idx").c_str(), db.dir.file("out.dat").c_str());
    EXPECT_EQ(lookUp(engine, "a"), (std::vector<EngineMeaning>{{"- z", {"z"}}}));
    EXPECT_EQ(lookUp(engine, longWord), (std::vector<EngineMeaning>{{"- a", {"a"}}}));
    EXPECT_EQ(lookUp(engine, "z"), (std::vector<EngineMeaning>{{"- a", {"a", longWord}}}));
  }
}

TEST(ExportMythes, RefusesWhatTheFormatCannotCarryByNameAndWritesNothing) {
  struct Case {
    std::vector<Word> words;
    std::vector<std::string> options;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{{"either|or", {"or"}}, {"or", {}}}, {},
       "'either|or' holds '|', which the MyThes format cannot carry"},
      {{{"line\nbreak", {}}}, {},
       "'line\\nbreak' holds a line break or a NUL byte, which the MyThes format cannot carry"},
      {{{"cr\rhere", {}}}, {},
       "'cr\\rhere' holds a line break or a NUL byte, which the MyThes format cannot carry"},
      {{{"", {}}}, {}, "the empty headword cannot be written in the MyThes format"},
      {{{"bistro", {"caf\x82"}}, {"caf\x82", {}}}, {},
       "'caf\x82' is not ASCII: name the database's code page with --charset (CP437 or CP850, "
       "for example)"},
      // Quoted through the code page: a byte ASCII has no character for is written \x82.
      {{{"bistro", {"caf\x82"}}, {"caf\x82", {}}}, {"--charset", "ASCII"},
       "'caf\\x82' cannot be converted from ASCII to UTF-8"},
      {{{"x", {}}}, {"--charset", "NO-SUCH-SET"}, "unknown character set 'NO-SUCH-SET'"},
      {{{"x" + std::string(250, '|'), {}}}, {},  // quoted 80 bytes long
       "'x" + std::string(79, '|') + "...' holds '|', which the MyThes format cannot carry"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    Db db(c.words);
    db.dir.write("out.dat", "old dat");
    db.dir.write("out.idx", "old idx");
    std::vector<std::string> args = {"export-mythes", "out"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    RunResult r = testing::runDbTool(db.dir.path, args);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "quillery-db: export-mythes: " + c.message + "\n");
    EXPECT_EQ(namesIn(db.dir.path), withDb({"out.dat", "out.idx"}));
    EXPECT_EQ(db.dir.read("out.dat"), "old dat");
    EXPECT_EQ(db.dir.read("out.idx"), "old idx");
  }
}

TEST(ExportMythes, ReadsBesideOtherReadersButNotDuringAChange) {
  Db db({{"ant", {"bee"}}, {"bee", {}}});
  const int fd = open(db.dir.file("QUILLERY.DAT").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(flock(fd, LOCK_SH), 0);  // another reader
  RunResult r = testing::runDbTool(db.dir.path, {"export-mythes", "th"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(db.dir.read("th.idx"), "UTF-8\n2\nant|6\nbee|18\n");
  ASSERT_EQ(flock(fd, LOCK_EX), 0);  // a writer
  r = testing::runDbTool(db.dir.path, {"export-mythes", "again"});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_EQ(r.err,
            "quillery-db: the database is being changed by another program; try again when it "
            "is done\n");
  close(fd);
  EXPECT_EQ(namesIn(db.dir.path), withDb({"th.dat", "th.idx"}));
}
}  // namespace
}  // namespace mendex
