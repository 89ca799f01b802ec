#include "console/console.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <iterator>

namespace mendex {

static bool closedAtStart[3] = {};

void ensureStandardStreams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    closedAtStart[fd] = true;
    int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (opened >= 0 && opened != fd) {  // cannot happen while lower ones are open
      dup2(opened, fd);
      close(opened);
    }
  }
}

void initConsole(Console& console) {
  console.inIsTerminal = isatty(console.inFd) == 1;
  console.outIsTerminal = isatty(console.out.fd) == 1;
  console.errIsTerminal = isatty(console.err.fd) == 1;
  if (console.out.fd == 1 && closedAtStart[1])
    console.out.error = Status::Error(console.out.label, EBADF);
  if (console.err.fd == 2 && closedAtStart[2])
    console.err.error = Status::Error(console.err.label, EBADF);
}

static bool isControl(unsigned char c) { return c < 0x20 || c == 0x7F; }

static void appendCaret(std::string& out, std::string_view text) {
  for (char ch : text) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (isControl(c)) {
      out += '^';
      out += c == 0x7F ? '?' : char(c + 0x40);
    } else {
      out += ch;
    }
  }
}

std::string caretNotation(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  appendCaret(out, text);
  return out;
}

void writeOutShownOnTerminal(Console& console, std::string_view text) {
  writeOut(console, caretNotation(text));
}

std::string outputLossReason(const Console& console) { return console.out.error.reason; }

void writeErrLine(Console& console, std::string_view line, std::string_view tail) {
  writeAtOnce(console.err, {line, tail, "\n"});
}

// --- The prompt's terminal mode ---------------------------------------------------------------
//
// While a key is awaited on a terminal, input is non-canonical and unechoed, with signals kept.
// A signal that ends the program must still put the terminal back, and so must Ctrl-Z before
// the program stops (the shell does not, and the user would type blind); once continued, the
// prompt's mode is taken up again. A signal handler can be given nothing but the signal number,
// so both settings live here for that time only.

namespace {

struct SavedTerminal {
  int fd = -1;
  termios settings{};  // as they were before the prompt
  termios prompt{};    // the prompt's
};
SavedTerminal gSaved;  // set only while the prompt's terminal mode is on

extern "C" void restoreAndReraise(int sig) {
  if (gSaved.fd >= 0) tcsetattr(gSaved.fd, TCSANOW, &gSaved.settings);
  signal(sig, SIG_DFL);
  raise(sig);
}

extern "C" void stopAtThePrompt(int);

void catchStop() {
  struct sigaction action {};
  action.sa_handler = stopAtThePrompt;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGTSTP, &action, nullptr);
}

// Puts the terminal back and stops as SIGTSTP by default does; continued (by the shell's fg,
// or by a SIGCONT from anywhere), takes up the prompt's mode again. Were the program continued
// in the background, setting the mode stops it again (SIGTTOU) until it is in the foreground.
extern "C" void stopAtThePrompt(int) {
  const int savedErrno = errno;
  if (gSaved.fd >= 0) tcsetattr(gSaved.fd, TCSANOW, &gSaved.settings);
  signal(SIGTSTP, SIG_DFL);
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTSTP);
  sigprocmask(SIG_UNBLOCK, &stop, nullptr);
  raise(SIGTSTP);  // stopped here until continued
  catchStop();     // before the mode, so that a Ctrl-Z in between is caught
  if (gSaved.fd >= 0) tcsetattr(gSaved.fd, TCSANOW, &gSaved.prompt);
  errno = savedErrno;
}

// The signals whose handlers use gSaved, held off while it changes.
sigset_t handledSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : kEndingSignals) sigaddset(&set, sig);
  sigaddset(&set, SIGTSTP);
  return set;
}

bool ignored(const struct sigaction& action) {
  return !(action.sa_flags & SA_SIGINFO) && action.sa_handler == SIG_IGN;
}

}  // namespace

PromptTerminal::PromptTerminal(const Console& console) {
  if (!console.inIsTerminal) return;
  termios settings;
  if (tcgetattr(console.inFd, &settings) != 0) return;
  termios prompt = settings;
  prompt.c_lflag &= tcflag_t(~(ICANON | ECHO));
  prompt.c_lflag |= ISIG;
  prompt.c_cc[VMIN] = 1;
  prompt.c_cc[VTIME] = 0;

  const sigset_t held = handledSignals();
  sigset_t before;
  sigprocmask(SIG_BLOCK, &held, &before);
  gSaved.fd = console.inFd;
  gSaved.settings = settings;
  gSaved.prompt = prompt;
  struct sigaction action {};
  action.sa_handler = restoreAndReraise;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESETHAND | SA_NODEFER;
  for (size_t i = 0; i < std::size(kEndingSignals); ++i) {
    sigaction(kEndingSignals[i], nullptr, &previous[i]);
    if (!ignored(previous[i])) sigaction(kEndingSignals[i], &action, nullptr);
  }
  sigaction(SIGTSTP, nullptr, &previousStop);
  if (!ignored(previousStop)) catchStop();
  tcsetattr(console.inFd, TCSANOW, &prompt);
  on = true;
  sigprocmask(SIG_SETMASK, &before, nullptr);
}

PromptTerminal::~PromptTerminal() {
  if (!on) return;
  // A signal that comes meanwhile is taken afterwards, as the program would have taken it.
  const sigset_t held = handledSignals();
  sigset_t before;
  sigprocmask(SIG_BLOCK, &held, &before);
  tcsetattr(gSaved.fd, TCSANOW, &gSaved.settings);
  for (size_t i = 0; i < std::size(kEndingSignals); ++i)
    sigaction(kEndingSignals[i], &previous[i], nullptr);
  sigaction(SIGTSTP, &previousStop, nullptr);
  gSaved.fd = -1;
  sigprocmask(SIG_SETMASK, &before, nullptr);
}

// Reads more bytes into pending: on a terminal whatever has arrived (at least one byte,
// waiting for it), else one byte. False at end of input or on an error.
static bool readMore(Console& console) {
  char buf[64];
  size_t want = console.inIsTerminal ? sizeof buf : 1;
  for (;;) {
    ssize_t n = read(console.inFd, buf, want);
    if (n > 0) {
      console.pending.append(buf, size_t(n));
      return true;
    }
    if (n < 0 && errno == EINTR) continue;
    return false;
  }
}

// Length of the key at the start of pending, or 0 when more bytes are needed to finish it.
static size_t keyLength(const Console& console) {
  const std::string& p = console.pending;
  if (p[0] == '\0') return p.size() >= 2 ? 2 : 0;
  if (!console.inIsTerminal || p[0] != '\x1b' || p.size() == 1) return 1;
  if (p[1] == 'O') return p.size() >= 3 ? 3 : 0;
  if (p[1] != '[') return 2;  // Alt+key
  for (size_t i = 2; i < p.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(p[i]);
    if (c >= 0x40 && c <= 0x7E) return i + 1;
  }
  return 0;
}

bool readKey(Console& console, std::string& key) {
  if (console.pending.empty() && !readMore(console)) return false;
  size_t length;
  while ((length = keyLength(console)) == 0)
    if (!readMore(console)) return false;
  key.assign(console.pending, 0, length);
  console.pending.erase(0, length);
  return true;
}

bool writeToTerminal(std::string_view bytes) {
  int fd = open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool done = writeFully(fd, "/dev/tty", bytes).ok();
  close(fd);
  return done;
}

bool clearScreen(Console& console) {
  flushOut(console);
  return writeToTerminal("\x1b[0m\x1b[2J\x1b[H");
}

}  // namespace mendex
