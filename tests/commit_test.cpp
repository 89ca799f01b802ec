// The commit is all or nothing: stopped at any write or flush, failing for real, interrupted by
// SIGKILL, with a damaged journal, or raced by a second run.
#include "database/commit.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <thread>

#include "db_fixture.h"
#include "run/run_driver.h"

namespace mendex {
namespace {

using testing::buildDatabase;
using testing::DbFiles;
using testing::RunResult;
using testing::TempDir;

// Counts writes, flushes, truncations and removals; after the first `limit` of them, every
// further one is dropped, as if the process had died there.
struct StopAfter : FileLayer {
  explicit StopAfter(int64_t limit) : limit(limit) {}
  int64_t limit;
  int64_t ops = 0;
  bool dead() { return ops++ >= limit; }
  ssize_t writeAt(int fd, const void* b, size_t n, int64_t o) override {
    return dead() ? ssize_t(n) : FileLayer::writeAt(fd, b, n, o);
  }
  int flush(int fd) override { return dead() ? 0 : FileLayer::flush(fd); }
  int truncate(int fd, int64_t l) override { return dead() ? 0 : FileLayer::truncate(fd, l); }
  int remove(const std::string& p) override { return dead() ? 0 : FileLayer::remove(p); }
};

// A database whose entry file spans pages, and a log that appends entries, rewrites an entry in
// place, repoints index records and inserts sort slots at the front.
DbFiles bigDatabase() {
  std::vector<testing::Word> words;
  for (int i = 0; i < 600; ++i) words.push_back({testing::numbered("m", 1000 + i), {}});
  words[0].synonyms = {"m1001", "m1002", "m1003"};
  words[500].synonyms = {"m1501"};
  return buildDatabase(words);
}
const std::string kBigLog =
    "m1000 (D) m1002\r\naaa (*)\r\nm1500 (A) m1001\r\nm1500 (A) zzz\r\nm1000 (D) m1001\r\n";

// Opens, replays kBigLog and commits through files; standard output goes nowhere.
void replayAndCommit(const std::string& dir, FileLayer& files) {
  RunState state;
  state.dir = dir;
  state.console.outFd = open("/dev/null", O_WRONLY);
  Database& db = state.db.db;
  ASSERT_TRUE(openDatabase(db, dir).ok);
  ASSERT_TRUE(readDatabase(db).ok);
  state.log.bytes = kBigLog;
  replayLog(state);
  ASSERT_EQ(state.tally.applied, 5);
  commitChanges(db, dir, files);
  closeDatabase(db);
  close(state.console.outFd);
}

void recover(const std::string& dir) {
  Database db;
  ASSERT_TRUE(openDatabase(db, dir).ok);
  FileLayer system;
  ASSERT_TRUE(recoverJournal(db, dir, system).status.ok);
  closeDatabase(db);
}

TEST(Commit, StoppedAtEveryStepLeavesBeforeOrAfter) {
  const DbFiles before = bigDatabase();
  DbFiles after;
  int64_t total;
  {
    TempDir dir;
    dir.writeDatabase(before, "");
    StopAfter counting(INT64_MAX);
    replayAndCommit(dir.path, counting);
    total = counting.ops;
    after = dir.readDatabase();
    EXPECT_FALSE(dir.exists("QUILLERY.JNL"));
  }
  ASSERT_NE(after.dat, before.dat);
  ASSERT_NE(after.ndx, before.ndx);
  ASSERT_NE(after.srt, before.srt);
  ASSERT_GE(total, 10);
  int sawBefore = 0, sawAfter = 0;
  for (int64_t k = 0; k <= total; ++k) {
    TempDir dir;
    dir.writeDatabase(before, "");
    StopAfter stop(k);
    replayAndCommit(dir.path, stop);
    recover(dir.path);
    DbFiles now = dir.readDatabase();
    bool isBefore = now.dat == before.dat && now.ndx == before.ndx && now.srt == before.srt;
    bool isAfter = now.dat == after.dat && now.ndx == after.ndx && now.srt == after.srt;
    EXPECT_TRUE(isBefore || isAfter) << "stopped after " << k << " of " << total;
    EXPECT_FALSE(dir.exists("QUILLERY.JNL")) << k;
    sawBefore += isBefore;
    sawAfter += isAfter;
  }
  EXPECT_GT(sawBefore, 0);
  EXPECT_GT(sawAfter, 0);
}

TEST(Commit, NothingChangedWritesNothing) {
  TempDir dir;
  dir.writeDatabase(bigDatabase(), "");
  Database db;
  ASSERT_TRUE(openDatabase(db, dir.path).ok);
  ASSERT_TRUE(readDatabase(db).ok);
  StopAfter counting(INT64_MAX);
  EXPECT_EQ(commitChanges(db, dir.path, counting).result, CommitResult::kDone);
  EXPECT_EQ(counting.ops, 0);
  closeDatabase(db);
}

TEST(Commit, JournalHoldsOnlyOverwrittenBytes) {
  // ale 03 00 | bee: 'ale (D) bee' rewrites 2 bytes in page 0 of the entry file; 'cat (*)'
  // appends. The journal saves the entry file's 8 original bytes (its changed page, cut at its
  // old length); the index and sort files only grow, so nothing of theirs is saved.
  TempDir dir;
  dir.writeDatabase(buildDatabase({{"ale", {"bee"}}, {"bee", {}}}), "");
  Database db;
  ASSERT_TRUE(openDatabase(db, dir.path).ok);
  ASSERT_TRUE(readDatabase(db).ok);
  uint8_t zero[2] = {0, 0};
  writeAt(db.entries, 3, zero, 2);
  writeAt(db.entries, 8, "cat", 3);
  writeAt(db.index, 10, "\x09\0\0\3\3", 5);
  writeAt(db.sort, 4, "\x03\0", 2);
  // Stop before the first database write: the journal is then complete on disk.
  StopAfter stop(3);
  commitChanges(db, dir.path, stop);
  closeDatabase(db);
  std::string j = dir.read("QUILLERY.JNL");
  std::string body = testing::hex("08 00 00 00 00 00 00 00  01 00 00 00") +
                     testing::hex("00 00 00 00 00 00 00 00  08 00 00 00") + "ale" +
                     testing::hex("03 00") + "bee" +
                     testing::hex("0A 00 00 00 00 00 00 00  00 00 00 00") +
                     testing::hex("04 00 00 00 00 00 00 00  00 00 00 00");
  std::string head = "MDXJRNL1" + testing::le16(int(body.size())) + std::string(6, '\0');
  ASSERT_EQ(j.size(), head.size() + body.size() + 4);
  EXPECT_EQ(testing::toHex(j.substr(0, j.size() - 4)), testing::toHex(head + body));
  uint32_t crc = crc32((head + body).data(), head.size() + body.size());
  EXPECT_EQ(j.substr(j.size() - 4), testing::le16(int(crc & 0xFFFF)) + testing::le16(int(crc >> 16)));
}

TEST(Commit, Crc32MatchesTheStandardCheckValue) {
  EXPECT_EQ(crc32("123456789", 9), 0xCBF43926u);
}

TEST(Commit, KilledMidCommitIsRolledBackByTheNextRun) {
  const DbFiles before = bigDatabase();
  TempDir dir;
  dir.writeDatabase(before, kBigLog);
  testing::Child child = testing::startMendex(dir.path, MENDEX_PAUSE_BINARY);
  (void)!write(child.input, "y", 1);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (child.io->read("err").find("paused") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_NE(child.io->read("err").find("paused"), std::string::npos);
  kill(child.pid, SIGKILL);
  RunResult killed = testing::finish(child, "");
  EXPECT_EQ(killed.signal, SIGKILL);
  ASSERT_TRUE(dir.exists("QUILLERY.JNL"));
  EXPECT_NE(dir.readDatabase().dat, before.dat);  // the first write landed

  RunResult next = testing::runMendex(dir.path, "n");
  EXPECT_EQ(next.exitCode, 0);
  EXPECT_EQ(next.err, "mendex: rolled back an interrupted earlier run\n");
  DbFiles now = dir.readDatabase();
  EXPECT_EQ(now.dat, before.dat);
  EXPECT_EQ(now.ndx, before.ndx);
  EXPECT_EQ(now.srt, before.srt);
  EXPECT_FALSE(dir.exists("QUILLERY.JNL"));

  RunResult again = testing::runMendex(dir.path, "y");  // and the replay then goes through
  EXPECT_EQ(again.exitCode, 0) << again.err;
  EXPECT_EQ(again.err, "mendex: 5 log lines: 5 applied, 0 without effect, 0 not applied\n");
}

TEST(Commit, FailedAppendLeavesEveryFileAsItWas) {
  DbFiles before = buildDatabase({{std::string(200, 'p'), {}}});
  before.dat += std::string(10000 - before.dat.size(), '.');
  TempDir dir;
  dir.writeDatabase(before, "new (*)\r\n");
  testing::Child child = testing::startMendex(dir.path, MENDEX_BINARY, [] {
    signal(SIGXFSZ, SIG_IGN);
    rlimit limit{10001, 10001};
    setrlimit(RLIMIT_FSIZE, &limit);
  });
  RunResult r = testing::finish(child, "y");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err,
            "mendex: cannot write QUILLERY.DAT: File too large; the database was left as it was\n");
  DbFiles now = dir.readDatabase();
  EXPECT_EQ(now.dat, before.dat);
  EXPECT_EQ(now.ndx, before.ndx);
  EXPECT_EQ(now.srt, before.srt);
  EXPECT_FALSE(dir.exists("QUILLERY.JNL"));
}

// Fails the k-th write, flush, truncation or removal with err.
struct FailAt : FileLayer {
  FailAt(int64_t k, int err) : k(k), err(err) {}
  int64_t k, ops = 0;
  int err;
  bool fails() {
    if (ops++ != k) return false;
    errno = err;
    return true;
  }
  ssize_t writeAt(int fd, const void* b, size_t n, int64_t o) override {
    return fails() ? -1 : FileLayer::writeAt(fd, b, n, o);
  }
  int flush(int fd) override { return fails() ? -1 : FileLayer::flush(fd); }
  int truncate(int fd, int64_t l) override { return fails() ? -1 : FileLayer::truncate(fd, l); }
  int remove(const std::string& p) override { return fails() ? -1 : FileLayer::remove(p); }
};

TEST(Commit, EveryFailureIsReportedAndLeavesTheDatabaseAsItWas) {
  const DbFiles before = bigDatabase();
  struct Case {
    int64_t k;
    CommitResult result;
    const char* file;
  };
  // 0-2: journal write, journal flush, directory flush; 3-4: the entry file written, flushed;
  // 5: the index file written.
  for (Case c : {Case{0, CommitResult::kNotStarted, "QUILLERY.JNL"},
                 Case{1, CommitResult::kNotStarted, "QUILLERY.JNL"},
                 Case{2, CommitResult::kNotStarted, "QUILLERY.JNL"},
                 Case{3, CommitResult::kRolledBack, "QUILLERY.DAT"},
                 Case{4, CommitResult::kRolledBack, "QUILLERY.DAT"},
                 Case{5, CommitResult::kRolledBack, "QUILLERY.NDX"}}) {
    TempDir dir;
    dir.writeDatabase(before, "");
    RunState state;
    state.console.outFd = open("/dev/null", O_WRONLY);
    Database& db = state.db.db;
    ASSERT_TRUE(openDatabase(db, dir.path).ok);
    ASSERT_TRUE(readDatabase(db).ok);
    state.log.bytes = kBigLog;
    replayLog(state);
    FailAt fail(c.k, ENOSPC);
    CommitOutcome out = commitChanges(db, dir.path, fail);
    closeDatabase(db);
    close(state.console.outFd);
    EXPECT_EQ(out.result, c.result) << c.k;
    EXPECT_EQ(out.status.file, c.file) << c.k;
    EXPECT_EQ(out.status.reason, "No space left on device");
    DbFiles now = dir.readDatabase();
    EXPECT_TRUE(now.dat == before.dat && now.ndx == before.ndx && now.srt == before.srt) << c.k;
    EXPECT_FALSE(dir.exists("QUILLERY.JNL")) << c.k;
  }
}

TEST(Commit, JournalThatCannotBeWrittenChangesNothing) {
  if (geteuid() == 0) GTEST_SKIP() << "root writes into read-only directories";
  TempDir dir;
  DbFiles before = buildDatabase({{"ale", {}}});
  dir.writeDatabase(before, "new (*)\r\n");
  chmod(dir.path.c_str(), 0555);
  RunResult r = testing::runMendex(dir.path, "y");
  chmod(dir.path.c_str(), 0755);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "mendex: cannot write QUILLERY.JNL: Permission denied; nothing was changed\n");
  EXPECT_EQ(dir.readDatabase().dat, before.dat);
}

TEST(Commit, DamagedJournalIsDeletedWithoutTouchingTheDatabase) {
  const DbFiles before = bigDatabase();
  // A complete journal: stop right after step 1.
  std::string journal;
  {
    TempDir dir;
    dir.writeDatabase(before, "");
    StopAfter stop(3);  // journal write, journal flush, directory flush
    replayAndCommit(dir.path, stop);
    journal = dir.read("QUILLERY.JNL");
    ASSERT_GT(journal.size(), 20u);
  }
  std::string flipped = journal;
  flipped[journal.size() / 2] ^= 0x10;
  for (const std::string& damaged : {journal.substr(0, journal.size() - 1), flipped,
                                     journal.substr(0, 10), std::string()}) {
    TempDir dir;
    DbFiles marked = before;
    marked.dat += "MARK";  // a rollback would cut this off
    dir.writeDatabase(marked, "");
    dir.write("QUILLERY.JNL", damaged);
    RunResult r = testing::runMendex(dir.path, "n");
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(dir.readDatabase().dat, marked.dat);
    EXPECT_FALSE(dir.exists("QUILLERY.JNL"));
  }
  // The intact journal is rolled back.
  TempDir dir;
  DbFiles marked = before;
  marked.dat += "MARK";
  dir.writeDatabase(marked, "");
  dir.write("QUILLERY.JNL", journal);
  RunResult r = testing::runMendex(dir.path, "n");
  EXPECT_EQ(r.err, "mendex: rolled back an interrupted earlier run\n");
  EXPECT_EQ(dir.readDatabase().dat, before.dat);
}

TEST(Commit, SecondConcurrentRunRefusesAndTheFirstCompletes) {
  TempDir dir;
  DbFiles before = buildDatabase({{"ale", {}}});
  dir.writeDatabase(before, "new (*)\r\n");
  testing::Child first = testing::startMendex(dir.path);
  // Wait until the first run holds the lock: it prints the banner after taking it.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (first.io->read("out").empty() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  RunResult second = testing::runMendex(dir.path, "y");
  EXPECT_EQ(second.exitCode, 1);
  EXPECT_EQ(second.out, "");
  EXPECT_EQ(second.err, "mendex: the database is in use by another program; nothing was changed\n");
  RunResult done = testing::finish(first, "y");
  EXPECT_EQ(done.exitCode, 0) << done.err;
  EXPECT_EQ(dir.readDatabase().dat, before.dat + "new");
}

}  // namespace
}  // namespace mendex
