#include "console/console.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <iterator>

namespace mendex {

void ensureStandardStreams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (opened >= 0 && opened != fd) {  // cannot happen while lower ones are open
      dup2(opened, fd);
      close(opened);
    }
  }
}

void initConsole(Console& console) {
  console.inIsTerminal = isatty(console.inFd) == 1;
  console.outIsTerminal = isatty(console.outFd) == 1;
  console.errIsTerminal = isatty(console.errFd) == 1;
}

static void writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // nowhere to write to: the console is gone
    bytes.remove_prefix(size_t(n));
  }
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

static constexpr size_t kOutBuffer = 1 << 16;

// writeOut when the buffer lacks room (or is not there yet).
void writeOutSlowly(Console& console, std::string_view bytes) {
  if (console.out.size() < kOutBuffer) {  // grown as needed, from 4 KiB up
    console.out.resize(std::min(kOutBuffer, std::max<size_t>({4096, 2 * console.out.size(),
                                                              console.outUsed + bytes.size()})));
    if (console.outUsed + bytes.size() <= console.out.size()) return writeOut(console, bytes);
  }
  flushOut(console);
  if (bytes.size() >= kOutBuffer) return writeAll(console.outFd, bytes);
  writeOut(console, bytes);
}

void writeOutShown(Console& console, std::string_view text) {
  if (console.outIsTerminal)
    writeOut(console, caretNotation(text));
  else
    writeOut(console, text);
}

void flushOut(Console& console) {
  writeAll(console.outFd, {console.out.data(), console.outUsed});
  console.outUsed = 0;
}

void writeErrLine(Console& console, std::string_view line, std::string_view tail) {
  if (line.size() + tail.size() >= kOutBuffer) {  // a huge line is not copied
    writeAll(console.errFd, line);
    writeAll(console.errFd, tail);
    writeAll(console.errFd, "\n");
    return;
  }
  std::string text;
  text.reserve(line.size() + tail.size() + 1);
  text.append(line).append(tail) += '\n';
  writeAll(console.errFd, text);
}

// --- The prompt's terminal mode ---------------------------------------------------------------
//
// While a key is awaited on a terminal, input is non-canonical and unechoed, with signals kept.
// A signal that ends the program must still put the terminal back, and a signal handler can be
// given nothing but the signal number, so the saved settings live here for that time only.

namespace {

struct SavedTerminal {
  int fd = -1;
  termios settings{};
};
SavedTerminal gSaved;  // set only while the prompt's terminal mode is on

constexpr int kEndingSignals[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP};
struct sigaction gPrevious[std::size(kEndingSignals)];

extern "C" void restoreAndReraise(int sig) {
  if (gSaved.fd >= 0) tcsetattr(gSaved.fd, TCSANOW, &gSaved.settings);
  signal(sig, SIG_DFL);
  raise(sig);
}

}  // namespace

PromptTerminal::PromptTerminal(const Console& console) {
  if (!console.inIsTerminal) return;
  termios settings;
  if (tcgetattr(console.inFd, &settings) != 0) return;
  gSaved.settings = settings;
  gSaved.fd = console.inFd;
  struct sigaction action {};
  action.sa_handler = restoreAndReraise;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESETHAND | SA_NODEFER;
  for (size_t i = 0; i < std::size(kEndingSignals); ++i)
    sigaction(kEndingSignals[i], &action, &gPrevious[i]);
  settings.c_lflag &= tcflag_t(~(ICANON | ECHO));
  settings.c_lflag |= ISIG;
  settings.c_cc[VMIN] = 1;
  settings.c_cc[VTIME] = 0;
  tcsetattr(console.inFd, TCSANOW, &settings);
  on = true;
}

PromptTerminal::~PromptTerminal() {
  if (!on) return;
  tcsetattr(gSaved.fd, TCSANOW, &gSaved.settings);
  for (size_t i = 0; i < std::size(kEndingSignals); ++i)
    sigaction(kEndingSignals[i], &gPrevious[i], nullptr);
  gSaved.fd = -1;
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

void clearScreen(Console& console) {
  flushOut(console);
  int fd = open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return;
  writeAll(fd, "\x1b[0m\x1b[2J\x1b[H");
  close(fd);
}

}  // namespace mendex
