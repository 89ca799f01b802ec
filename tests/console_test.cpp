// The console: standard output that notices when it is lost, standard error through a buffer,
// and Ctrl-Z at the prompt under a shell's job control.
#include "console/console.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "db_fixture.h"

namespace mendex {
namespace {

using testing::DbFiles;
using testing::TempDir;

// SIGPIPE ignored while it lives, so that writing to a pipe nobody reads fails with EPIPE.
struct NoSigpipe {
  NoSigpipe() { previous = signal(SIGPIPE, SIG_IGN); }
  ~NoSigpipe() { signal(SIGPIPE, previous); }
  NoSigpipe(const NoSigpipe&) = delete;
  NoSigpipe& operator=(const NoSigpipe&) = delete;
  void (*previous)(int) = SIG_DFL;
};

int openForWriting(const std::string& path) {
  return open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
}

// --- Standard output -------------------------------------------------------------------------

TEST(Output, AFailedWriteIsNoticedWithItsReason) {
  NoSigpipe noSigpipe;
  TempDir dir;
  struct Case {
    std::string where;
    std::function<int()> open;  // the descriptor standard output writes to
    std::string reason;         // "" when nothing is lost
    std::string written;        // what a file then holds
  };
  const std::vector<Case> cases = {
      {"a file", [&] { return openForWriting(dir.file("out")); }, "", "out"},
      {"a full device", [] { return open("/dev/full", O_WRONLY | O_CLOEXEC); },
       "No space left on device", ""},
      {"a pipe nobody reads",
       [] {
         int ends[2];
         if (pipe2(ends, O_CLOEXEC) != 0) return -1;
         close(ends[0]);
         return ends[1];
       },
       "Broken pipe", ""},
  };
  // A short piece waits in the buffer for flushOut; one larger than the buffer goes at once.
  for (size_t size : {size_t(3), size_t(100000)}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.where + ", " + std::to_string(size) + " bytes");
      Console console;
      console.out.fd = c.open();
      ASSERT_GE(console.out.fd, 0);
      writeOut(console, std::string(size, 'o'));
      flushOut(console);
      EXPECT_EQ(outputLost(console), !c.reason.empty());
      EXPECT_EQ(outputLossReason(console), c.reason);
      if (c.reason.empty()) {
        EXPECT_EQ(dir.read("out"), std::string(size, 'o'));
      }
      close(console.out.fd);
    }
  }
}

TEST(Output, NothingIsWrittenAfterTheLossAndTheFirstReasonStays) {
  TempDir dir;
  Console console;
  console.out.fd = open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(console.out.fd, 0);
  writeOut(console, "first\n");
  flushOut(console);
  ASSERT_TRUE(outputLost(console));
  close(console.out.fd);

  // What follows would arrive with a hole before it, so it is dropped.
  console.out.fd = openForWriting(dir.file("out"));
  writeOut(console, "second\n");
  writeOut(console, std::string(70000, 's'));
  flushOut(console);
  close(console.out.fd);
  EXPECT_EQ(dir.read("out"), "");
  EXPECT_EQ(outputLossReason(console), "No space left on device");
}


// Lines of texts from a block that ends right after some of them, over many buffer fills: every
// line arrives whole, in order, and nothing past a text.
TEST(Output, LinesOfOutsideTextsArriveWholeWhereverTheTextsEnd) {
  TempDir dir;
  Console console;
  console.out.fd = openForWriting(dir.file("out"));
  ASSERT_GE(console.out.fd, 0);
  // One block of texts of 0 to 70 bytes, each followed by bytes that must not be shown.
  std::string block;
  std::vector<std::pair<size_t, size_t>> texts;  // offset, length
  for (size_t n : {0, 1, 7, 31, 32, 33, 64, 70}) {
    texts.push_back({block.size(), n});
    block += std::string(n, char('a' + n % 26)) + "#";
  }
  texts.push_back({block.size() - 33, 33});  // texts that end with the block
  texts.push_back({block.size() - 1, 1});
  std::string expected;
  for (int round = 0; round < 800; ++round) {
    for (size_t i = 0; i < texts.size(); ++i) {
      const auto [at1, n1] = texts[i];
      const auto [at2, n2] = texts[(i + size_t(round)) % texts.size()];
      const std::string_view one(block.data() + at1, n1), two(block.data() + at2, n2);
      writeOutLine(console, "Adding ", one, " to ", two, "\r\n");
      expected += "Adding " + std::string(one) + " to " + std::string(two) + "\r\n";
    }
  }
  flushOut(console);
  close(console.out.fd);
  ASSERT_GT(expected.size(), size_t(3) << 16);
  EXPECT_EQ(dir.read("out"), expected);
  EXPECT_FALSE(outputLost(console));
}
// --- Standard error --------------------------------------------------------------------------

TEST(ErrorStream, PiecesWaitForFlushErrAndWriteErrLineKeepsTheirOrder) {
  TempDir dir;
  Console console;
  console.err.fd = openForWriting(dir.file("err"));
  ASSERT_GE(console.err.fd, 0);
  writeErr(console, "one\n");
  writeErr(console, "two\n");
  EXPECT_EQ(dir.read("err"), "");
  flushErr(console);
  EXPECT_EQ(dir.read("err"), "one\ntwo\n");
  writeErr(console, "three\n");
  writeErrLine(console, "fo", "ur");  // at once, after what was buffered
  EXPECT_EQ(dir.read("err"), "one\ntwo\nthree\nfour\n");
  flushErr(console);  // nothing left
  EXPECT_EQ(dir.read("err"), "one\ntwo\nthree\nfour\n");
  close(console.err.fd);
}

TEST(ErrorStream, ManyPiecesArriveWholeAndInOrder) {
  constexpr size_t kBuffer = 65536;
  auto lines = [](int from, int count) {
    std::vector<std::string> pieces;
    for (int i = from; i < from + count; ++i)
      pieces.push_back("mendex: line " + std::to_string(i) + " not applied\n");
    return pieces;
  };
  auto join = [](std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  struct Case {
    std::string what;
    std::vector<std::string> pieces;
  };
  const std::vector<Case> cases = {
      {"many lines", lines(1, 20000)},
      {"a piece larger than the buffer between lines",
       join(join(lines(1, 3000), {std::string(200000, 'h') + "\n"}), lines(3001, 3000))},
      {"a piece the buffer's size, first", join({std::string(kBuffer, 'b')}, lines(1, 5))},
      {"a piece that fills the buffer exactly",
       {"ab", std::string(kBuffer - 2, 'f'), "cd", std::string(kBuffer - 3, 'g'), "e"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    Console console;
    console.err.fd = openForWriting(dir.file("err"));
    ASSERT_GE(console.err.fd, 0);
    std::string expected;
    for (const std::string& piece : c.pieces) {
      writeErr(console, piece);
      expected += piece;
    }
    flushErr(console);
    close(console.err.fd);
    EXPECT_TRUE(dir.read("err") == expected) << dir.read("err").size() << " bytes of "
                                              << expected.size();
    EXPECT_LE(console.err.buffer.size(), kBuffer);  // huge pieces are not copied into it
  }
}

// --- Ctrl-Z at the prompt, under job control -------------------------------------------------
//
// A terminal-made SIGTSTP only stops a process group that a shell in the same session could
// continue, so a stand-in shell is forked: a session leader with the pseudo-terminal as its
// controlling terminal, running mendex as a foreground job. It reports mendex's pid and then each
// wait status over one pipe, and on a byte over another puts mendex back in the foreground and
// continues it, as fg does.

DbFiles sample() { return testing::buildDatabase({{"brisk", {"quick"}}, {"quick", {}}}); }
const std::string kLog = "brisk (A) lively\r\nnew (*)\r\n";

// The stand-in shell's side, after fork: async-signal-safe calls only.
[[noreturn]] void actAsShell(const char* slaveName, const char* dir, int reports, int commands) {
  if (setsid() < 0) _exit(120);
  int tty = open(slaveName, O_RDWR | O_NOCTTY);
  if (tty < 0 || ioctl(tty, TIOCSCTTY, 0) != 0) _exit(121);
  signal(SIGTTOU, SIG_IGN);  // handing the terminal over from the background, as shells do
  pid_t job = fork();
  if (job < 0) _exit(122);
  if (job == 0) {
    setpgid(0, 0);
    tcsetpgrp(tty, getpid());  // before exec: mendex starts in the foreground
    signal(SIGTTOU, SIG_DFL);
    for (int fd = 0; fd <= 2; ++fd) dup2(tty, fd);
    if (tty > 2) close(tty);
    if (chdir(dir) != 0) _exit(126);
    execl(MENDEX_BINARY, "mendex", static_cast<char*>(nullptr));
    _exit(127);
  }
  setpgid(job, job);  // fails harmlessly when the job has done it and gone on to exec
  int report = job;
  if (write(reports, &report, sizeof report) != sizeof report) _exit(123);
  for (;;) {
    int status = 0;
    if (waitpid(job, &status, WUNTRACED) != job) _exit(124);
    if (WIFSTOPPED(status)) tcsetpgrp(tty, getpgrp());
    if (write(reports, &status, sizeof status) != sizeof status) _exit(123);
    if (!WIFSTOPPED(status)) _exit(0);
    char command;
    if (read(commands, &command, 1) != 1) {  // the test has given up
      kill(job, SIGKILL);
      waitpid(job, &status, 0);
      _exit(125);
    }
    tcsetpgrp(tty, job);
    kill(-job, SIGCONT);
  }
}

struct JobControlRun {
  int master = -1;
  std::string slaveName;
  pid_t shell = -1;
  int job = -1;
  int reports = -1;   // read end
  int commands = -1;  // write end
  std::string seen;   // what mendex wrote to the terminal
  std::deque<int> statuses;
  bool masterOpen = true, reportsOpen = true;

  JobControlRun() = default;
  JobControlRun(const JobControlRun&) = delete;
  JobControlRun& operator=(const JobControlRun&) = delete;
  ~JobControlRun() {
    if (job > 0) kill(job, SIGKILL);
    if (commands >= 0) close(commands);
    if (shell > 0) {
      int status;
      waitpid(shell, &status, 0);
    }
    if (reports >= 0) close(reports);
    if (master >= 0) close(master);
  }

  // Reads the terminal and the reports until done() holds (true) or for 5 s at most (false).
  bool pumpUntil(const std::function<bool()>& done) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      pollfd p[2] = {{masterOpen ? master : -1, POLLIN, 0}, {reportsOpen ? reports : -1, POLLIN, 0}};
      if (poll(p, 2, 20) <= 0) continue;
      char buf[4096];
      if (p[0].revents != 0) {
        ssize_t n = read(master, buf, sizeof buf);
        if (n > 0) seen.append(buf, size_t(n));
        if (n <= 0) masterOpen = false;  // EIO once no one has the terminal open
      }
      if (p[1].revents != 0) {
        int value;
        ssize_t n = read(reports, &value, sizeof value);
        if (n == sizeof value) statuses.push_back(value);
        if (n <= 0) reportsOpen = false;
      }
    }
    return true;
  }
  bool waitFor(const std::string& text) {
    return pumpUntil([&] { return seen.find(text) != std::string::npos; });
  }
  bool nextReport(int& value) {
    if (!pumpUntil([&] { return !statuses.empty(); })) return false;
    value = statuses.front();
    statuses.pop_front();
    return true;
  }
  // The terminal's local modes, read from its slave side.
  tcflag_t localModes() const {
    int fd = open(slaveName.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios t{};
    bool got = fd >= 0 && tcgetattr(fd, &t) == 0;
    if (fd >= 0) close(fd);
    return got ? t.c_lflag : tcflag_t(~0u);
  }
  void send(const std::string& bytes) { (void)!write(master, bytes.data(), bytes.size()); }
  void fg() { (void)!write(commands, "f", 1); }
};

// Starts the stand-in shell, and mendex under it in dir; false when it could not.
bool startUnderShell(JobControlRun& run, const std::string& dir) {
  run.master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (run.master < 0 || grantpt(run.master) != 0 || unlockpt(run.master) != 0) return false;
  const char* name = ptsname(run.master);
  if (name == nullptr) return false;
  run.slaveName = name;
  int reports[2], commands[2];
  if (pipe2(reports, O_CLOEXEC) != 0) return false;
  if (pipe2(commands, O_CLOEXEC) != 0) return false;
  run.shell = fork();
  if (run.shell == 0) {
    close(run.master);
    close(reports[0]);
    close(commands[1]);
    actAsShell(run.slaveName.c_str(), dir.c_str(), reports[1], commands[0]);
  }
  close(reports[1]);
  close(commands[0]);
  run.reports = reports[0];
  run.commands = commands[1];
  return run.shell > 0 && run.nextReport(run.job);
}

TEST(Terminal, CtrlZAtThePromptGivesTheTerminalBackUntilFg) {
  TempDir dir;
  dir.writeDatabase(sample(), kLog);
  JobControlRun run;
  ASSERT_TRUE(startUnderShell(run, dir.path));
  ASSERT_TRUE(run.waitFor("(Y/N) ")) << testing::toHex(run.seen);
  EXPECT_EQ(run.localModes() & (ECHO | ICANON | ISIG), tcflag_t(ISIG));

  run.send("\x1a");  // Ctrl-Z
  int status = 0;
  ASSERT_TRUE(run.nextReport(status));
  ASSERT_TRUE(WIFSTOPPED(status)) << status;
  EXPECT_EQ(WSTOPSIG(status), SIGTSTP);
  EXPECT_EQ(run.localModes() & (ECHO | ICANON), tcflag_t(ECHO | ICANON));  // the shell's again

  run.fg();
  EXPECT_TRUE(run.pumpUntil([&] { return (run.localModes() & (ECHO | ICANON)) == 0; }));
  EXPECT_NE(run.localModes() & ISIG, 0u);
  run.send("y");  // one key, no Enter
  ASSERT_TRUE(run.nextReport(status));
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  run.job = -1;
  ASSERT_TRUE(run.pumpUntil([&] { return !run.masterOpen; }));
  // Neither the Ctrl-Z nor the y was echoed; the tty adds a CR to each LF.
  std::string after = run.seen.substr(run.seen.find("(Y/N) ") + 6);
  EXPECT_EQ(after.substr(0, 6), "\r\r\n\r\r\n") << testing::toHex(after);
  EXPECT_NE(after.find("Adding new to database.\r\r\n"), std::string::npos);
}

}  // namespace
}  // namespace mendex
