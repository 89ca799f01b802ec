// The console as the run driver uses it: buffered standard output, messages on standard error,
// showing outside text safely on a terminal, reading one key at the prompt, clearing the screen.
#ifndef MENDEX_CONSOLE_CONSOLE_H_
#define MENDEX_CONSOLE_CONSOLE_H_

#include <signal.h>

#include <csignal>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <string>
#include <string_view>

#include "base/signals.h"

namespace mendex {

struct Console {
  int inFd = 0;
  int outFd = 1;
  int errFd = 2;
  bool inIsTerminal = false;
  bool outIsTerminal = false;
  bool errIsTerminal = false;
  std::string out;  // buffer of standard output; its first outUsed bytes are not yet written
  size_t outUsed = 0;
  int outError = 0;  // errno of the first write of standard output that failed, else 0
  int errError = 0;  // the same of standard error
  std::string err;   // buffer of standard error; its first errUsed bytes are not yet written
  size_t errUsed = 0;
  std::string pending;  // bytes read from a terminal but not yet taken as keys
};

// Opens /dev/null on any of the three standard streams that is closed, so that no file the
// program opens later can take its place (and be read as keys or written as messages). Notes
// which were closed: initConsole takes standard output or error closed at start as lost (EBADF),
// since what goes there would be lost.
void ensureStandardStreams();

// Takes the three standard streams and notes which are terminals, and which were lost at start.
void initConsole(Console& console);

// Copies bytes into buffer after its first used bytes, when it has room for them.
inline bool bufferBytes(std::string& buffer, size_t& used, std::string_view bytes) {
  if (used + bytes.size() > buffer.size()) return false;
  if (!bytes.empty()) std::memcpy(buffer.data() + used, bytes.data(), bytes.size());
  used += bytes.size();
  return true;
}

// Copies the pieces, in order, into buffer after its first used bytes, when it has room for
// them all.
inline bool bufferPieces(std::string& buffer, size_t& used,
                         std::initializer_list<std::string_view> pieces) {
  size_t n = 0;
  for (std::string_view piece : pieces) n += piece.size();
  if (used + n > buffer.size()) return false;
  char* at = buffer.data() + used;
  for (std::string_view piece : pieces) {
    if (!piece.empty()) std::memcpy(at, piece.data(), piece.size());
    at += piece.size();
  }
  used += n;
  return true;
}

// Appends bytes to standard output as they are.
void writeOutSlowly(Console& console, std::string_view bytes);
inline void writeOut(Console& console, std::string_view bytes) {
  if (!bufferBytes(console.out, console.outUsed, bytes)) writeOutSlowly(console, bytes);
}

// Appends text from outside (a headword, a target): on a terminal, control bytes are shown in
// caret notation (^[ for ESC, ^? for DEL) instead of being sent raw.
void writeOutShownOnTerminal(Console& console, std::string_view text);  // the terminal's case
inline void writeOutShown(Console& console, std::string_view text) {
  if (console.outIsTerminal)
    writeOutShownOnTerminal(console, text);
  else
    writeOut(console, text);
}

// A line of up to five pieces, the second and the fourth text from outside (shown as
// writeOutShown shows it): copied in one go when standard output is no terminal and the buffer
// has room.
inline void writeOutLine(Console& console, std::string_view a, std::string_view outside1,
                         std::string_view b, std::string_view outside2 = {},
                         std::string_view c = {}) {
  if (!console.outIsTerminal &&
      bufferPieces(console.out, console.outUsed, {a, outside1, b, outside2, c}))
    return;
  writeOut(console, a);
  writeOutShown(console, outside1);
  writeOut(console, b);
  writeOutShown(console, outside2);
  writeOut(console, c);
}

// Writes what standard output holds.
void flushOut(Console& console);

// Whether some of standard output could not be written (a full disk, a reader that has gone).
// From the first failure on, standard output is dropped: what follows would miss what came before.
inline bool outputLost(const Console& console) { return console.outError != 0; }

// Why standard output was lost, as in "No space left on device"; empty while it was not.
std::string outputLossReason(const Console& console);

// Whether some of standard error could not be written; it cannot be said there, so the exit
// status says it.
inline bool errorsLost(const Console& console) { return console.errError != 0; }

// Appends bytes to standard error's buffer, written when it fills and by flushErr; a piece as
// large as the buffer is written as it is, after what the buffer holds, without being copied.
// For many messages at once; a failed write is noted in errError.
void writeErrSlowly(Console& console, std::string_view bytes);
inline void writeErr(Console& console, std::string_view bytes) {
  if (!bufferBytes(console.err, console.errUsed, bytes)) writeErrSlowly(console, bytes);
}

// Writes what standard error's buffer holds.
void flushErr(Console& console);

// Writes line, then tail, then LF to standard error: at once (after what writeErr has buffered),
// unless they are too long to copy.
void writeErrLine(Console& console, std::string_view line, std::string_view tail = {});

// text with control bytes in caret notation.
std::string caretNotation(std::string_view text);

// While it lives, a terminal on standard input is read without echo and without line editing,
// Ctrl-C still ending the program; its settings are put back when it ends, and also when a
// signal ends the program meanwhile. Ctrl-Z (SIGTSTP) puts them back before the program stops,
// and the prompt's mode is taken up again once it continues. Signals that were ignored when it
// began stay ignored. Does nothing when standard input is no terminal.
struct PromptTerminal {
  explicit PromptTerminal(const Console& console);
  ~PromptTerminal();
  PromptTerminal(const PromptTerminal&) = delete;
  PromptTerminal& operator=(const PromptTerminal&) = delete;
  bool on = false;
  struct sigaction previous[std::size(kEndingSignals)] = {};  // put back when it ends
  struct sigaction previousStop = {};                         // SIGTSTP's
};

// Reads one key from standard input into key, waiting for it: one byte; a zero byte and the
// byte after it; on a terminal also an escape sequence (ESC [ ... final byte, ESC O x, or ESC
// and the byte that came with it) as one key. False at end of input or on an error.
bool readKey(Console& console, std::string& key);

// Flushes standard output, then resets attributes, clears the screen and homes the cursor on
// the controlling terminal. Does nothing when there is no terminal; true when it cleared.
bool clearScreen(Console& console);

// Writes bytes to the controlling terminal; false when there is none.
bool writeToTerminal(std::string_view bytes);

// Writes all of bytes to fd, waiting when fd does not block. 0, or the errno of the write that
// failed.
int writeFully(int fd, std::string_view bytes);

}  // namespace mendex

#endif  // MENDEX_CONSOLE_CONSOLE_H_
