// Nothing a writer makes, renames or removes goes through a name looked up earlier: a directory
// or a link put in the place of one a command has checked changes where nothing is written. Each
// swap is placed at the open by a file layer (deterministic), and raced by a real process in a
// loop bounded in time (which need not hit on every machine).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>

#include "db_fixture.h"
#include "quillery_db/db_tool.h"
#include "reference_replay.h"
#include "run/replay_log.h"
#include "storage/commit.h"
#include "storage/rollback.h"
#include "storage/start_outcome.h"
#include "storage/startup.h"

namespace mendex {
namespace {

using testing::buildDatabase;
using testing::DbFiles;
using testing::RunResult;
using testing::TempDir;

const DbFiles kFiles = buildDatabase({{"brisk", {"quick"}}, {"quick", {"brisk"}}});

// A file layer that runs a swap once, just before (or after) the open it is aimed at.
struct SwapAtOpen : FileLayer {
  std::function<bool(const std::string& name, int flags)> aimedAt;
  std::function<void()> swap;
  bool after = false;  // the swap comes once the file is open
  bool every = false;  // at every open aimed at, not once
  bool done = false;
  int openFile(int dir, const std::string& name, int flags, mode_t mode) override {
    const bool now = (every || !done) && aimedAt(name, flags);
    if (now && !after) done = true, swap();
    const int fd = FileLayer::openFile(dir, name, flags, mode);
    if (now && after) done = true, swap();
    return fd;
  }
};

bool endsWith(const std::string& s, const std::string& end) {
  return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

// dir/sub holding the database with lower-case names.
std::string lowerCaseDatabase(const TempDir& dir, const std::string& sub) {
  const std::string db = dir.file(sub);
  EXPECT_EQ(mkdir(db.c_str(), 0755), 0);
  for (const auto& [name, bytes] : {std::pair{"quillery.dat", kFiles.dat},
                                    {"quillery.ndx", kFiles.ndx},
                                    {"quillery.srt", kFiles.srt}})
    dir.write(sub + "/" + name, bytes);
  return db;
}

int dbTool(const std::vector<std::string>& args, FileLayer& files) {
  testing::Silenced quiet;
  return runDbTool(args, files);
}

RunResult runTool(const std::string& dir, const std::vector<std::string>& args) {
  testing::Child child = testing::startMendex(dir, QUILLERY_DB_BINARY, {}, args);
  return testing::finish(child, "");
}

TEST(HeldDirectories, AnExportsDirectorySwappedForALinkToTheDatabaseWritesWhereItWasChecked) {
  TempDir dir;
  const std::string db = lowerCaseDatabase(dir, "db"), out = dir.file("out");
  ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
  SwapAtOpen layer;
  layer.after = true;
  layer.aimedAt = [&](const std::string& name, int flags) {
    return name == out && (flags & O_DIRECTORY) != 0;
  };
  layer.swap = [&] {
    ASSERT_EQ(rename(out.c_str(), dir.file("out.moved").c_str()), 0);
    ASSERT_EQ(symlink(db.c_str(), out.c_str()), 0);
  };
  EXPECT_EQ(dbTool({"-C", db, "export-mythes", out + "/quillery"}, layer), 0);
  ASSERT_TRUE(layer.done);
  EXPECT_EQ(dir.read("db/quillery.dat"), kFiles.dat);
  EXPECT_EQ(dir.read("out.moved/quillery.dat"), "UTF-8\nbrisk|1\n-|quick\nquick|1\n-|brisk\n");
}

TEST(HeldDirectories, ALogSwappedForALinkToTheEntryFileIsNeverWritten) {
  const std::string log = "brisk (A) lively\r\n";
  for (bool redo : {false, true}) {
    SCOPED_TRACE(redo ? "the redo of an undone add --log" : "add --log");
    TempDir dir;
    dir.writeDatabase(kFiles, log);
    FileLayer plain;
    if (redo) {
      ASSERT_EQ(dbTool({"-C", dir.path, "add", "--log", "quick", "fast"}, plain), 0);
      ASSERT_EQ(dbTool({"-C", dir.path, "undo"}, plain), 0);
    }
    const DbFiles before = dir.readDatabase();
    const std::string logBefore = dir.read("QUILLERY.MOD");
    ASSERT_EQ(symlink("QUILLERY.DAT", dir.file("dat.link").c_str()), 0);
    SwapAtOpen layer;
    layer.aimedAt = [](const std::string& name, int) { return endsWith(name, "QUILLERY.MOD"); };
    layer.swap = [&] {
      ASSERT_EQ(renameat2(AT_FDCWD, dir.file("QUILLERY.MOD").c_str(), AT_FDCWD,
                          dir.file("dat.link").c_str(), RENAME_EXCHANGE),
                0);
    };
    const std::vector<std::string> args =
        redo ? std::vector<std::string>{"-C", dir.path, "undo"}
             : std::vector<std::string>{"-C", dir.path, "add", "--log", "brisk", "lively"};
    EXPECT_EQ(dbTool(args, layer), 2);
    ASSERT_TRUE(layer.done);
    const DbFiles now = dir.readDatabase();
    EXPECT_EQ(now.dat, before.dat);
    EXPECT_EQ(now.ndx, before.ndx);
    EXPECT_EQ(now.srt, before.srt);
    EXPECT_EQ(dir.read("dat.link"), logBefore);  // the log, under the name it was swapped to
    EXPECT_FALSE(dir.exists("QUILLERY.JNL"));
  }
}

TEST(HeldDirectories, FilesReplacedBetweenTheOpenAndTheLockAreOpenedAgain) {
  // Another database's files put in place once QUILLERY.SRT is open: the line lands in them.
  const DbFiles other = buildDatabase({{"ale", {}}, {"cow", {}}});
  const std::string line = "ale (A) bee\r\n";
  TempDir dir;
  dir.writeDatabase(kFiles, "");
  SwapAtOpen layer;
  layer.after = true;
  layer.aimedAt = [](const std::string& name, int) { return endsWith(name, "QUILLERY.SRT"); };
  layer.swap = [&] {
    for (const auto& [name, bytes] : {std::pair{"QUILLERY.DAT", other.dat},
                                      {"QUILLERY.NDX", other.ndx},
                                      {"QUILLERY.SRT", other.srt}}) {
      dir.write(std::string("new.") + name, bytes);
      ASSERT_EQ(rename(dir.file(std::string("new.") + name).c_str(), dir.file(name).c_str()), 0);
    }
  };
  RunState state;
  state.console.out.fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
  Database& db = state.thesaurus.db;
  ASSERT_EQ(startDatabase(db, dir.path, layer, Use::kWrite).result, StartResult::kOk);
  ASSERT_TRUE(layer.done);
  state.log.bytes = line;
  replayLog(state);
  const CommitOutcome c = commitChanges(db, layer, {"mendex"});
  closeDatabase(db);
  close(state.console.out.fd);
  EXPECT_EQ(c.result, CommitResult::kDone);
  EXPECT_EQ(state.tally.applied, 1);
  const testing::ReferenceRun expected =
      testing::referenceReplay(other.dat, other.ndx, other.srt, line);
  const DbFiles now = dir.readDatabase();
  EXPECT_EQ(now.dat, expected.dat);
  EXPECT_EQ(now.ndx, expected.ndx);
  EXPECT_EQ(now.srt, expected.srt);
}

TEST(HeldDirectories, FilesReplacedAtEveryOpenAreRefusedNotWritten) {
  // QUILLERY.DAT replaced by a copy each time the files are opened: the start-up gives up rather
  // than go on with a file that is no longer the directory's.
  TempDir dir;
  dir.writeDatabase(kFiles, "");
  SwapAtOpen layer;
  layer.after = layer.every = true;
  layer.aimedAt = [](const std::string& name, int) { return endsWith(name, "QUILLERY.SRT"); };
  int swaps = 0;
  layer.swap = [&] {
    ++swaps;
    dir.write("copy", dir.read("QUILLERY.DAT"));
    ASSERT_EQ(rename(dir.file("copy").c_str(), dir.file("QUILLERY.DAT").c_str()), 0);
  };
  Database db;
  const StartOutcome s = startDatabase(db, dir.path, layer, Use::kWrite);
  closeDatabase(db);
  EXPECT_EQ(s.result, StartResult::kRefused);
  EXPECT_EQ(describeStartFailure(s, Use::kWrite),
            "QUILLERY.DAT and the other database files are being replaced while they are opened, "
            "again and again; nothing was changed");
  EXPECT_EQ(swaps, 4);
  EXPECT_EQ(dir.readDatabase().dat, kFiles.dat);
}

TEST(HeldDirectories, ARollbackNeverWritesTheLogThroughALink) {
  // A journal's log part to put back, and QUILLERY.MOD a link to QUILLERY.DAT of just the length
  // the bytes go back at: the link is left alone, and so is the entry file.
  TempDir dir;
  dir.writeDatabase(kFiles, "");
  ASSERT_EQ(unlink(dir.file("QUILLERY.MOD").c_str()), 0);
  ASSERT_EQ(symlink("QUILLERY.DAT", dir.file("QUILLERY.MOD").c_str()), 0);
  const std::string line = "brisk (A) zappy\r\n";
  journal::SavedLog log;
  log.present = true;
  log.kind = journal::kLogCut;
  log.bytes = reinterpret_cast<const uint8_t*>(line.data());
  log.size = uint32_t(line.size());
  log.length = int64_t(kFiles.dat.size() + line.size());  // cut back to the entry file's length
  FileLayer plain;
  Database db;
  ASSERT_EQ(startDatabase(db, dir.path, plain, Use::kWrite).result, StartResult::kOk);
  EXPECT_TRUE(journal::rollBackLog(db, log, plain).ok());
  closeDatabase(db);
  EXPECT_EQ(dir.readDatabase().dat, kFiles.dat);
}

TEST(HeldDirectories, CreateNamesTheFilesItMadeByTheirNames) {
  TempDir dir;
  lowerCaseDatabase(dir, "db");
  dir.write("in.txt", "ale\n");
  const RunResult r = runTool(dir.file("db"), {"create", "--force", dir.file("in.txt")});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "made quillery.dat, quillery.ndx, quillery.srt: 1 headword, 16382 free\n");
  EXPECT_FALSE(dir.exists("db/QUILLERY.DAT"));
}

// Runs swap over and over in a child process while body runs, for at most seconds.
void racing(const std::function<void()>& swap, const std::function<bool()>& body, double seconds) {
  const pid_t parent = getpid();
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Ends with the test, however the test ends.
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent) _exit(0);
    for (;;) swap();
  }
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < end && body()) {
  }
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
}

TEST(HeldDirectories, ARacingSwapOfTheLogNeverReachesTheEntryFile) {
  TempDir dir;
  dir.writeDatabase(kFiles, "brisk (A) lively\r\n");
  ASSERT_EQ(symlink("QUILLERY.DAT", dir.file("dat.link").c_str()), 0);
  const std::string mod = dir.file("QUILLERY.MOD"), link = dir.file("dat.link");
  int runs = 0;
  racing([&] { renameat2(AT_FDCWD, mod.c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE); },
         [&] {
           const std::string word = "w" + std::to_string(runs++);
           runTool(dir.path, {"add", "--log", "brisk", word});
           return runs < 400;
         },
         2.0);
  struct stat st;
  ASSERT_EQ(lstat(mod.c_str(), &st), 0);
  if (S_ISLNK(st.st_mode)) {  // the names as they were
    ASSERT_EQ(renameat2(AT_FDCWD, mod.c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE), 0);
  }
  const RunResult check = runTool(dir.path, {"check"});
  EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
  const std::string log = dir.read("QUILLERY.MOD");
  EXPECT_EQ(log.rfind("brisk (A) lively\r\n", 0), 0u);
}

TEST(HeldDirectories, ARacingSwapOfAnExportsDirectoryNeverReachesTheDatabase) {
  TempDir dir;
  const std::string db = lowerCaseDatabase(dir, "db"), out = dir.file("out");
  const std::string moved = dir.file("out.moved");
  ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
  int runs = 0;
  racing(
      [&] {
        if (rename(out.c_str(), moved.c_str()) == 0) {
          symlink(db.c_str(), out.c_str());
          unlink(out.c_str());
          rename(moved.c_str(), out.c_str());
        }
      },
      [&] {
        runTool(db, {"export-mythes", out + "/quillery"});
        return ++runs < 400;
      },
      2.0);
  EXPECT_EQ(dir.read("db/quillery.dat"), kFiles.dat);
  EXPECT_EQ(dir.read("db/quillery.ndx"), kFiles.ndx);
}

TEST(HeldDirectories, TheDatabasesDirectoryUnderASecondNameInAnotherCaseIsTheSameDirectory) {
  TempDir dir;
  const std::string db = lowerCaseDatabase(dir, "quillery"), second = dir.file("Quillery");
  ASSERT_EQ(mkdir(second.c_str(), 0755), 0);
  // The second name, a bind mount in the command's own mount namespace (gone with it).
  testing::Child child =
      testing::startMendex(db, QUILLERY_DB_BINARY,
                           [db, second] {
                             if (!testing::ownMountNamespace() ||
                                 mount(db.c_str(), second.c_str(), nullptr, MS_BIND, nullptr) != 0)
                               _exit(77);
                           },
                           {"export-mythes", second + "/Quillery"});
  const RunResult r = testing::finish(child, "");
  if (r.exitCode == 77) GTEST_SKIP() << "a bind mount needs root (or CAP_SYS_ADMIN)";
  EXPECT_EQ(r.exitCode, 2) << r.err;
  EXPECT_NE(r.err.find("by name, in another case"), std::string::npos) << r.err;
  EXPECT_FALSE(dir.exists("quillery/Quillery.dat"));
  EXPECT_EQ(dir.read("quillery/quillery.dat"), kFiles.dat);
}

}  // namespace
}  // namespace mendex
