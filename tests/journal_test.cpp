// What a journal may do to the files it finds: it deletes only the files its own commit made
// (the very files, not others of the same bytes put there since), and one larger than any journal
// of ours is kept aside unread.
#include "storage/journal.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "db_fixture.h"
#include "power_cut_layer.h"
#include "quillery_db/db_tool.h"
#include "storage/commit.h"
#include "storage/journal_format.h"
#include "storage/saved_journal.h"
#include "storage/start_outcome.h"
#include "storage/startup.h"

namespace mendex {
namespace {

using testing::buildDatabase;
using testing::DbFiles;
using testing::RunResult;
using testing::StopAfter;
using testing::TempDir;

const char* const kNames[] = {"QUILLERY.DAT", "QUILLERY.NDX", "QUILLERY.SRT"};

int toolThrough(FileLayer& files, const std::vector<std::string>& args) {
  testing::Silenced quiet;
  return runDbTool(args, files);
}

// Whether j is a complete journal: its size is what its length field says.
bool complete(const std::string& j) {
  if (j.size() < 20) return false;
  uint64_t length = 0;
  for (int i = 0; i < 8; ++i) length |= uint64_t(uint8_t(j[8 + size_t(i)])) << (8 * i);
  return length == j.size() - 20;
}

const std::string kSetAside =
    "quillery-db: QUILLERY.JNL was not made for these database files; kept it as "
    "QUILLERY.JNL.stale and left the database as it is\n";

// A create interrupted in dir, before call k, by the layer that interrupts it.
// The file-changing calls a create of the dump file makes into an empty directory (0 when it
// fails).
int64_t callsOfCreate(const std::string& dump) {
  TempDir dir;
  StopAfter counting(INT64_MAX);
  if (toolThrough(counting, {"-C", dir.path, "create", dump}) != 0) return 0;
  return counting.ops;
}

using Interrupt = std::function<void(const std::string& dir, const std::string& dump, int64_t k)>;

TEST(Journal, ACreatesJournalNeverDeletesFilesInstalledSinceInItsPlace) {
  // A create stopped (as by a kill) or cut (as by a power cut) at each of its calls, wherever it
  // leaves a complete journal; then the files are installed anew: the very bytes the create was
  // writing, or the three empty files of an empty database. The next start-up, a dump, keeps
  // them and sets the journal aside as not made for them.
  const std::vector<testing::Word> words = {{"ant", {"bee"}}, {"bee", {}}};
  const DbFiles created = buildDatabase(words);
  TempDir source;
  source.write("dump", "ant\tbee\nbee\n");
  const int64_t total = callsOfCreate(source.file("dump"));
  ASSERT_GT(total, 0);
  const std::string dumped = "ant\tbee\nbee\n";
  const std::vector<std::pair<const char*, Interrupt>> ways = {
      {"stopped",
       [](const std::string& dir, const std::string& dump, int64_t k) {
         StopAfter stop(k);
         toolThrough(stop, {"-C", dir, "create", dump});
       }},
      {"cut",
       [](const std::string& dir, const std::string& dump, int64_t k) {
         testing::PowerCutLayer layer(dir, k);
         toolThrough(layer, {"-C", dir, "create", dump});
         layer.closeLeftOpen();
         layer.materialise(testing::Cut::kDropUnflushed, 0);
       }},
  };
  int cases = 0, withItsFiles = 0;
  for (const auto& [how, interrupt] : ways) {
    for (int64_t k = 0; k <= total; ++k) {
      for (bool empty : {false, true}) {
        SCOPED_TRACE(std::string(how) + " before call " + std::to_string(k) +
                     (empty ? ", three empty files" : ", the same bytes"));
        TempDir dir;
        interrupt(dir.path, source.file("dump"), k);
        if (!dir.exists("QUILLERY.JNL") || !complete(dir.read("QUILLERY.JNL"))) continue;
        ++cases;
        withItsFiles += dir.exists("QUILLERY.DAT");
        const std::string journal = dir.read("QUILLERY.JNL");
        // Installed: whatever is there removed, new files written in its place.
        for (const char* name : kNames) ::unlink(dir.file(name).c_str());
        const DbFiles installed = empty ? DbFiles{} : created;
        dir.write("QUILLERY.DAT", installed.dat);
        dir.write("QUILLERY.NDX", installed.ndx);
        dir.write("QUILLERY.SRT", installed.srt);
        RunResult r = testing::runDbTool(dir.path, {"dump"});
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.out, empty ? "" : dumped);
        EXPECT_EQ(r.err, kSetAside);
        const DbFiles now = dir.readDatabase();
        EXPECT_TRUE(now.dat == installed.dat && now.ndx == installed.ndx &&
                    now.srt == installed.srt);
        EXPECT_FALSE(dir.exists("QUILLERY.JNL"));
        EXPECT_EQ(dir.read("QUILLERY.JNL.stale"), journal);
      }
    }
  }
  EXPECT_GT(cases, 20);
  EXPECT_GT(withItsFiles, 0);  // some cuts left the create's own files, then replaced
}

TEST(Journal, ACreatesJournalStillRemovesTheVeryFilesItMade) {
  // The same interrupted create, its files left as it made them: the dump rolls it back.
  TempDir source;
  source.write("dump", "ant\tbee\nbee\n");
  const int64_t total = callsOfCreate(source.file("dump"));
  ASSERT_GT(total, 0);
  TempDir dir;
  StopAfter stop(total - 2);  // all but the journal's deletion and the directory's flush
  toolThrough(stop, {"-C", dir.path, "create", source.file("dump")});
  ASSERT_TRUE(dir.exists("QUILLERY.JNL"));
  ASSERT_EQ(dir.read("QUILLERY.DAT"), buildDatabase({{"ant", {"bee"}}, {"bee", {}}}).dat);
  RunResult r = testing::runDbTool(dir.path, {"dump"});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_EQ(r.err,
            "quillery-db: rolled back an interrupted earlier run\n"
            "quillery-db: cannot open QUILLERY.DAT: No such file or directory (looked in '" +
                dir.path + "'; quillery-db -C DIR names another directory)\n");
  EXPECT_TRUE(testing::listDirectory(dir.path).empty());
}

std::string le(uint64_t v, int bytes) {
  std::string s;
  for (int i = 0; i < bytes; ++i) s.push_back(char(uint8_t(v >> (8 * i))));
  return s;
}

std::string crcOf(const std::string& b) { return le(crc32c(0, b.data(), b.size()), 4); }

// The identity the journal gives the file at path, worked out here from the system's calls.
std::string identityOf(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  EXPECT_GE(fd, 0) << path;
  struct stat st;
  EXPECT_EQ(fstat(fd, &st), 0);
  long generation = 0;
  if (ioctl(fd, FS_IOC_GETVERSION, &generation) != 0) generation = 0;
  struct statx sx;
  uint64_t seconds = 0, nanoseconds = 0;
  if (statx(fd, "", AT_EMPTY_PATH, STATX_BTIME, &sx) == 0 && (sx.stx_mask & STATX_BTIME) != 0) {
    seconds = uint64_t(sx.stx_btime.tv_sec);
    nanoseconds = sx.stx_btime.tv_nsec;
  }
  ::close(fd);
  return le(uint64_t(st.st_ino), 8) + le(uint32_t(generation), 4) + le(seconds, 8) +
         le(nanoseconds, 4);
}

TEST(Journal, ACreatesJournalNamesTheFilesItMakes) {
  // create of 'ale' alone: an entry file "ale" (3 bytes), an index file 01 00 00 03 03, a sort
  // file 01 00. The journal, stopped before its deletion, holds for each file kind 0, the
  // identity of the file made, its new length and checksum, and one range of its content.
  TempDir source;
  source.write("dump", "ale\n");
  TempDir dir;
  const int64_t total = callsOfCreate(source.file("dump"));
  ASSERT_GT(total, 0);
  StopAfter stop(total - 2);
  toolThrough(stop, {"-C", dir.path, "create", source.file("dump")});
  const DbFiles files = dir.readDatabase();
  ASSERT_EQ(testing::toHex(files.dat + files.ndx + files.srt), "61 6C 65 01 00 00 03 03 01 00");
  std::string body;
  for (const char* name : kNames) {
    const std::string bytes = dir.read(name);
    body += std::string(1, '\0') + identityOf(dir.file(name)) + le(bytes.size(), 8) + crcOf(bytes) +
            testing::hex("01 00 00 00  00 00 00 00 00 00 00 00") + le(bytes.size(), 4) + bytes;
  }
  ASSERT_EQ(body.size(), 3 * (1 + 24 + 16 + 12) + 10u);  // 169
  // Before them, what the files are after, no log part, and the command; the time is its own.
  const std::string journal = dir.read("QUILLERY.JNL");
  ASSERT_GT(journal.size(), 28u);
  const std::string command = "quillery-db create " + source.file("dump");
  std::string afterHead = journal.substr(16, 12) + std::string(1, '\0');
  for (const char* name : kNames) afterHead += le(dir.read(name).size(), 8) + crcOf(dir.read(name));
  afterHead += std::string(20, '\0') + le(command.size(), 4) + command;
  body = afterHead + body;
  const std::string head = "MDXJRNL4" + le(body.size(), 8);
  EXPECT_EQ(testing::toHex(journal), testing::toHex(head + body + crcOf(head + body)));
}

TEST(Journal, AnOlderJournalDeletesNoFile) {
  // MDXJRNL2 named no file it created: such a journal is rolled back only when it would remove
  // none (each file it marks as made is not there), and is otherwise set aside.
  TempDir source;
  source.write("dump", "ale\n");
  const DbFiles files = buildDatabase({{"ale", {}}});
  std::string body;
  for (const std::string* bytes : {&files.dat, &files.ndx, &files.srt})
    body += std::string(1, '\0') + le(bytes->size(), 8) + crcOf(*bytes) +
            testing::hex("01 00 00 00  00 00 00 00 00 00 00 00") + le(bytes->size(), 4) + *bytes;
  const std::string head = "MDXJRNL2" + le(body.size(), 8);
  const std::string journal = head + body + crcOf(head + body);
  {
    TempDir dir;
    dir.writeDatabase(files, "");
    ::unlink(dir.file("QUILLERY.MOD").c_str());
    dir.write("QUILLERY.JNL", journal);
    RunResult r = testing::runDbTool(dir.path, {"dump"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "ale\n");
    EXPECT_EQ(r.err, kSetAside);
    EXPECT_EQ(dir.read("QUILLERY.JNL.stale"), journal);
    EXPECT_EQ(dir.readDatabase().dat, files.dat);
  }
  {
    TempDir dir;  // the files not there: the rollback removes none, and the journal goes
    dir.write("QUILLERY.JNL", journal);
    Database db;
    FileLayer plain;
    StartOutcome o = startDatabase(db, dir.path, plain, Use::kCreate);
    closeDatabase(db);
    EXPECT_EQ(o.result, StartResult::kOk);
    EXPECT_EQ(o.recovery.action, JournalAction::kRolledBack);
    EXPECT_TRUE(testing::listDirectory(dir.path).empty());
  }
}

TEST(Journal, AnOlderJournalOfChangedFilesIsStillRolledBack) {
  // An MDXJRNL2 journal of a commit that created nothing: kind 1 only, as MDXJRNL3 lays it out.
  // 'ale' 03 00 'bee' with bytes 3 and 4 zeroed and "cat" appended, and the journal saving them.
  const DbFiles files = buildDatabase({{"ale", {"bee"}}, {"bee", {}}});
  ASSERT_EQ(testing::toHex(files.dat), "61 6C 65 03 00 62 65 65");
  std::string body = testing::hex("01") + le(8, 8) + crcOf(files.dat) +
                     testing::hex("01 00 00 00  03 00 00 00 00 00 00 00  02 00 00 00  03 00");
  body += testing::hex("01") + le(10, 8) + crcOf(files.ndx) + testing::hex("00 00 00 00");
  body += testing::hex("01") + le(4, 8) + crcOf(files.srt) + testing::hex("00 00 00 00");
  const std::string head = "MDXJRNL2" + le(body.size(), 8);
  TempDir dir;
  DbFiles interrupted = files;
  interrupted.dat = std::string("ale\0\0bee", 8) + "cat";
  dir.writeDatabase(interrupted, "");
  dir.write("QUILLERY.JNL", head + body + crcOf(head + body));
  RunResult r = testing::runDbTool(dir.path, {"check"});
  EXPECT_EQ(r.err, "quillery-db: rolled back an interrupted earlier run\n");
  EXPECT_EQ(dir.readDatabase().dat, files.dat);
  EXPECT_FALSE(dir.exists("QUILLERY.JNL"));
}

TEST(Journal, TheLargestJournalIsWorkedOutFromTheFormatsCaps) {
  using journal::maxFilePart;
  EXPECT_EQ(maxFilePart(16777469), 17 + 12 * 4098 + 16777469u);
  EXPECT_EQ(maxFilePart(81915), 17 + 12 * 21 + 81915u);
  EXPECT_EQ(maxFilePart(32766), 17 + 12 * 9 + 32766u);
  EXPECT_EQ(maxFilePart(10), 17 + 24 + 12 + 10u);  // kind 0's part, when larger
  EXPECT_EQ(journal::kMaxJournalSize,
            16 + (73 + 1024) + 16826662 + 82184 + 32891 + 13 + journal::kMaxLogAppend + 4);
}

TEST(Journal, AJournalLargerThanAnyOfOursIsKeptAsideUnread) {
  // 1 GiB of nothing (a sparse file): the dump reads the database, not the journal, which it
  // keeps aside under a name it gives, and says why.
  const DbFiles files = buildDatabase({{"ale", {"bee"}}, {"bee", {}}});
  TempDir dir;
  dir.writeDatabase(files, "");
  const off_t size = off_t(1) << 30;
  int fd = ::open(dir.file("QUILLERY.JNL").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, size), 0);
  ::close(fd);
  RunResult r = testing::runDbTool(dir.path, {"dump"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "ale\tbee\nbee\n");
  EXPECT_EQ(r.err,
            "quillery-db: QUILLERY.JNL holds 1073741824 bytes, more than any journal of "
            "this database (at most 17205018); kept it unread as QUILLERY.JNL.stale and "
            "left the database as it is\n");
  struct stat st;
  ASSERT_EQ(::stat(dir.file("QUILLERY.JNL.stale").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, size);
  EXPECT_LT(st.st_blocks, 64);  // still sparse: nothing was written to it
  EXPECT_FALSE(dir.exists("QUILLERY.JNL"));
  const DbFiles now = dir.readDatabase();
  EXPECT_TRUE(now.dat == files.dat && now.ndx == files.ndx && now.srt == files.srt);
  rusage usage;
  ASSERT_EQ(getrusage(RUSAGE_CHILDREN, &usage), 0);
  EXPECT_LT(usage.ru_maxrss, 256 * 1024) << "kilobytes";  // far less than the journal
}

TEST(Journal, AJournalAtTheLargestSizeIsReadAndOnePastItIsNot) {
  const DbFiles files = buildDatabase({{"ale", {}}});
  for (uint64_t size : {journal::kMaxJournalSize, journal::kMaxJournalSize + 1}) {
    SCOPED_TRACE(size);
    TempDir dir;
    dir.writeDatabase(files, "");
    dir.write("QUILLERY.JNL", std::string(size_t(size), 'j'));
    Database db;
    FileLayer plain;
    StartOutcome o = startDatabase(db, dir.path, plain, Use::kWrite);
    closeDatabase(db);
    EXPECT_EQ(o.result, StartResult::kOk);
    const bool past = size > journal::kMaxJournalSize;
    // At the size, read: no journal of ours, deleted as an unfinished one. Past it, kept aside.
    EXPECT_EQ(o.recovery.action, past ? JournalAction::kSetAside : JournalAction::kDeleted);
    EXPECT_EQ(o.recovery.tooLarge, past ? int64_t(size) : 0);
    EXPECT_EQ(dir.exists("QUILLERY.JNL.stale"), past);
    EXPECT_FALSE(dir.exists("QUILLERY.JNL"));
    EXPECT_EQ(dir.readDatabase().dat, files.dat);
  }
}

TEST(Journal, ACommitWhoseJournalWouldBeLargerIsRefused) {
  // No journal of ours passes the largest size: a commit that would write one (here a log line
  // far longer than the tools make) writes nothing.
  const DbFiles files = buildDatabase({{"ale", {}}});
  TempDir dir;
  dir.writeDatabase(files, "old (*)\r\n");
  Database db;
  FileLayer plain;
  ASSERT_EQ(startDatabase(db, dir.path, plain, Use::kWrite).result, StartResult::kOk);
  writeAt(db.entries, 3, "x", 1);
  const int logFd = ::open(dir.file("QUILLERY.MOD").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(logFd, 0);
  LogAppend log{"QUILLERY.MOD", logFd, false,
                std::string(size_t(journal::kMaxJournalSize), 'w') + "\r\n"};
  CommitOutcome c = commitChanges(db, plain, {"mendex"}, &log);
  ::close(logFd);
  closeDatabase(db);
  EXPECT_EQ(c.result, CommitResult::kNotStarted);
  EXPECT_EQ(describeCommitFailure(c, "quillery-db"),
            "cannot write QUILLERY.JNL: File too large; nothing was changed");
  EXPECT_EQ(dir.readDatabase().dat, files.dat);
  EXPECT_EQ(dir.read("QUILLERY.MOD"), "old (*)\r\n");
  EXPECT_FALSE(dir.exists("QUILLERY.JNL"));
}

TEST(Journal, TheRecordNamesTheCommandTheCommitIsGiven) {
  // The command, as given, and the log line noted as appended apart exactly when the command
  // logs and the commit carries no change of the log.
  struct Case {
    CommandName by;
    bool withLog;
    uint8_t flags;
  };
  const Case cases[] = {
      {{"mendex", false}, false, 0},
      {{"quillery-db compact", false}, true, 0},
      {{"quillery-db add --log ale 'x y'", true}, false, journal::AfterHead::kLogApart},
      {{"quillery-db add --log ale 'x y'", true}, true, 0},
  };
  for (const Case& k : cases) {
    TempDir dir;
    dir.writeDatabase(buildDatabase({{"ale", {}}}), "");
    Database db;
    FileLayer plain;
    ASSERT_EQ(startDatabase(db, dir.path, plain, Use::kWrite).result, StartResult::kOk);
    writeAt(db.entries, 3, "x", 1);
    const int logFd = ::open(dir.file("QUILLERY.MOD").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(logFd, 0);
    LogAppend log{"QUILLERY.MOD", logFd, false, "ale (A) x y\r\n"};
    EXPECT_EQ(commitChanges(db, plain, k.by, k.withLog ? &log : nullptr).result,
              CommitResult::kDone);
    ::close(logFd);
    closeDatabase(db);
    const std::string record = dir.read("QUILLERY.UND");
    journal::SavedFiles files;
    journal::SavedLog saved;
    journal::SavedAfter after;
    ASSERT_EQ(journal::parseJournal(std::vector<uint8_t>(record.begin(), record.end()), files,
                                    &saved, &after),
              journal::JournalForm::kComplete)
        << k.by.command;
    EXPECT_EQ(after.command, k.by.command);
    EXPECT_EQ(after.head.flags, k.flags) << k.by.command;
    EXPECT_EQ(saved.present, k.withLog) << k.by.command;
  }
}

}  // namespace
}  // namespace mendex
