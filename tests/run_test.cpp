// The program as a user meets it: the dialogue through a pipe and on a pseudo-terminal, and
// what it does when files are missing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "base/checksum.h"
#include "db_fixture.h"

namespace mendex {
namespace {

using testing::buildDatabase;
using testing::DbFiles;
using testing::RunResult;
using testing::TempDir;
using testing::kScreen;


DbFiles sample() { return buildDatabase({{"brisk", {"quick"}}, {"quick", {}}}); }
const std::string kLog = "brisk (A) lively\r\nnew (*)\r\n";

TEST(Prompt, AnswersThroughAPipe) {
  struct Case {
    std::string input;
    int exitCode;
    bool proceeds;
  };
  const std::vector<Case> cases = {
      {"y", 0, true},         {"Y", 0, true},          {"x\ry", 0, true},
      {std::string("\0y", 2) + "y", 0, true},  // a zero byte and the next are one key
      {"\x1b[Ay", 0, true},   {"n", 0, false},         {"N", 0, false},
      {"xN", 0, false},       {"", 2, false},          {"xq\r", 2, false},
  };
  for (const Case& c : cases) {
    TempDir dir;
    dir.writeDatabase(sample(), kLog);
    RunResult r = testing::runMendex(dir.path, c.input);
    EXPECT_EQ(r.exitCode, c.exitCode) << testing::toHex(c.input);
    if (c.proceeds) {
      EXPECT_EQ(r.out, kScreen + "\r\n\r\nAdding lively to brisk\r\nAdding new to database.\r\n");
      EXPECT_EQ(r.err, "mendex: 2 log lines: 2 applied, 0 without effect, 0 not applied; quillery-db undo takes this run back\n");
    } else {
      EXPECT_EQ(r.out, kScreen) << testing::toHex(c.input);
      EXPECT_EQ(dir.readDatabase().dat, sample().dat);
      EXPECT_EQ(dir.read("QUILLERY.MOD"), kLog);
      EXPECT_EQ(r.err, c.exitCode == 0
                           ? ""
                           : "mendex: no answer (end of input); nothing was changed\n");
    }
  }
}

TEST(Prompt, NoLeavesEveryFileUntouched) {
  TempDir dir;
  dir.writeDatabase(sample(), kLog);
  struct stat before;
  stat(dir.file("QUILLERY.DAT").c_str(), &before);
  RunResult r = testing::runMendex(dir.path, "n");
  EXPECT_EQ(r.exitCode, 0);
  struct stat after;
  stat(dir.file("QUILLERY.DAT").c_str(), &after);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_EQ(dir.readDatabase().ndx, sample().ndx);
}

TEST(Files, EachMissingFileEndsTheRunBeforeTheScreen) {
  for (const char* name : {"QUILLERY.DAT", "QUILLERY.NDX", "QUILLERY.SRT", "QUILLERY.MOD"}) {
    TempDir dir;
    dir.writeDatabase(sample(), kLog);
    unlink(dir.file(name).c_str());
    RunResult r = testing::runMendex(dir.path, "y");
    EXPECT_EQ(r.exitCode, 2) << name;
    EXPECT_EQ(r.out, "") << name;
    const std::string hint = std::string(name) == "QUILLERY.MOD"
                                 ? ""
                                 : " (looked in '" + dir.path + "'; mendex -C DIR names another directory)";
    EXPECT_EQ(r.err, std::string("mendex: cannot open ") + name + ": No such file or directory" +
                         hint + "\n");
    EXPECT_EQ(dir.read("QUILLERY.NDX"), std::string(name) == "QUILLERY.NDX" ? "" : sample().ndx);
  }
}

TEST(Files, ClosedStandardStreamsNeverStandForDatabaseFiles) {
  // With standard input and output closed, the database files would be opened as them: keys
  // read from the entry file, the banner and prompt written into the index file.
  TempDir dir;
  DbFiles f = buildDatabase({{"y", {}}, {"yes", {"y"}}});
  dir.writeDatabase(f, "new (*)\r\n");
  testing::Child child = testing::startMendex(dir.path, MENDEX_BINARY, [] {
    close(0);
    close(1);
  });
  RunResult r = testing::finish(child, "");
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_EQ(r.err, "mendex: no answer (end of input); nothing was changed\n");
  DbFiles now = dir.readDatabase();
  EXPECT_EQ(now.dat, f.dat);
  EXPECT_EQ(now.ndx, f.ndx);
  EXPECT_EQ(now.srt, f.srt);
}

TEST(Files, ReadOnlyDatabaseFileIsRefused) {
  if (geteuid() == 0) GTEST_SKIP() << "root opens read-only files for writing";
  TempDir dir;
  dir.writeDatabase(sample(), kLog);
  chmod(dir.file("QUILLERY.NDX").c_str(), 0444);
  RunResult r = testing::runMendex(dir.path, "y");
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_EQ(r.err, "mendex: cannot open QUILLERY.NDX: Permission denied\n");
}

TEST(Files, DirectoryInPlaceOfAFileIsRefused) {
  TempDir dir;
  dir.writeDatabase(sample(), kLog);
  unlink(dir.file("QUILLERY.SRT").c_str());
  mkdir(dir.file("QUILLERY.SRT").c_str(), 0700);
  RunResult r = testing::runMendex(dir.path, "y");
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_EQ(r.err, "mendex: cannot open QUILLERY.SRT: Is a directory\n");
}

TEST(Files, LowerCaseNamesAreFoundButNotTwoOfThem) {
  TempDir dir;
  DbFiles f = sample();
  dir.write("quillery.dat", f.dat);
  dir.write("Quillery.Ndx", f.ndx);
  dir.write("QUILLERY.SRT", f.srt);
  dir.write("quillery.mod", "fresh (*)\r\n");
  RunResult r = testing::runMendex(dir.path, "y");
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(dir.read("quillery.dat"), f.dat + "fresh");

  dir.write("quillery.srt", f.srt);  // now QUILLERY.SRT exists exactly: it wins
  r = testing::runMendex(dir.path, "y");
  EXPECT_EQ(r.exitCode, 0) << r.err;

  dir.write("QuIllery.dat", f.dat);  // two case-insensitive matches and no exact one
  r = testing::runMendex(dir.path, "y");
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_EQ(r.err,
            "mendex: QUILLERY.DAT is there under 2 names that differ only in case: "
            "'QuIllery.dat' and 'quillery.dat'; keep the one that is the database's file\n");
}

// --- On a pseudo-terminal ------------------------------------------------------------------------

struct PtyRun {
  pid_t pid = -1;
  int master = -1;
  std::string seen;

  // Reads until text has been seen or the child closes the terminal (5 s at most).
  bool waitFor(const std::string& text) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (seen.find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      pollfd p{master, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      char buf[4096];
      ssize_t n = read(master, buf, sizeof buf);
      if (n <= 0) return false;
      seen.append(buf, size_t(n));
    }
    return true;
  }
  void send(const std::string& bytes) { (void)!write(master, bytes.data(), bytes.size()); }
  int wait() {
    waitFor("\x01never\x01");  // drain until the child closes its end
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
  }
};

PtyRun startOnPty(const std::string& dir, const std::string& stdoutFile = "",
                  const char* option = nullptr) {
  PtyRun run;
  run.pid = forkpty(&run.master, nullptr, nullptr, nullptr);
  if (run.pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(127);
    if (!stdoutFile.empty()) {
      int fd = open(stdoutFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(fd, 1);
    }
    execl(MENDEX_BINARY, "mendex", option, static_cast<char*>(nullptr));
    _exit(127);
  }
  return run;
}

const std::string kClear = "\x1b[0m\x1b[2J\x1b[H";

TEST(Terminal, KeysAreNotEchoedAndTheScreenIsCleared) {
  TempDir dir;
  dir.writeDatabase(sample(), "");
  PtyRun run = startOnPty(dir.path);
  ASSERT_TRUE(run.waitFor("(Y/N) "));
  run.send("x");
  run.send("\x1bOP");  // F1
  run.send("y");
  int status = run.wait();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(run.seen.find(kClear), 0u);  // at the start
  std::string after = run.seen.substr(run.seen.find("(Y/N) ") + 6);
  size_t clear = after.find(kClear);
  ASSERT_NE(clear, std::string::npos);  // and at the end
  EXPECT_EQ(after.substr(0, clear), "\r\r\n\r\r\n");  // the tty adds a CR to each LF; no echo
  EXPECT_EQ(after.substr(clear + kClear.size()),
            "mendex: 0 log lines: 0 applied, 0 without effect, 0 not applied\r\n");
}

TEST(Terminal, CtrlCAtThePromptRestoresTheTerminal) {
  TempDir dir;
  dir.writeDatabase(sample(), kLog);
  PtyRun run = startOnPty(dir.path);
  ASSERT_TRUE(run.waitFor("(Y/N) "));
  termios during;
  ASSERT_EQ(tcgetattr(run.master, &during), 0);
  EXPECT_EQ(during.c_lflag & (ECHO | ICANON), 0u);
  EXPECT_NE(during.c_lflag & ISIG, 0u);
  run.send("\x03");
  int status = run.wait();
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGINT);
  termios after;
  ASSERT_EQ(tcgetattr(run.master, &after), 0);
  EXPECT_EQ(after.c_lflag & (ECHO | ICANON), ECHO | ICANON);
  EXPECT_EQ(dir.readDatabase().dat, sample().dat);
}

TEST(Terminal, AnsweredByYesTheScreenIsNotCleared) {
  // -y is for scripts: what the run said stays on the terminal.
  TempDir dir;
  dir.writeDatabase(sample(), kLog);
  PtyRun run = startOnPty(dir.path, "", "-y");
  ASSERT_TRUE(run.waitFor("mendex: 2 log lines"));
  run.wait();
  EXPECT_EQ(run.seen.find(kClear), std::string::npos);
  EXPECT_NE(run.seen.find("Adding lively to brisk\r\r\n"), std::string::npos);
}

TEST(Terminal, WithOutputRedirectedTheQuestionStillReachesTheTerminal) {
  // The banner and the prompt go to the terminal, so that whoever answers sees the question;
  // the screen is not cleared, since the run's output goes elsewhere; the redirected output is
  // as ever.
  TempDir dir;
  dir.writeDatabase(sample(), kLog);
  PtyRun run = startOnPty(dir.path, dir.file("out.txt"));
  ASSERT_TRUE(run.waitFor("(Y/N) "));
  EXPECT_EQ(run.seen.find(kClear), std::string::npos);
  EXPECT_NE(run.seen.find("Mendex v1.0  - Utility for Quillery.\r\r\n"), std::string::npos);  // the tty adds a CR
  run.send("y");
  run.wait();
  std::string out = dir.read("out.txt");
  EXPECT_EQ(out, kScreen + "\r\n\r\nAdding lively to brisk\r\nAdding new to database.\r\n");
}

TEST(Terminal, AnsweringNoEndsThePromptsLineAndSaysSo) {
  TempDir dir;
  dir.writeDatabase(sample(), kLog);
  PtyRun run = startOnPty(dir.path);
  ASSERT_TRUE(run.waitFor("(Y/N) "));
  run.send("n");
  int status = run.wait();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The tty adds a CR to each LF.
  EXPECT_EQ(run.seen.substr(run.seen.find("(Y/N) ") + 6),
            "\r\r\nmendex: answered N; nothing was changed\r\n");
  EXPECT_EQ(dir.readDatabase().dat, sample().dat);
}

TEST(Terminal, WhatTheLastClearWouldWipeIsSaidAgain) {
  TempDir dir;
  dir.writeDatabase(sample(), kLog);
  // A journal of the older format is not rolled back but set aside, and that is said.
  std::string journal = "MDXJRNL1" + testing::hex("24 00 00 00 00 00 00 00") + std::string(36, '\0');
  const uint32_t crc = crc32(journal.data(), journal.size());
  dir.write("QUILLERY.JNL", journal + testing::le16(int(crc & 0xFFFF)) + testing::le16(int(crc >> 16)));
  PtyRun run = startOnPty(dir.path);
  ASSERT_TRUE(run.waitFor("(Y/N) "));
  run.send("y");
  run.wait();
  const std::string said = "mendex: QUILLERY.JNL was not made for these database files; kept "
                           "it as QUILLERY.JNL.stale and left the database as it is\r\n";
  std::string after = run.seen.substr(run.seen.rfind(kClear) + kClear.size());
  EXPECT_EQ(after, said + "mendex: 2 log lines: 2 applied, 0 without effect, 0 not applied" +
                       "; quillery-db undo takes this run back\r\n");
}

TEST(Terminal, ControlBytesInWordsAreShownEscaped) {
  TempDir dir;
  // The third line is refused, and its text shown so on standard error.
  const std::string tooLong(256, 'x');
  dir.writeDatabase(sample(), "a\x1b[31mb (*)\r\nbrisk (A) \x07\x7f\r\n" + tooLong + "\x1b (*)\r\n");
  PtyRun run = startOnPty(dir.path);
  ASSERT_TRUE(run.waitFor("(Y/N) "));
  run.send("y");
  run.wait();
  EXPECT_NE(run.seen.find("Adding a^[[31mb to database."), std::string::npos) << run.seen;
  EXPECT_NE(run.seen.find("Adding ^G^? to brisk"), std::string::npos);
  EXPECT_NE(run.seen.find("mendex: line 3 not applied (headword longer than 255 bytes): " +
                          tooLong + "^[ (*)\r\n"),
            std::string::npos);
  EXPECT_EQ(run.seen.find("\x1b[31m"), std::string::npos);
  EXPECT_EQ(run.seen.find('\x07'), std::string::npos);
}

TEST(Terminal, RedirectedOutputGetsControlBytesUnchanged) {
  TempDir dir;
  dir.writeDatabase(sample(), "a\x1b" "b (*)\r\n");
  RunResult r = testing::runMendex(dir.path, "y");
  EXPECT_EQ(r.out, kScreen + "\r\n\r\nAdding a\x1b" "b to database.\r\n");
}

}  // namespace
}  // namespace mendex
