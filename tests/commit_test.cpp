// The commit is all or nothing: stopped at any write or flush, failing for real, interrupted by
// SIGKILL, with a damaged journal, or raced by a second run.
#include "storage/commit.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sys/wait.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "db_fixture.h"
#include "run/replay_log.h"
#include "storage/saved_journal.h"
#include "storage/start_outcome.h"
#include "storage/startup.h"

namespace mendex {
namespace {

using testing::buildDatabase;
using testing::DbFiles;
using testing::RunResult;
using testing::TempDir;

using testing::StopAfter;
using testing::pausedInCommit;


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
  state.console.out.fd = open("/dev/null", O_WRONLY);
  Database& db = state.thesaurus.db;
  ASSERT_EQ(startDatabase(db, dir, files, Use::kWrite).result, StartResult::kOk);
  state.log.bytes = kBigLog;
  replayLog(state);
  ASSERT_EQ(state.tally.applied, 5);
  commitChanges(db, files, {"mendex"});
  closeDatabase(db);
  close(state.console.out.fd);
}

void recover(const std::string& dir) {
  Database db;
  FileLayer system;
  ASSERT_EQ(startDatabase(db, dir, system, Use::kWrite).result, StartResult::kOk);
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
  StopAfter counting(INT64_MAX);
  ASSERT_EQ(startDatabase(db, dir.path, counting, Use::kWrite).result, StartResult::kOk);
  EXPECT_EQ(commitChanges(db, counting, {"mendex"}).result, CommitResult::kDone);
  EXPECT_EQ(counting.ops, 0);
  closeDatabase(db);
}

TEST(Commit, JournalHoldsOnlyOverwrittenBytesAndWhatTheFilesWere) {
  // ale 03 00 | bee: 'ale (D) bee' rewrites the 2 bytes at offset 3 of the entry file; 'cat (*)'
  // appends. The journal saves just those 2 original bytes; the index and sort files only grow,
  // so nothing of theirs is saved. Each file's length and checksum as it was come first.
  TempDir dir;
  const DbFiles files = buildDatabase({{"ale", {"bee"}}, {"bee", {}}});
  ASSERT_EQ(testing::toHex(files.dat), "61 6C 65 03 00 62 65 65");
  dir.writeDatabase(files, "");
  Database db;
  StopAfter stop(3);  // stop before the first database write: the journal is then complete
  ASSERT_EQ(startDatabase(db, dir.path, stop, Use::kWrite).result, StartResult::kOk);
  uint8_t zero[2] = {0, 0};
  writeAt(db.entries, 3, zero, 2);
  writeAt(db.entries, 8, "cat", 3);
  writeAt(db.index, 10, "\x09\0\0\3\3", 5);
  writeAt(db.sort, 4, "\x03\0", 2);
  commitChanges(db, stop, {"mendex"});
  closeDatabase(db);
  auto crc = [](const std::string& b) {
    uint32_t c = crc32c(0, b.data(), b.size());
    return testing::le16(int(c & 0xFFFF)) + testing::le16(int(c >> 16));
  };
  std::string body = testing::hex("01  08 00 00 00 00 00 00 00") + crc(files.dat) +
                     testing::hex("01 00 00 00  03 00 00 00 00 00 00 00  02 00 00 00  03 00") +
                     testing::hex("01  0A 00 00 00 00 00 00 00") + crc(files.ndx) +
                     testing::hex("00 00 00 00") +
                     testing::hex("01  04 00 00 00 00 00 00 00") + crc(files.srt) +
                     testing::hex("00 00 00 00");
  ASSERT_EQ(body.size(), 65u);
  // Before them, what the files are after: the entry file "ale" 00 00 "bee" "cat", the index and
  // sort files grown; no log part; the command, mendex's. The time is the commit's own.
  std::string j = dir.read("QUILLERY.JNL");
  ASSERT_GT(j.size(), 28u);
  const std::string afterHead =
      j.substr(16, 12) + testing::hex("00") + testing::hex("0B 00 00 00 00 00 00 00") +
      crc(std::string("ale\0\0beecat", 11)) + testing::hex("0F 00 00 00 00 00 00 00") +
      crc(files.ndx + std::string("\x09\0\0\3\3", 5)) + testing::hex("06 00 00 00 00 00 00 00") +
      crc(files.srt + std::string("\x03\0", 2)) + std::string(20, '\0') +
      testing::hex("06 00 00 00") + "mendex";
  ASSERT_EQ(afterHead.size(), 79u);
  body = afterHead + body;
  std::string head = "MDXJRNL4" + testing::hex("90 00 00 00 00 00 00 00");
  ASSERT_EQ(j.size(), head.size() + body.size() + 4);
  EXPECT_EQ(testing::toHex(j.substr(0, j.size() - 4)), testing::toHex(head + body));
  EXPECT_EQ(j.substr(j.size() - 4), crc(head + body));
}

TEST(Commit, ASecondCommitOfOneOpeningRecordsTheFilesAsTheFirstLeftThem) {
  // The checksums taken when the files were read no longer hold after the first commit.
  TempDir dir;
  dir.writeDatabase(bigDatabase(), "");
  Database db;
  FileLayer plain;
  ASSERT_EQ(startDatabase(db, dir.path, plain, Use::kWrite).result, StartResult::kOk);
  writeAt(db.entries, 7, "x", 1);
  ASSERT_EQ(commitChanges(db, plain, {"mendex"}).result, CommitResult::kDone);
  const DbFiles first = dir.readDatabase();
  writeAt(db.entries, 9000, "y", 1);
  writeAt(db.sort, 0, "\x05\x00", 2);
  StopAfter stop(5);  // the journal is made and the entry file written, nothing more
  commitChanges(db, stop, {"mendex"});
  closeDatabase(db);
  ASSERT_TRUE(dir.exists("QUILLERY.JNL"));
  ASSERT_NE(dir.readDatabase().dat, first.dat);
  RunResult r = testing::runMendex(dir.path, "n");
  EXPECT_EQ(r.err, "mendex: rolled back an interrupted earlier run\n");
  DbFiles now = dir.readDatabase();
  EXPECT_TRUE(now.dat == first.dat && now.ndx == first.ndx && now.srt == first.srt);
}

TEST(Commit, JournalSavesTheChangedRunsNotTheirPages) {
  // An entry file of 300 bytes: bytes 10-11 and 20-21 rewritten (8 unchanged bytes between,
  // fewer than a range's 12-byte head: one range 10..21), and bytes 200-201 (a range of its own,
  // in the same page and granule apart); the original bytes of each are what is saved.
  TempDir dir;
  DbFiles files = buildDatabase({{"ale", {}}});
  std::string dat(300, 'x');
  for (size_t k = 0; k < dat.size(); ++k) dat[k] = char('a' + k % 26);
  dat.replace(0, 3, "ale");
  files.dat = dat;
  files.ndx = std::string("\1\0\0\3\3", 5);
  dir.writeDatabase(files, "");
  Database db;
  StopAfter stop(3);  // the journal complete, no database write made
  ASSERT_EQ(startDatabase(db, dir.path, stop, Use::kWrite).result, StartResult::kOk);
  for (int64_t at : {10, 20, 200}) writeAt(db.entries, at, "##", 2);
  commitChanges(db, stop, {"mendex"});
  closeDatabase(db);
  const std::string j = dir.read("QUILLERY.JNL");
  std::vector<uint8_t> bytes(j.begin(), j.end());
  journal::SavedFiles saved;
  ASSERT_EQ(journal::parseJournal(bytes, saved), journal::JournalForm::kComplete);
  const std::vector<journal::SavedRange>& ranges = saved[0].ranges;
  ASSERT_EQ(ranges.size(), 2u);
  EXPECT_EQ(ranges[0].offset, 10);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(ranges[0].bytes), ranges[0].size),
            dat.substr(10, 12));
  EXPECT_EQ(ranges[1].offset, 200);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(ranges[1].bytes), ranges[1].size),
            dat.substr(200, 2));
  EXPECT_EQ(saved[0].checksum, crc32c(0, dat.data(), dat.size()));
}

TEST(Commit, ChecksumsMatchTheStandardCheckValues) {
  EXPECT_EQ(crc32("123456789", 9), 0xCBF43926u);
  EXPECT_EQ(crc32c(0, "123456789", 9), 0xE3069283u);
  // Continued over pieces, and across the eight-byte steps.
  const std::string text = "The quick brown fox jumps over the lazy dog";
  for (size_t cut = 0; cut <= text.size(); ++cut)
    EXPECT_EQ(crc32c(crc32c(0, text.data(), cut), text.data() + cut, text.size() - cut),
              0x22620404u) << cut;
  EXPECT_EQ(crc32c(0, std::string(32, '\0').data(), 32), 0x8A9136AAu);
  EXPECT_EQ(crc32c(0, std::string(32, '\xFF').data(), 32), 0x62A8AB43u);
  // A long input, taken whole (in pieces side by side), cut anywhere, and a byte at a time.
  std::string big(100003, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = char((i * 2654435761u) >> 13);
  const uint32_t whole = crc32c(0, big.data(), big.size());
  uint32_t bytewise = 0;
  for (char c : big) bytewise = crc32c(bytewise, &c, 1);
  EXPECT_EQ(whole, bytewise);
  for (size_t cut : {size_t(1), size_t(4097), size_t(50000), big.size() - 12289})
    EXPECT_EQ(crc32c(crc32c(0, big.data(), cut), big.data() + cut, big.size() - cut), whole) << cut;
}

TEST(Commit, KilledMidCommitIsRolledBackByTheNextRun) {
  const DbFiles before = bigDatabase();
  TempDir dir;
  dir.writeDatabase(before, kBigLog);
  testing::Child child = pausedInCommit(dir.path);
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
  EXPECT_EQ(again.err,
            "mendex: 5 log lines: 5 applied, 0 without effect, 0 not applied; quillery-db undo "
            "takes this run back\n");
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
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_EQ(r.err,
            "mendex: cannot write QUILLERY.DAT: File too large; the database was left as it was\n");
  DbFiles now = dir.readDatabase();
  EXPECT_EQ(now.dat, before.dat);
  EXPECT_EQ(now.ndx, before.ndx);
  EXPECT_EQ(now.srt, before.srt);
  EXPECT_FALSE(dir.exists("QUILLERY.JNL"));
}

using testing::FailAt;


TEST(Commit, EveryFailureIsReportedAndLeavesTheDatabaseAsItWas) {
  const DbFiles before = bigDatabase();
  struct Case {
    int64_t k;
    CommitResult result;
    const char* file;
  };
  // 0-3: journal created, written, flushed, directory flushed; 4-5: the entry file written,
  // flushed; 6: the index file written.
  for (Case c : {Case{0, CommitResult::kNotStarted, "QUILLERY.JNL"},
                 Case{1, CommitResult::kNotStarted, "QUILLERY.JNL"},
                 Case{2, CommitResult::kNotStarted, "QUILLERY.JNL"},
                 Case{3, CommitResult::kNotStarted, "QUILLERY.JNL"},
                 Case{4, CommitResult::kRolledBack, "QUILLERY.DAT"},
                 Case{5, CommitResult::kRolledBack, "QUILLERY.DAT"},
                 Case{6, CommitResult::kRolledBack, "QUILLERY.NDX"}}) {
    TempDir dir;
    dir.writeDatabase(before, "");
    RunState state;
    state.console.out.fd = open("/dev/null", O_WRONLY);
    Database& db = state.thesaurus.db;
    FailAt fail(c.k, ENOSPC);
    ASSERT_EQ(startDatabase(db, dir.path, fail, Use::kWrite).result, StartResult::kOk);
    state.log.bytes = kBigLog;
    replayLog(state);
    CommitOutcome out = commitChanges(db, fail, {"mendex"});
    closeDatabase(db);
    close(state.console.out.fd);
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
  EXPECT_EQ(r.exitCode, 2);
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

TEST(Commit, NoOtherProgramStartsDuringACommit) {
  TempDir dir;
  const DbFiles before = bigDatabase();
  dir.writeDatabase(before, kBigLog);
  testing::Child first = pausedInCommit(dir.path);
  RunResult second = testing::runMendex(dir.path, "y");
  EXPECT_EQ(second.exitCode, 2);
  EXPECT_EQ(second.out, "");
  EXPECT_EQ(second.err, "mendex: the database is in use by another program; nothing was changed\n");
  RunResult dump = testing::runDbTool(dir.path, {"dump"});
  EXPECT_EQ(dump.exitCode, 2);
  EXPECT_EQ(dump.out, "");
  EXPECT_EQ(dump.err, "quillery-db: the database is being changed by another program; try again "
                      "when it is done\n");
  RunResult compact = testing::runDbTool(dir.path, {"compact"});
  EXPECT_EQ(compact.exitCode, 2);
  EXPECT_EQ(compact.err, "quillery-db: the database is in use by another program; nothing was "
                         "changed\n");
  kill(first.pid, SIGKILL);
  testing::finish(first, "");
  RunResult check = testing::runDbTool(dir.path, {"check"});  // rolls back, then checks
  EXPECT_EQ(check.exitCode, 0) << check.err;
  EXPECT_EQ(check.err, "quillery-db: rolled back an interrupted earlier run\n");
  EXPECT_EQ(dir.readDatabase().dat, before.dat);
}

TEST(Commit, AnEndingSignalWaitsForTheCommitsEnd) {
  // SIGTERM comes as the commit writes its journal (step 1): it is held back, and ends the
  // program only once the commit is over, the database as the commit leaves it.
  const DbFiles before = bigDatabase();
  DbFiles after;
  {
    TempDir dir;
    dir.writeDatabase(before, "");
    FileLayer plain;
    replayAndCommit(dir.path, plain);
    after = dir.readDatabase();
  }
  ASSERT_NE(after.dat, before.dat);
  struct Terminating : FileLayer {
    bool sent = false;
    ssize_t writeAt(int fd, const void* bytes, size_t n, int64_t offset) override {
      if (!sent) raise(SIGTERM), sent = true;
      return FileLayer::writeAt(fd, bytes, n, offset);
    }
  };
  TempDir dir;
  dir.writeDatabase(before, "");
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    Terminating layer;
    replayAndCommit(dir.path, layer);
    _exit(0);  // not reached: the signal held back ends the program when the commit is over
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
  const DbFiles now = dir.readDatabase();
  EXPECT_TRUE(now.dat == after.dat && now.ndx == after.ndx && now.srt == after.srt);
  EXPECT_FALSE(dir.exists("QUILLERY.JNL"));
}

TEST(Commit, EachInvariantNamesTestsThatAreThere) {
  // commit.h lists the invariants the commit keeps, each with the tests that prove it: each
  // test it names is one of these tests (not renamed or gone since).
  std::ifstream header(std::string(SAMPLE_DIR) + "/../src/storage/commit.h");
  ASSERT_TRUE(header.good());
  std::stringstream text;
  text << header.rdbuf();
  const std::string all = text.str();
  const size_t from = all.find("// The invariants the commit keeps");
  ASSERT_NE(from, std::string::npos);
  const size_t to = all.find("\n#ifndef", from);
  const std::string list = all.substr(from, to - from);
  std::set<std::string> tests;
  const ::testing::UnitTest& unit = *::testing::UnitTest::GetInstance();
  for (int i = 0; i < unit.total_test_suite_count(); ++i) {
    const ::testing::TestSuite& suite = *unit.GetTestSuite(i);
    for (int k = 0; k < suite.total_test_count(); ++k)
      tests.insert(std::string(suite.name()) + "." + suite.GetTestInfo(k)->name());
  }
  const std::regex named(R"(\b([A-Z][A-Za-z]+)\.([A-Z][A-Za-z]+)\b)");
  int invariants = 0, names = 0;
  for (std::sregex_iterator it(list.begin(), list.end(), named), end; it != end; ++it) {
    ++names;
    EXPECT_EQ(tests.count(it->str()), 1u) << it->str() << " is named in commit.h";
  }
  for (size_t at = list.find("\n//  "); at != std::string::npos; at = list.find("\n//  ", at + 1))
    invariants += std::isdigit(uint8_t(list[at + 5])) || std::isdigit(uint8_t(list[at + 6]));
  EXPECT_GE(invariants, 10);
  EXPECT_GE(names, invariants);
}

}  // namespace
}  // namespace mendex
