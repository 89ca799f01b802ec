// What the programs open and lock: only regular files, links followed to where the files really
// are (the journal never), readers beside readers, writers alone, lost output reported, and a
// read-only database readable.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <thread>

#include "db_fixture.h"

namespace mendex {
namespace {

using testing::buildDatabase;
using testing::DbFiles;
using testing::listDirectory;
using testing::RunResult;
using testing::TempDir;

const DbFiles kFiles = buildDatabase({{"brisk", {"quick"}}, {"quick", {}}});
const std::string kLog = "brisk (A) lively\r\nnew (*)\r\n";

TEST(SpecialFiles, AreRefusedByNameAndNothingChanges) {
  struct Case {
    std::string name;
    std::string kind;  // fifo, device, directory, dangling, elsewhere
    std::string message;
  };
  const std::string journalNote =
      ", where a journal of an interrupted run would be; nothing was changed";
  std::vector<Case> cases;
  for (std::string name : {"QUILLERY.DAT", "QUILLERY.NDX", "QUILLERY.SRT", "QUILLERY.MOD"}) {
    cases.push_back({name, "fifo", name + " is not a regular file"});
    cases.push_back({name, "device", name + " is not a regular file"});
    cases.push_back({name, "directory", "cannot open " + name + ": Is a directory"});
    cases.push_back({name, "dangling", "cannot open " + name + ": No such file or directory"});
  }
  for (std::string name : {"QUILLERY.NDX", "QUILLERY.SRT"})
    cases.push_back({name, "elsewhere",
                     name + " lies in another directory than QUILLERY.DAT (through its link); the "
                            "three files must lie in one directory"});
  const std::string link =
      "QUILLERY.JNL is a symbolic link, not a journal of this database; "
      "nothing was changed";
  cases.push_back({"QUILLERY.JNL", "fifo", "QUILLERY.JNL is not a regular file" + journalNote});
  cases.push_back({"QUILLERY.JNL", "directory",
                   "QUILLERY.JNL is a directory, where the journal of an interrupted run would "
                   "be; nothing was changed"});
  cases.push_back({"QUILLERY.JNL", "dangling", link});
  cases.push_back({"QUILLERY.JNL", "device", link});
  cases.push_back({"QUILLERY.JNL", "elsewhere", link});

  for (const Case& c : cases) {
    TempDir dir, other;
    dir.writeDatabase(kFiles, kLog);
    const std::string path = dir.file(c.name);
    if (c.name != "QUILLERY.JNL") unlink(path.c_str());
    if (c.kind == "fifo") {
      ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
    } else if (c.kind == "device") {
      ASSERT_EQ(symlink("/dev/zero", path.c_str()), 0);
    } else if (c.kind == "directory") {
      ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
    } else if (c.kind == "dangling") {
      ASSERT_EQ(symlink(other.file("gone").c_str(), path.c_str()), 0);
    } else {  // a link to a good file in another directory
      other.write(c.name, c.name == "QUILLERY.NDX" ? kFiles.ndx : kFiles.srt);
      if (c.name == "QUILLERY.JNL") other.write(c.name, "MDXJRNL2");
      ASSERT_EQ(symlink(other.file(c.name).c_str(), path.c_str()), 0);
    }
    const auto before = testing::snapshotDirectory(dir.path),
               beforeOther = testing::snapshotDirectory(other.path);
    for (const std::vector<std::string>& command :
         std::vector<std::vector<std::string>>{{}, {"dump"}, {"compact"}}) {
      if (!command.empty() && c.name == "QUILLERY.MOD") continue;  // quillery-db reads no log
      RunResult r = command.empty() ? testing::runMendex(dir.path, "y")
                                    : testing::runDbTool(dir.path, command);
      const std::string program = command.empty() ? "mendex" : "quillery-db";
      EXPECT_EQ(r.exitCode, 2) << c.name << " " << c.kind << " " << program;
      EXPECT_EQ(r.err, program + ": " + c.message + "\n") << c.name << " " << c.kind;
      EXPECT_EQ(r.out, "") << c.name << " " << c.kind;
    }
    EXPECT_EQ(testing::snapshotDirectory(dir.path), before) << c.name << " " << c.kind;
    EXPECT_EQ(testing::snapshotDirectory(other.path), beforeOther) << c.name << " " << c.kind;
  }
}

using testing::pausedInCommit;

TEST(Links, TheJournalGoesWhereTheFilesReallyAre) {
  TempDir real, links;
  real.writeDatabase(kFiles, "");
  links.write("QUILLERY.MOD", kLog);
  for (std::string name : {"QUILLERY.DAT", "QUILLERY.NDX", "QUILLERY.SRT"})
    ASSERT_EQ(symlink(real.file(name).c_str(), links.file(name).c_str()), 0);
  testing::Child child = pausedInCommit(links.path);
  EXPECT_TRUE(real.exists("QUILLERY.JNL"));
  EXPECT_FALSE(links.exists("QUILLERY.JNL"));
  kill(child.pid, SIGKILL);
  testing::finish(child, "");
  RunResult r = testing::runMendex(links.path, "y");  // rolls back there, then replays
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err,
            "mendex: rolled back an interrupted earlier run\n"
            "mendex: 2 log lines: 2 applied, 0 without effect, 0 not applied"
            "; quillery-db undo takes this run back\n");
  EXPECT_FALSE(real.exists("QUILLERY.JNL"));
  RunResult dump = testing::runDbTool(links.path, {"dump"});
  EXPECT_EQ(dump.out, "brisk\tquick\tlively\nlively\tbrisk\nnew\nquick\n");
  EXPECT_EQ(testing::snapshotDirectory(links.path).at("QUILLERY.DAT"),
            "-> " + real.file("QUILLERY.DAT"));
}

// Holds a lock on dir's entry file, as another program would, while it lives.
struct HeldLock {
  HeldLock(const std::string& dir, int how) : fd(open((dir + "/QUILLERY.DAT").c_str(), O_RDONLY)) {
    EXPECT_EQ(flock(fd, how | LOCK_NB), 0);
  }
  ~HeldLock() { close(fd); }
  int fd;
};

TEST(Locks, ReadersShareWritersAreAlone) {
  const std::string busyWriter = "the database is in use by another program; nothing was changed\n";
  const std::string busyReader =
      "the database is being changed by another program; try again when it is done\n";
  struct Case {
    int held;                          // LOCK_SH: a reader reads; LOCK_EX: a writer commits
    std::vector<std::string> command;  // empty: mendex
    int exitCode;
    std::string err;
  };
  const std::vector<Case> cases = {
      {LOCK_SH, {"dump"}, 0, ""},
      {LOCK_SH, {"check"}, 0, ""},
      {LOCK_SH, {"compact"}, 2, "quillery-db: " + busyWriter},
      {LOCK_SH, {"create", "-", "--force"}, 2, "quillery-db: " + busyWriter},
      {LOCK_SH, {}, 2, "mendex: " + busyWriter},
      {LOCK_EX, {"dump"}, 2, "quillery-db: " + busyReader},
      {LOCK_EX, {"check"}, 2, "quillery-db: " + busyReader},
      {LOCK_EX, {"compact"}, 2, "quillery-db: " + busyWriter},
      {LOCK_EX, {}, 2, "mendex: " + busyWriter},
  };
  for (const Case& c : cases) {
    TempDir dir;
    dir.writeDatabase(kFiles, kLog);
    HeldLock lock(dir.path, c.held);
    RunResult r = c.command.empty() ? testing::runMendex(dir.path, "y")
                                    : testing::runDbTool(dir.path, c.command, "x\n");
    const std::string what = (c.held == LOCK_SH ? "shared, " : "exclusive, ") +
                             (c.command.empty() ? "mendex" : c.command[0]);
    EXPECT_EQ(r.exitCode, c.exitCode) << what;
    EXPECT_EQ(r.err, c.err) << what;
    EXPECT_EQ(dir.readDatabase().dat, kFiles.dat) << what;
  }
}

TEST(Locks, ANewDatabasesCommitIsNotTakenForAnInterruptedOne) {
  // A create into an empty directory has written the first bytes of its journal and holds it
  // locked; there is no entry file to lock yet. Nobody may roll it back or delete it meanwhile.
  TempDir dir;
  dir.write("in.txt", "ale\n");
  dir.write("QUILLERY.JNL", "MDXJRNL2");
  const int held = open(dir.file("QUILLERY.JNL").c_str(), O_RDONLY);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  const std::string busy = "another program";
  for (const std::vector<std::string>& command :
       {std::vector<std::string>{"dump"}, {"check"}, {"create", "in.txt"}}) {
    RunResult r = testing::runDbTool(dir.path, command);
    EXPECT_EQ(r.exitCode, 2) << command[0];
    EXPECT_NE(r.err.find(busy), std::string::npos) << command[0] << ": " << r.err;
    EXPECT_EQ(dir.read("QUILLERY.JNL"), "MDXJRNL2") << command[0];
  }
  RunResult r = testing::runMendex(dir.path, "y");
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_TRUE(dir.exists("QUILLERY.JNL"));
  // Its program gone, the unfinished journal is deleted and the next create goes ahead.
  close(held);
  EXPECT_EQ(testing::runDbTool(dir.path, {"create", "in.txt"}).exitCode, 0);
  EXPECT_FALSE(dir.exists("QUILLERY.JNL"));
  EXPECT_EQ(testing::runDbTool(dir.path, {"dump"}).out, "ale\n");
}

TEST(Locks, WhileMendexWaitsAtItsPromptOthersWorkAndItReplaysIntoWhatIsThere) {
  TempDir dir;
  dir.writeDatabase(kFiles, kLog);
  testing::Child mendex = testing::startMendex(dir.path);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (mendex.io->read("out").find("(Y/N) ") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_NE(mendex.io->read("out").find("(Y/N) "), std::string::npos);

  EXPECT_EQ(testing::runDbTool(dir.path, {"dump"}).out, "brisk\tquick\nquick\n");
  EXPECT_EQ(testing::runDbTool(dir.path, {"check"}).exitCode, 0);
  // A new database replaces the old one meanwhile; mendex replays into it. An edit logs a line
  // meanwhile too: mendex reads the log once it has the database, and replays that line as well.
  RunResult create = testing::runDbTool(dir.path, {"create", "-", "--force"}, "brisk\nzest\n");
  EXPECT_EQ(create.exitCode, 0) << create.err;
  RunResult edit = testing::runDbTool(dir.path, {"new", "--log", "yarrow"});
  EXPECT_EQ(edit.exitCode, 0) << edit.err;
  RunResult r = testing::finish(mendex, "y");
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err,
            "mendex: 3 log lines: 2 applied, 1 without effect, 0 not applied; quillery-db undo "
            "takes this run back\n");
  EXPECT_EQ(testing::runDbTool(dir.path, {"dump"}).out,
            "brisk\tlively\nlively\tbrisk\nnew\nyarrow\nzest\n");
}

// Runs a program with its standard output on /dev/full.
RunResult runToFullDisk(const std::string& dir, const char* binary,
                        const std::vector<std::string>& args, const std::string& input) {
  testing::Child child = testing::startMendex(
      dir, binary,
      [] {
        int full = open("/dev/full", O_WRONLY);
        dup2(full, 1);
      },
      args);
  return testing::finish(child, input);
}

TEST(LostOutput, IsAnErrorThatSaysWhatBecameOfTheDatabase) {
  const std::string full = "cannot write standard output: No space left on device";
  struct Case {
    const char* binary;
    std::vector<std::string> args;
    std::string input;
    std::string lastLine;
    bool changes;
  };
  const std::vector<Case> cases = {
      {QUILLERY_DB_BINARY, {"dump"}, "", "quillery-db: " + full, false},
      {QUILLERY_DB_BINARY, {"check"}, "", "quillery-db: " + full, false},
      {MENDEX_BINARY, {}, "y", "mendex: " + full + "; the database was updated", true},
      // The banner and the prompt were lost: trouble, though the answer was no.
      {MENDEX_BINARY, {}, "n", "mendex: " + full + "; nothing was changed", false},
  };
  for (const Case& c : cases) {
    TempDir dir;
    dir.writeDatabase(kFiles, kLog);
    RunResult r = runToFullDisk(dir.path, c.binary, c.args, c.input);
    std::string what = c.args.empty() ? std::string("mendex ") + c.input : c.args[0];
    if (c.lastLine.empty()) {
      EXPECT_EQ(r.exitCode, 0) << what;
    } else {
      EXPECT_EQ(r.exitCode, 2) << what;
      ASSERT_GE(r.err.size(), c.lastLine.size() + 1) << what;
      EXPECT_EQ(r.err.substr(r.err.size() - c.lastLine.size() - 1), c.lastLine + "\n") << what;
    }
    EXPECT_EQ(dir.readDatabase().dat != kFiles.dat, c.changes) << what;
  }
}

// Runs quillery-db with args on dir mounted read-only in a mount namespace of its own; exit
// code 77 when such a mount cannot be made here.
RunResult runOnReadOnlyMount(const std::string& dir, const std::vector<std::string>& args) {
  TempDir mountPoint;
  const std::string target = mountPoint.path;
  testing::Child child = testing::startMendex(
      "/", QUILLERY_DB_BINARY,
      [dir, target] {
        if (!testing::ownMountNamespace() ||
            mount(dir.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
            mount(nullptr, target.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
          _exit(77);
      },
      [&] {
        std::vector<std::string> all = {"-C", target};
        all.insert(all.end(), args.begin(), args.end());
        return all;
      }());
  return testing::finish(child, "");
}

TEST(ReadOnly, ReadersWorkWritersSayWhy) {
  TempDir dir;
  dir.writeDatabase(kFiles, kLog);
  RunResult dump = runOnReadOnlyMount(dir.path, {"dump"});
  if (dump.exitCode == 77)
    GTEST_SKIP() << "no read-only bind mount here (needs the right to make a mount namespace)";
  EXPECT_EQ(dump.exitCode, 0) << dump.err;
  EXPECT_EQ(dump.out, "brisk\tquick\nquick\n");
  RunResult check = runOnReadOnlyMount(dir.path, {"check"});
  EXPECT_EQ(check.exitCode, 0) << check.err;
  RunResult compact = runOnReadOnlyMount(dir.path, {"compact"});
  EXPECT_EQ(compact.exitCode, 2);
  EXPECT_EQ(compact.err, "quillery-db: cannot open QUILLERY.DAT: Read-only file system\n");

  // A journal that must be rolled back cannot be, here: the reader refuses and says what to run.
  testing::Child child = pausedInCommit(dir.path);
  kill(child.pid, SIGKILL);
  testing::finish(child, "");
  const auto interrupted = testing::snapshotDirectory(dir.path);
  dump = runOnReadOnlyMount(dir.path, {"dump"});
  EXPECT_EQ(dump.exitCode, 2);
  EXPECT_EQ(dump.out, "");
  EXPECT_EQ(dump.err,
            "quillery-db: an interrupted earlier run must be rolled back first, and QUILLERY.DAT "
            "cannot be written here (Read-only file system); run quillery-db check where the "
            "database can be written\n");
  EXPECT_EQ(testing::snapshotDirectory(dir.path), interrupted);
  // A damaged journal needs no rollback: the reader reads beside it.
  dir.write("QUILLERY.JNL", "MDXJRNL2");
  dump = runOnReadOnlyMount(dir.path, {"dump"});
  EXPECT_EQ(dump.exitCode, 0) << dump.err;
  EXPECT_TRUE(dir.exists("QUILLERY.JNL"));
}

}  // namespace
}  // namespace mendex
