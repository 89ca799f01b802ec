// quillery-db undo: every writer taken back byte for byte and redone, the log's line with it; a
// refusal, nothing changed, whenever the files are no longer as the command left them; --show;
// and the record, which recovery never acts on and never takes for a journal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <regex>

#include "db_fixture.h"
#include "quillery_db/check.h"
#include "quillery_db/db_tool.h"
#include "storage/commit.h"
#include "storage/journal_format.h"
#include "storage/start_outcome.h"
#include "storage/startup.h"
#include "undo_fixture.h"

namespace mendex {
namespace {

using testing::buildDatabase;
using testing::DbFiles;
using testing::RunResult;
using testing::TempDir;
using Listing = std::map<std::string, std::string>;

// The directory's entries, the record by what it says.
Listing listed(const TempDir& dir) {
  return testing::withRecordDescribed(testing::listDirectory(dir.path));
}

Listing withoutRecord(Listing l) {
  l.erase(kUndoFileName);
  return l;
}

std::string recordOf(const TempDir& dir) {
  return testing::describeRecord(testing::listDirectory(dir.path));
}

// ale lists bee; bee lists nothing.
DbFiles aleAndBee() { return buildDatabase({{"ale", {"bee"}}, {"bee", {}}}); }

// A date and time as undo gives them.
const std::string kWhen = "[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} [+-][0-9]{4}";

bool matches(const std::string& text, const std::string& pattern) {
  return std::regex_match(text, std::regex(pattern));
}

// What undo says of a command taken back.
std::string tookBack(const std::string& command) {
  std::string quoted = std::regex_replace(command, std::regex(R"([.()+\[\]])"), R"(\$&)");
  return "took back " + quoted + " \\(of " + kWhen + "\\); quillery-db undo again puts it back\n";
}

struct WriterCase {
  const char* what;
  std::function<void(const TempDir&)> prepare;  // the state the writer starts from
  std::vector<std::string> args;                // quillery-db's, or empty: mendex, answered y
  std::string command;                          // what its record names
};

RunResult runWriter(const TempDir& dir, const WriterCase& c) {
  return c.args.empty() ? testing::runMendex(dir.path, "y") : testing::runDbTool(dir.path, c.args);
}

TEST(Undo, TakesEachWriterBackByteForByteAndRedoesIt) {
  TempDir source;
  source.write("dump", "ale\tcat\ncat\tale\n");
  source.write("th.dat", "UTF-8\nale|1\n(noun)|cow (similar term)\ncow|1\n(noun)|ale\n");
  const auto database = [](const std::string& log) {
    return [log](const TempDir& dir) { dir.writeDatabase(aleAndBee(), log); };
  };
  const auto afterAnAdd = [](const TempDir& dir) {  // a superseded copy of ale's entry
    dir.writeDatabase(aleAndBee(), "");
    ASSERT_EQ(testing::runDbTool(dir.path, {"add", "ale", "cat"}).exitCode, 0);
  };
  const std::vector<WriterCase> cases = {
      {"mendex", database("ale (A) cat\r\ncow (*)\r\nale (D) bee\r\n"), {}, "mendex"},
      {"add", database(""), {"add", "ale", "cat"}, "quillery-db add ale cat"},
      {"add --log, the log there",
       database("old (*)\r\n"),
       {"add", "--log", "ale", "cat"},
       "quillery-db add --log ale cat"},
      {"add --log, the log made",
       [](const TempDir& d) {
         d.writeDatabase(aleAndBee(), "");
         ::unlink(d.file("QUILLERY.MOD").c_str());
       },
       {"add", "--log", "ale", "cat"},
       "quillery-db add --log ale cat"},
      {"remove --log, a last line without its end",
       database("old (*)"),
       {"remove", "--log", "ale", "bee"},
       "quillery-db remove --log ale bee"},
      {"new, a word in quotes", database(""), {"new", "big cow"}, "quillery-db new 'big cow'"},
      {"compact", afterAnAdd, {"compact"}, "quillery-db compact"},
      {"create into an empty directory",
       [](const TempDir&) {},
       {"create", source.file("dump")},
       "quillery-db create " + source.file("dump")},
      {"create --force over a database",
       database(""),
       {"create", "--force", source.file("dump")},
       "quillery-db create --force " + source.file("dump")},
      {"import-mythes --force over a database",
       database(""),
       {"import-mythes", "--force", source.file("th.dat")},
       "quillery-db import-mythes --force " + source.file("th.dat")},
  };
  for (const WriterCase& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    c.prepare(dir);
    const Listing start = withoutRecord(listed(dir));
    RunResult w = runWriter(dir, c);
    ASSERT_EQ(w.exitCode, 0) << w.err;
    const Listing after = withoutRecord(listed(dir));
    ASSERT_NE(after, start);
    EXPECT_EQ(recordOf(dir), "record of '" + c.command + "', matching");
    // Taken back, then redone, then taken back again: each time exactly, with the record of it.
    const std::string undoOf = "quillery-db undo of " + c.command;
    const std::pair<const Listing*, std::string> turns[] = {
        {&start, undoOf},
        {&after, "quillery-db undo (redoing " + c.command + ")"},
        {&start, undoOf}};
    std::string undone = c.command;
    for (const auto& [state, record] : turns) {
      RunResult u = testing::runDbTool(dir.path, {"undo"});
      EXPECT_EQ(u.exitCode, 0) << u.err;
      EXPECT_TRUE(matches(u.out, tookBack(undone))) << u.out;
      EXPECT_EQ(u.err, "");
      EXPECT_EQ(withoutRecord(listed(dir)), *state);
      EXPECT_EQ(recordOf(dir), "record of '" + record + "', matching");
      undone = record;
    }
  }
}

// The state after 'add --log ale cat' on aleAndBee with the log "old (*)" CR LF: ale lists bee
// and cat, cat lists ale (3 records: the index file holds 15 bytes), the log 22 bytes.
void addWithTheLog(const TempDir& dir) {
  dir.writeDatabase(aleAndBee(), "old (*)\r\n");
  ASSERT_EQ(testing::runDbTool(dir.path, {"add", "--log", "ale", "cat"}).exitCode, 0);
  ASSERT_EQ(dir.read("QUILLERY.NDX").size(), 15u);
  ASSERT_EQ(dir.read("QUILLERY.MOD"), "old (*)\r\nale (A) cat\r\n");
}

TEST(Undo, RefusesFilesThatChangedSinceAndChangesNothing) {
  const std::string refusal =
      "quillery-db: undo: the files are no longer as the last command left them: quillery-db add "
      "--log ale cat \\(of " +
      kWhen + "\\); nothing was changed\n";
  struct Case {
    const char* what;
    std::function<void(const TempDir&)> change;
    std::vector<std::string> found;  // what undo says it found, a line each
  };
  const auto rewrite = [](const char* name, const std::function<void(std::string&)>& edit) {
    return [name, edit](const TempDir& dir) {
      std::string bytes = dir.read(name);
      edit(bytes);
      ::unlink(dir.file(name).c_str());
      dir.write(name, bytes);
    };
  };
  const std::vector<Case> cases = {
      {"a byte of the entry file",
       rewrite("QUILLERY.DAT", [](std::string& b) { b[0] = 'A'; }),
       {"QUILLERY.DAT holds other bytes of the same length"}},
      {"a record more in the index file",
       rewrite("QUILLERY.NDX", [](std::string& b) { b += b.substr(0, 5); }),
       {"QUILLERY.NDX holds 20 bytes, not 15"}},
      {"the sort file removed",
       [](const TempDir& d) { ::unlink(d.file("QUILLERY.SRT").c_str()); },
       {"QUILLERY.SRT is not there"}},
      {"a line added to the log",
       rewrite("QUILLERY.MOD", [](std::string& b) { b += "x (*)\r\n"; }),
       {"QUILLERY.MOD holds 29 bytes, not 22"}},
      {"the log's line changed",
       rewrite("QUILLERY.MOD", [](std::string& b) { b[20] = 'X'; }),
       {"QUILLERY.MOD ends in other bytes than the command left"}},
      {"the log removed",
       [](const TempDir& d) { ::unlink(d.file("QUILLERY.MOD").c_str()); },
       {"QUILLERY.MOD is not there"}},
      {"the log given a second name",
       [](const TempDir& d) { ::link(d.file("QUILLERY.MOD").c_str(), d.file("LOG").c_str()); },
       {"QUILLERY.MOD has 2 names (hard links): a cut would cut it under each"}},
      {"two files changed",
       [&](const TempDir& d) {
         rewrite("QUILLERY.DAT", [](std::string& b) { b += "z"; })(d);
         rewrite("QUILLERY.SRT", [](std::string& b) { b[0] ^= 1; })(d);
       },
       {"QUILLERY.DAT holds 21 bytes, not 20",
        "QUILLERY.SRT holds other bytes of the same length"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    addWithTheLog(dir);
    ASSERT_EQ(dir.read("QUILLERY.DAT").size(), 20u);
    c.change(dir);
    const Listing changed = testing::listDirectory(dir.path);
    std::string expected;
    for (const std::string& f : c.found) expected += "quillery-db: undo: " + f + "\n";
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"undo"}, {"undo", "--show"}}) {
      RunResult r = testing::runDbTool(dir.path, args);
      EXPECT_EQ(r.exitCode, 1) << args.size();
      EXPECT_TRUE(
          matches(r.err, std::regex_replace(expected, std::regex(R"([()])"), R"(\$&)") + refusal))
          << r.err;
      EXPECT_EQ(testing::listDirectory(dir.path), changed) << "nothing was changed";
    }
  }
  // The files a create made, removed by its undo, are there again: the redo refuses too.
  TempDir source, dir;
  source.write("dump", "ale\n");
  ASSERT_EQ(testing::runDbTool(dir.path, {"create", source.file("dump")}).exitCode, 0);
  ASSERT_EQ(testing::runDbTool(dir.path, {"undo"}).exitCode, 0);
  dir.write("QUILLERY.DAT", "ale");
  RunResult r = testing::runDbTool(dir.path, {"undo"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(matches(r.err,
                      "quillery-db: undo: QUILLERY.DAT is there, where the command "
                      "removed it\nquillery-db: undo: the files are no longer as the last "
                      "command left them: quillery-db undo of quillery-db create " +
                          source.file("dump") + " \\(of " + kWhen +
                          "\\); nothing was changed\n"))
      << r.err;
}

TEST(Undo, SaysWhatItFindsWhereThereIsNoRecordToUse) {
  const std::string record = [] {
    TempDir dir;
    addWithTheLog(dir);
    return dir.read(kUndoFileName);
  }();
  struct Case {
    const char* what;
    std::function<void(const TempDir&)> put;
    int exitCode;
    std::string err;  // with DIR for the directory
  };
  const std::string nothing = " (each command that writes the database leaves it)\n";
  const std::vector<Case> cases = {
      {"none", [](const TempDir&) {}, 1,
       "quillery-db: undo: there is nothing to undo: no QUILLERY.UND in 'DIR'" + nothing},
      {"a byte changed",
       [&](const TempDir& d) {
         std::string r = record;
         r[30] ^= 1;
         d.write(kUndoFileName, r);
       },
       2,
       "quillery-db: undo: QUILLERY.UND is damaged (incomplete, or failing its checksum), or no "
       "undo record; nothing was changed\n"},
      {"cut short", [&](const TempDir& d) { d.write(kUndoFileName, record.substr(0, 40)); }, 2,
       "quillery-db: undo: QUILLERY.UND is damaged (incomplete, or failing its checksum), or no "
       "undo record; nothing was changed\n"},
      {"a directory", [](const TempDir& d) { ::mkdir(d.file(kUndoFileName).c_str(), 0755); }, 2,
       "quillery-db: undo: QUILLERY.UND is not a regular file, and no undo record; nothing was "
       "changed\n"},
      {"larger than any record",
       [](const TempDir& d) {
         d.write(kUndoFileName, "");
         ::truncate(d.file(kUndoFileName).c_str(), off_t(journal::kMaxJournalSize + 1));
       },
       2,
       "quillery-db: undo: QUILLERY.UND holds 17205019 bytes, more than any undo record (at most "
       "17205018); nothing was changed\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    addWithTheLog(dir);
    ::unlink(dir.file(kUndoFileName).c_str());
    c.put(dir);
    const Listing before = testing::listDirectory(dir.path);
    RunResult r = testing::runDbTool(dir.path, {"undo"});
    EXPECT_EQ(r.exitCode, c.exitCode);
    EXPECT_EQ(r.err, std::regex_replace(c.err, std::regex("DIR"), dir.path));
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(testing::listDirectory(dir.path), before);
  }
}

TEST(Undo, ShowSaysTheCommandWhenItRanAndWhatUndoWouldChangeWritingNothing) {
  TempDir dir;
  addWithTheLog(dir);
  const Listing before = testing::listDirectory(dir.path);
  RunResult r = testing::runDbTool(dir.path, {"undo", "--show"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(
      matches(r.out,
              "last command: quillery-db add --log ale cat\n"
              "ran: " +
                  kWhen +
                  "\n"
                  "undo would change \\('\\+' brought back, '-' taken away\\):\n"
                  "- ale\tcat\n"
                  "- cat\n"
                  "- cat\tale\n"
                  "undo would cut 'ale \\(A\\) cat\\\\r\\\\n' off the end of QUILLERY.MOD\n"))
      << r.out;
  EXPECT_EQ(testing::listDirectory(dir.path), before);
  // After the undo, what a redo would bring back; and a create's undo removes the database.
  ASSERT_EQ(testing::runDbTool(dir.path, {"undo"}).exitCode, 0);
  r = testing::runDbTool(dir.path, {"undo", "--show"});
  EXPECT_TRUE(
      r.out.ends_with("+ ale\tcat\n+ cat\n+ cat\tale\n"
                      "undo would append 'ale (A) cat\\r\\n' to QUILLERY.MOD again\n"))
      << r.out;
  TempDir source, empty;
  source.write("dump", "ale\n");
  ASSERT_EQ(testing::runDbTool(empty.path, {"create", source.file("dump")}).exitCode, 0);
  r = testing::runDbTool(empty.path, {"undo", "--show"});
  EXPECT_TRUE(
      r.out.ends_with("undo would remove the database files, which the command made\n"
                      "undo would change ('+' brought back, '-' taken away):\n- ale\n"))
      << r.out;
}

TEST(Undo, RecoveryRollsBackAJournalAndLeavesTheRecordAlone) {
  // The record of an add; then a second add stopped in the middle of its commit. The next
  // start-up rolls the second back from its journal, the record untouched, and undo then takes
  // the first back.
  TempDir dir;
  dir.writeDatabase(aleAndBee(), "");
  ASSERT_EQ(testing::runDbTool(dir.path, {"add", "ale", "cat"}).exitCode, 0);
  const Listing first = testing::listDirectory(dir.path);
  {
    testing::StopAfter stop(5);  // the journal made and durable, a database file written
    testing::Silenced quiet;
    runDbTool({"-C", dir.path, "add", "bee", "cow"}, stop);
  }
  ASSERT_TRUE(dir.exists(kJournalFileName));
  ASSERT_NE(dir.read("QUILLERY.DAT"), first.at("QUILLERY.DAT"));
  RunResult dump = testing::runDbTool(dir.path, {"dump"});
  EXPECT_EQ(dump.err, "quillery-db: rolled back an interrupted earlier run\n");
  EXPECT_EQ(testing::listDirectory(dir.path), first);
  EXPECT_EQ(testing::runDbTool(dir.path, {"undo"}).exitCode, 0);
  Listing undone = testing::asListing(aleAndBee());
  undone["QUILLERY.MOD"] = "";
  EXPECT_EQ(withoutRecord(testing::listDirectory(dir.path)), undone);
}

TEST(Locks, ACommitThatEndsWhileARecoveryLooksIsNotTakenForAnInterruptedOne) {
  // A hot journal that rolls back exactly, renamed to the record (as its commit point does)
  // just as a start-up opens it: the start-up finds no journal, and the files stay as the
  // commit left them.
  TempDir dir;
  dir.writeDatabase(aleAndBee(), "");
  int64_t total;
  {
    TempDir counted;
    counted.writeDatabase(aleAndBee(), "");
    testing::StopAfter counting(INT64_MAX);
    testing::Silenced quiet;
    ASSERT_EQ(runDbTool({"-C", counted.path, "add", "ale", "cat"}, counting), 0);
    total = counting.ops;
  }
  {
    testing::StopAfter stop(total - 2);  // all but the rename and the directory's flush
    testing::Silenced quiet;
    runDbTool({"-C", dir.path, "add", "ale", "cat"}, stop);
  }
  ASSERT_TRUE(dir.exists(kJournalFileName));
  const DbFiles added = dir.readDatabase();
  ASSERT_NE(added.dat, aleAndBee().dat);
  struct EndingCommit : FileLayer {
    std::string dir;
    int openFile(int at, const std::string& name, int flags, mode_t mode) override {
      const int fd = FileLayer::openFile(at, name, flags, mode);
      if (name == kJournalFileName) ::renameat(at, name.c_str(), at, kUndoFileName);
      return fd;
    }
  } layer;
  layer.dir = dir.path;
  Database db;
  StartOutcome s = startDatabase(db, dir.path, layer, Use::kWrite);
  closeDatabase(db);
  EXPECT_EQ(s.result, StartResult::kOk);
  EXPECT_EQ(s.recovery.action, JournalAction::kNone);
  const DbFiles now = dir.readDatabase();
  EXPECT_TRUE(now.dat == added.dat && now.ndx == added.ndx && now.srt == added.srt);
  EXPECT_EQ(recordOf(dir), "record of 'quillery-db add ale cat', matching");
}

}  // namespace
}  // namespace mendex
