// Every writer is all or nothing: create (into an empty directory and with --force), compact and
// the recovery itself, stopped at each of their file calls and then recovered, leave the
// directory as it was or as the command would have left it, with no stray file. And a journal is
// only ever rolled back onto the files it was made for.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <thread>

#include "db_fixture.h"
#include "quillery_db/db_tool.h"
#include "run/replay_log.h"
#include "run/run_driver.h"
#include "storage/commit.h"
#include "storage/journal_format.h"
#include "storage/start_outcome.h"
#include "storage/startup.h"
#include "undo_fixture.h"

namespace mendex {
namespace {

using testing::asListing;
using testing::buildDatabase;
using testing::DbFiles;
using testing::FailAt;
using testing::RunResult;
using testing::StopAfter;
using testing::TempDir;
using Listing = std::map<std::string, std::string>;

// The directory's entries, the undo record by what it says (undo_fixture.h).
Listing listed(const std::string& dir) {
  return testing::withRecordDescribed(testing::listDirectory(dir));
}

// What the next start-up of any program does first: deal with a journal.
void recoverIn(const std::string& dir) {
  Database db;
  FileLayer plain;
  startDatabase(db, dir, plain, Use::kCreate);
  closeDatabase(db);
}

// Runs quillery-db in this process with args, through files, its output silenced.
int toolThrough(FileLayer& files, const std::vector<std::string>& args) {
  testing::Silenced quiet;
  return runDbTool(args, files);
}

std::string describeListing(const Listing& listing) {
  std::string out;
  for (const auto& [name, bytes] : listing) out += name + " (" + std::to_string(bytes.size()) + ") ";
  return out;
}

// Stops `run` at each of its file calls in a fresh copy of `before`, recovers, and expects the
// directory to hold exactly `before` or the listing the uninterrupted run leaves.
void expectAllOrNothing(const Listing& before,
                        const std::function<void(const std::string&, FileLayer&)>& run) {
  Listing after;
  int64_t total;
  {
    TempDir dir;
    for (const auto& [name, bytes] : before) dir.write(name, bytes);
    StopAfter counting(INT64_MAX);
    run(dir.path, counting);
    total = counting.ops;
    after = listed(dir.path);
  }
  ASSERT_NE(after, before);
  ASSERT_GE(total, 6);
  int sawBefore = 0, sawAfter = 0;
  for (int64_t k = 0; k <= total; ++k) {
    TempDir dir;
    for (const auto& [name, bytes] : before) dir.write(name, bytes);
    StopAfter stop(k);
    run(dir.path, stop);
    recoverIn(dir.path);
    Listing now = listed(dir.path);
    EXPECT_TRUE(now == before || now == after)
        << "stopped after " << k << " of " << total << ": " << describeListing(now);
    sawBefore += now == before;
    sawAfter += now == after;
    // A second start-up finds nothing more to do.
    recoverIn(dir.path);
    EXPECT_EQ(listed(dir.path), now) << k;
  }
  EXPECT_GT(sawBefore, 0);
  EXPECT_GT(sawAfter, 0);
}

const std::string kText = "brisk\tquick\tlively\nquick\tbrisk\nlively\n";

TEST(Crash, CreateIntoAnEmptyDirectory) {
  TempDir input;
  input.write("in.txt", kText);
  expectAllOrNothing({}, [&](const std::string& dir, FileLayer& files) {
    toolThrough(files, {"-C", dir, "create", input.file("in.txt")});
  });
}

TEST(Crash, ACreateAfterAnInterruptedCreateGoesAhead) {
  // A fresh create stopped anywhere, then run again: the second create deals with the journal
  // and writes the database, where it must not refuse the first one's files as existing.
  TempDir input;
  input.write("in.txt", kText);
  Listing after;
  int64_t total;
  {
    TempDir dir;
    StopAfter counting(INT64_MAX);
    toolThrough(counting, {"-C", dir.path, "create", input.file("in.txt")});
    total = counting.ops;
    after = listed(dir.path);
  }
  for (int64_t k = 0; k < total; ++k) {
    TempDir dir;
    StopAfter stop(k);
    toolThrough(stop, {"-C", dir.path, "create", input.file("in.txt")});
    // Stopped once its commit was through, the first create has made the database: the second
    // refuses to overwrite it.
    const bool made = listed(dir.path) == after;
    FileLayer plain;
    EXPECT_EQ(toolThrough(plain, {"-C", dir.path, "create", input.file("in.txt")}), made ? 2 : 0)
        << "stopped after " << k << " of " << total;
    EXPECT_EQ(listed(dir.path), after) << "stopped after " << k << " of " << total;
  }
}

TEST(Crash, AnInterruptedEditWithTheLogCutsOnlyItsOwnLineOff) {
  // add --log stopped at each call; then, before anything recovers, someone adds a line to the
  // log. The recovery rolls the database back (or finds the edit done) and never cuts the log
  // back over a line that is not the edit's.
  const DbFiles start = buildDatabase({{"brisk", {}}, {"slow", {}}});
  const std::string userLine = "user (*)\r\n";
  Listing after;
  int64_t total;
  {
    TempDir dir;
    dir.writeDatabase(start, "old (*)\r\n");
    StopAfter counting(INT64_MAX);
    toolThrough(counting, {"-C", dir.path, "add", "--log", "brisk", "zippy"});
    total = counting.ops;
    after = listed(dir.path);
    after.erase("QUILLERY.MOD");
    after.erase("QUILLERY.UND");
  }
  int cutBack = 0;
  for (int64_t k = 0; k < total; ++k) {
    TempDir dir;
    dir.writeDatabase(start, "old (*)\r\n");
    StopAfter stop(k);
    toolThrough(stop, {"-C", dir.path, "add", "--log", "brisk", "zippy"});
    const std::string logged = dir.read("QUILLERY.MOD");
    dir.write("QUILLERY.MOD", logged + userLine);
    recoverIn(dir.path);
    Listing now = listed(dir.path);
    EXPECT_EQ(now["QUILLERY.MOD"], logged + userLine) << k;
    now.erase("QUILLERY.MOD");
    // The edit's record, once it is through, no longer matches the log the user added to.
    if (now.count("QUILLERY.UND") != 0) {
      EXPECT_EQ(now["QUILLERY.UND"],
                "record of 'quillery-db add --log brisk zippy', not matching: QUILLERY.MOD")
          << k;
    }
    now.erase("QUILLERY.UND");
    EXPECT_TRUE(now == asListing(start) || now == after) << "stopped after " << k;
    cutBack += now == asListing(start) && logged != "old (*)\r\n";
  }
  EXPECT_GT(cutBack, 0);  // some stops fell after the line was written and before the end
}

TEST(Crash, TheNextEditWithTheLogAppendsToTheLogAsTheRecoveryLeavesIt) {
  // add --log stopped at each call, then new --log run as usual: its line goes after what the
  // recovery leaves of the log, with a line end first where that lacks one, and a log the
  // recovery removed is made again.
  const DbFiles start = buildDatabase({{"brisk", {}}, {"slow", {}}});
  for (const std::string& log : {std::string("old (*)"), std::string()}) {
    const std::string ended = log.empty() ? "" : log + "\r\n";
    for (int64_t k = 0; k < 20; ++k) {
      TempDir dir;
      dir.writeDatabase(start, log);
      if (log.empty()) {
        ASSERT_EQ(std::remove(dir.file("QUILLERY.MOD").c_str()), 0);
      }
      StopAfter stop(k);
      toolThrough(stop, {"-C", dir.path, "add", "--log", "brisk", "zippy"});
      FileLayer plain;
      EXPECT_EQ(toolThrough(plain, {"-C", dir.path, "new", "--log", "quick"}), 0) << k;
      const std::string now = dir.read("QUILLERY.MOD");
      EXPECT_TRUE(now == ended + "quick (*)\r\n" || now == ended + "brisk (A) zippy\r\nquick (*)\r\n")
          << "stopped after " << k << ": " << testing::toHex(now);
    }
  }
}

TEST(Crash, CreateWithForceOverADatabase) {
  TempDir input;
  input.write("in.txt", kText);
  std::vector<testing::Word> words;
  for (int i = 0; i < 700; ++i) words.push_back({testing::numbered("old", i), {}});
  words[3].synonyms = {"old4", "old5"};
  expectAllOrNothing(asListing(buildDatabase(words)), [&](const std::string& dir, FileLayer& f) {
    toolThrough(f, {"-C", dir, "create", input.file("in.txt"), "--force"});
  });
}

TEST(Crash, Compact) {
  // Each "A" line leaves a superseded copy behind.
  TempDir dir;
  dir.writeDatabase(buildDatabase({{"ale", {}}, {"bee", {}}, {"cat", {}}}),
                    "ale (A) bee\r\nale (A) cat\r\nbee (A) cat\r\n");
  ASSERT_EQ(testing::runMendex(dir.path, "y").exitCode, 0);
  Listing before = asListing(dir.readDatabase());
  expectAllOrNothing(before, [&](const std::string& d, FileLayer& files) {
    toolThrough(files, {"-C", d, "compact"});
  });
}

TEST(Crash, TheRecoveryItself) {
  // A commit stopped after its journal and first writes leaves work for the recovery; the
  // recovery is then stopped at each of its own calls.
  std::vector<testing::Word> words;
  for (int i = 0; i < 600; ++i) words.push_back({testing::numbered("m", 1000 + i), {}});
  words[0].synonyms = {"m1001", "m1002"};
  const DbFiles before = buildDatabase(words);
  auto interrupted = [&](const std::string& dir) {
    RunState state;
    state.dir = dir;
    state.console.out.fd = open("/dev/null", O_WRONLY);
    StopAfter stop(5);  // the journal, its flushes, and the entry file's write and flush
    Database& db = state.thesaurus.db;
    ASSERT_EQ(startDatabase(db, dir, stop, Use::kWrite).result, StartResult::kOk);
    state.log.bytes = "m1000 (D) m1001\r\naaa (*)\r\nm1500 (A) zzz\r\n";
    replayLog(state);
    commitChanges(db, stop, {"mendex"});
    closeDatabase(db);
    close(state.console.out.fd);
  };
  int64_t total;
  {
    TempDir dir;
    dir.writeDatabase(before, "");
    interrupted(dir.path);
    ASSERT_TRUE(dir.exists("QUILLERY.JNL"));
    ASSERT_NE(dir.readDatabase().dat, before.dat);
    StopAfter counting(INT64_MAX);
    Database db;
    startDatabase(db, dir.path, counting, Use::kWrite);
    closeDatabase(db);
    total = counting.ops;
    ASSERT_GE(total, 6);
  }
  for (int64_t k = 0; k <= total; ++k) {
    TempDir dir;
    dir.writeDatabase(before, "");
    interrupted(dir.path);
    StopAfter stop(k);
    Database db;
    startDatabase(db, dir.path, stop, Use::kWrite);
    closeDatabase(db);
    recoverIn(dir.path);
    Listing expected = asListing(before);
    expected["QUILLERY.MOD"] = "";
    EXPECT_TRUE(listed(dir.path) == expected) << k << ": " << describeListing(listed(dir.path));
  }
}

// Runs quillery-db in this process with args through files; returns its exit code and what it
// wrote on standard error.
std::pair<int, std::string> toolMessages(FileLayer& files, const std::vector<std::string>& args) {
  TempDir io;
  int saved = dup(2);
  int err = open(io.file("err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  dup2(err, 2);
  close(err);
  int code;
  {
    int out = dup(1), null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    close(null);
    code = runDbTool(args, files);
    dup2(out, 1);
    close(out);
  }
  dup2(saved, 2);
  close(saved);
  return {code, io.read("err")};
}

TEST(Crash, ACreateThatFailsChangesNothing) {
  // Each file call of create fails in turn (no space); a directory in the way of a file fails
  // the open. Whatever fails, the directory is left as it was and the reason is given.
  TempDir input;
  input.write("in.txt", kText);
  for (int64_t k = 0;; ++k) {
    TempDir dir;
    FailAt fail(k, ENOSPC);
    auto [code, err] = toolMessages(fail, {"-C", dir.path, "create", input.file("in.txt")});
    if (fail.ops <= k) {  // every call has had its turn
      EXPECT_EQ(code, 0);
      break;
    }
    EXPECT_EQ(code, 2) << k;
    EXPECT_NE(err.find("No space left on device"), std::string::npos) << k << err;
    EXPECT_TRUE(listed(dir.path).empty()) << k << ": " << describeListing(listed(dir.path));
  }
  TempDir dir;
  dir.writeDatabase(buildDatabase({{"ale", {}}}), "");
  unlink(dir.file("QUILLERY.SRT").c_str());
  ASSERT_EQ(mkdir(dir.file("QUILLERY.SRT").c_str(), 0755), 0);
  const Listing before = listed(dir.path);
  FileLayer plain;
  auto [code, err] = toolMessages(plain, {"-C", dir.path, "create", input.file("in.txt"), "--force"});
  EXPECT_EQ(code, 2);
  EXPECT_EQ(err, "quillery-db: cannot open QUILLERY.SRT: Is a directory\n");
  EXPECT_EQ(listed(dir.path), before);
}

TEST(Crash, ACommitThatCannotRollBackNamesTheProgramThatRestores) {
  TempDir dir;
  dir.writeDatabase(buildDatabase({{"ale", {}}, {"bee", {}}}), "ale (A) bee\r\n");
  ASSERT_EQ(testing::runMendex(dir.path, "y").exitCode, 0);
  const DbFiles before = dir.readDatabase();
  FailAt fail(5, ENOSPC, true);  // the entry file's flush, and everything after it
  auto [code, err] = toolMessages(fail, {"-C", dir.path, "compact"});
  EXPECT_EQ(code, 2);
  EXPECT_EQ(err, "quillery-db: cannot write QUILLERY.DAT: No space left on device; the next run "
                 "of quillery-db will restore the database\n");
  ASSERT_TRUE(dir.exists("QUILLERY.JNL"));
  RunResult r = testing::runDbTool(dir.path, {"check"});
  EXPECT_EQ(r.err, "quillery-db: rolled back an interrupted earlier run\n");
  EXPECT_EQ(dir.readDatabase().dat, before.dat);
}

using testing::killMidCommit;

TEST(Crash, ANewReleaseInstalledOverAnInterruptedRunIsLeftAsItIs) {
  std::vector<testing::Word> oldWords, newWords;
  for (int i = 0; i < 900; ++i) oldWords.push_back({testing::numbered("old", i), {}});
  for (int i = 0; i < 300; ++i) newWords.push_back({testing::numbered("new", i), {}});
  const DbFiles oldRelease = buildDatabase(oldWords), newRelease = buildDatabase(newWords);
  const std::string log = "old1 (A) old2\r\nold3 (A) zest\r\nnew7 (A) new8\r\n";
  TempDir dir;
  dir.writeDatabase(oldRelease, log);
  killMidCommit(dir.path);
  const std::string journal = dir.read("QUILLERY.JNL");

  // The user installs the new release's three files and runs mendex again.
  dir.writeDatabase(newRelease, log);
  RunResult r = testing::runMendex(dir.path, "y");
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err,
            "mendex: QUILLERY.JNL was not made for these database files; kept it as "
            "QUILLERY.JNL.stale and left the database as it is\n"
            "mendex: 3 log lines: 1 applied, 2 without effect, 0 not applied"
            "; quillery-db undo takes this run back\n");
  EXPECT_FALSE(dir.exists("QUILLERY.JNL"));
  EXPECT_EQ(dir.read("QUILLERY.JNL.stale"), journal);
  // The replay went into the new release, untouched before it.
  DbFiles now = dir.readDatabase();
  EXPECT_EQ(now.srt, newRelease.srt);
  EXPECT_EQ(now.dat.substr(0, newRelease.dat.size()), newRelease.dat);
  EXPECT_EQ(testing::runDbTool(dir.path, {"check"}).exitCode, 0);

  // A second such journal is kept beside the first, never over it.
  dir.write("QUILLERY.JNL", journal);
  r = testing::runMendex(dir.path, "n");
  EXPECT_EQ(r.err,
            "mendex: QUILLERY.JNL was not made for these database files; kept it as "
            "QUILLERY.JNL.stale.2 and left the database as it is\n");
  EXPECT_EQ(dir.read("QUILLERY.JNL.stale"), journal);
  EXPECT_EQ(dir.read("QUILLERY.JNL.stale.2"), journal);
  EXPECT_EQ(dir.readDatabase().dat, now.dat);
}

TEST(Crash, AJournalIsRolledBackOnlyOntoExactlyItsFiles) {
  // Journals left by an interrupted run, tried against the files it was made for and against
  // files that differ from them in one way each. The files span several pages, and the journal
  // saves only the pages the commit changes (page 0 of the entry file, the index file's page
  // holding record 2501, all of the sort file).
  std::vector<testing::Word> words;
  for (int i = 0; i < 3000; ++i) words.push_back({testing::numbered("m", 10000 + i), {}});
  words[0].synonyms = {"m10001", "m10002"};
  const DbFiles before = buildDatabase(words);
  ASSERT_GT(before.dat.size(), 3 * 4096u);
  TempDir source;
  source.writeDatabase(before, "m10000 (D) m10001\r\naaa (*)\r\nm12500 (A) zzz\r\n");
  killMidCommit(source.path);
  const std::string journal = source.read("QUILLERY.JNL");
  const DbFiles interrupted = source.readDatabase();

  struct Case {
    const char* what;
    std::function<void(DbFiles&)> change;
    bool rolledBack;
  };
  const std::vector<Case> cases = {
      {"the files as the run left them", [](DbFiles&) {}, true},
      {"an entry file grown past its old length", [](DbFiles& f) { f.dat += "tail"; }, true},
      {"a byte the journal does not restore", [](DbFiles& f) { f.dat[9000] ^= 1; }, false},
      {"an index file cut into its old records",
       [](DbFiles& f) { f.ndx.resize(12000); }, false},
      {"a sort file the journal overwrites whole", [](DbFiles& f) { std::swap(f.srt[0], f.srt[2]); },
       true},
  };
  for (const Case& c : cases) {
    TempDir dir;
    DbFiles files = interrupted;
    c.change(files);
    dir.writeDatabase(files, "");
    dir.write("QUILLERY.JNL", journal);
    RunResult r = testing::runMendex(dir.path, "n");
    EXPECT_EQ(r.exitCode, 0) << c.what;
    DbFiles now = dir.readDatabase();
    if (c.rolledBack) {
      EXPECT_EQ(r.err, "mendex: rolled back an interrupted earlier run\n") << c.what;
      EXPECT_TRUE(now.dat == before.dat && now.ndx == before.ndx && now.srt == before.srt)
          << c.what;
      EXPECT_FALSE(dir.exists("QUILLERY.JNL.stale")) << c.what;
    } else {
      EXPECT_TRUE(now.dat == files.dat && now.ndx == files.ndx && now.srt == files.srt) << c.what;
      EXPECT_EQ(dir.read("QUILLERY.JNL.stale"), journal) << c.what;
    }
    EXPECT_FALSE(dir.exists("QUILLERY.JNL")) << c.what;
  }
}

TEST(Crash, AJournalOfTheOlderFormatIsKeptNotApplied) {
  // "MDXJRNL1", body length 36: three files of no saved ranges, then the CRC-32 of it all.
  std::string head = "MDXJRNL1" + testing::hex("24 00 00 00 00 00 00 00");
  std::string body;
  for (int i = 0; i < 3; ++i) body += testing::hex("00 00 00 00 00 00 00 00  00 00 00 00");
  const uint32_t crc = crc32((head + body).data(), head.size() + body.size());
  const std::string journal =
      head + body + testing::le16(int(crc & 0xFFFF)) + testing::le16(int(crc >> 16));
  TempDir dir;
  const DbFiles files = buildDatabase({{"ale", {}}});
  dir.writeDatabase(files, "");
  dir.write("QUILLERY.JNL", journal);
  RunResult r = testing::runDbTool(dir.path, {"dump"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "ale\n");
  EXPECT_EQ(dir.read("QUILLERY.JNL.stale"), journal);
  EXPECT_EQ(dir.readDatabase().dat, files.dat);
}

// The MDXJRNL1 journal of AJournalOfTheOlderFormatIsKeptNotApplied.
std::string olderJournal() {
  std::string head = "MDXJRNL1" + testing::hex("24 00 00 00 00 00 00 00");
  std::string body;
  for (int i = 0; i < 3; ++i) body += testing::hex("00 00 00 00 00 00 00 00  00 00 00 00");
  const uint32_t crc = crc32((head + body).data(), head.size() + body.size());
  return head + body + testing::le16(int(crc & 0xFFFF)) + testing::le16(int(crc >> 16));
}

TEST(Recovery, EachCommandDoesWithEachJournalWhatTheTableSays) {
  // recovery.cpp's table, cell by cell, for each Use: what start-up returns, what recovery did,
  // and what the directory holds then. Not here: an unreadable journal, and a reader where the
  // files cannot be written (ReadOnly.ReadersWorkWritersSayWhy).
  enum What { kGoesOn, kWarns, kBusy, kRefused, kDeleted, kSetAside, kRolledBack, kNeedsRecovery };
  const Use uses[] = {Use::kRead, Use::kInspect, Use::kWrite, Use::kPrepare, Use::kCreate};
  const DbFiles before = buildDatabase({{"ale", {"bee"}}, {"bee", {}}});
  // An interrupted commit: its journal, and the files as it left them.
  std::string journal;
  DbFiles interrupted;
  {
    TempDir dir;
    dir.writeDatabase(before, "");
    Database db;
    StopAfter stop(5);  // the journal, its flushes, and the entry file's write and flush
    ASSERT_EQ(startDatabase(db, dir.path, stop, Use::kWrite).result, StartResult::kOk);
    const uint8_t zero[2] = {0, 0};
    writeAt(db.entries, 3, zero, 2);
    writeAt(db.entries, 8, "cat", 3);
    writeAt(db.index, 10, "\x09\0\0\3\3", 5);
    commitChanges(db, stop, {"mendex"});
    closeDatabase(db);
    journal = dir.read("QUILLERY.JNL");
    interrupted = dir.readDatabase();
    ASSERT_NE(interrupted.dat, before.dat);
    ASSERT_EQ(interrupted.ndx, before.ndx);
  }
  struct Row {
    const char* found;
    std::function<int(const TempDir&)> make;  // returns a descriptor to close after, or -1
    What what[5];                             // for each of uses
  };
  const auto plainly = [&](const std::string& j) {
    return [&, j](const TempDir& dir) {
      dir.write("QUILLERY.JNL", j);
      return -1;
    };
  };
  const std::vector<Row> rows = {
      {"none", [](const TempDir&) { return -1; },
       {kGoesOn, kGoesOn, kGoesOn, kGoesOn, kGoesOn}},
      {"held by a live commit",
       [&](const TempDir& dir) {
         dir.write("QUILLERY.JNL", journal);
         const int fd = ::open(dir.file("QUILLERY.JNL").c_str(), O_RDONLY | O_CLOEXEC);
         EXPECT_EQ(flock(fd, LOCK_EX), 0);
         return fd;
       },
       {kBusy, kBusy, kBusy, kBusy, kBusy}},
      {"not a file",
       [](const TempDir& dir) {
         EXPECT_EQ(::mkdir(dir.file("QUILLERY.JNL").c_str(), 0755), 0);
         return -1;
       },
       {kRefused, kRefused, kRefused, kRefused, kRefused}},
      {"shared",
       [&](const TempDir& dir) {
         dir.write("QUILLERY.JNL", journal);
         EXPECT_EQ(::link(dir.file("QUILLERY.JNL").c_str(), dir.file("other").c_str()), 0);
         return -1;
       },
       {kWarns, kWarns, kRefused, kRefused, kRefused}},
      {"too large",
       [](const TempDir& dir) {
         const int fd = ::open(dir.file("QUILLERY.JNL").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC,
                               0644);
         EXPECT_EQ(ftruncate(fd, off_t(journal::kMaxJournalSize + 1)), 0);
         ::close(fd);
         return -1;
       },
       {kSetAside, kGoesOn, kSetAside, kSetAside, kSetAside}},
      {"torn", plainly(journal.substr(0, journal.size() - 1)),
       {kDeleted, kGoesOn, kDeleted, kDeleted, kDeleted}},
      {"older format", plainly(olderJournal()),
       {kSetAside, kGoesOn, kSetAside, kSetAside, kSetAside}},
      {"hot and foreign",
       [&](const TempDir& dir) {
         DbFiles other = interrupted;
         other.ndx[1] ^= 1;  // a byte the journal does not save: it rolls back onto other files
         dir.writeDatabase(other, "");
         ::unlink(dir.file("QUILLERY.MOD").c_str());
         dir.write("QUILLERY.JNL", journal);
         return -1;
       },
       {kSetAside, kGoesOn, kSetAside, kSetAside, kSetAside}},
      {"hot and ours", plainly(journal),
       {kRolledBack, kNeedsRecovery, kRolledBack, kRolledBack, kRolledBack}},
  };
  for (const Row& row : rows) {
    for (size_t u = 0; u < std::size(uses); ++u) {
      const char* const useNames[] = {"kRead", "kInspect", "kWrite", "kPrepare", "kCreate"};
      SCOPED_TRACE(std::string(row.found) + ", " + useNames[u]);
      TempDir dir;
      dir.writeDatabase(interrupted, "");
      ::unlink(dir.file("QUILLERY.MOD").c_str());
      const int held = row.make(dir);
      const Listing then = listed(dir.path);
      Database db;
      FileLayer plain;
      const StartOutcome o = startDatabase(db, dir.path, plain, uses[u]);
      const bool warned = !db.warnings.empty();
      closeDatabase(db);
      if (held >= 0) ::close(held);
      Listing expected = then;
      const What what = row.what[u];
      switch (what) {
        case kGoesOn:
        case kWarns:
          EXPECT_EQ(o.result, StartResult::kOk);
          EXPECT_EQ(o.recovery.action, JournalAction::kNone);
          EXPECT_EQ(warned, what == kWarns);
          break;
        case kBusy:
          EXPECT_EQ(o.result, StartResult::kBusy);
          break;
        case kRefused:
          EXPECT_EQ(o.result, StartResult::kRefused);
          break;
        case kNeedsRecovery:
          EXPECT_EQ(o.result, StartResult::kNeedsRecovery);
          break;
        case kDeleted:
          EXPECT_EQ(o.result, StartResult::kOk);
          EXPECT_EQ(o.recovery.action, JournalAction::kDeleted);
          expected.erase("QUILLERY.JNL");
          break;
        case kSetAside:
          EXPECT_EQ(o.result, StartResult::kOk);
          EXPECT_EQ(o.recovery.action, JournalAction::kSetAside);
          EXPECT_EQ(o.recovery.setAsideAs, "QUILLERY.JNL.stale");
          expected["QUILLERY.JNL.stale"] = expected["QUILLERY.JNL"];
          expected.erase("QUILLERY.JNL");
          break;
        case kRolledBack:
          EXPECT_EQ(o.result, StartResult::kOk);
          EXPECT_EQ(o.recovery.action, JournalAction::kRolledBack);
          expected = asListing(before);
          break;
      }
      EXPECT_TRUE(listed(dir.path) == expected) << describeListing(listed(dir.path));
    }
  }
}

}  // namespace
}  // namespace mendex
