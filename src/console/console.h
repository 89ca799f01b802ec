// The console as the run driver uses it: buffered standard output, messages on standard error,
// showing outside text safely on a terminal, reading one key at the prompt, clearing the screen.
#ifndef MENDEX_CONSOLE_CONSOLE_H_
#define MENDEX_CONSOLE_CONSOLE_H_

#include <signal.h>

#include <csignal>
#include <iterator>
#include <string>
#include <string_view>

#include "base/buffered_writer.h"
#include "base/signals.h"

namespace mendex {

struct Console {
  int inFd = 0;
  bool inIsTerminal = false;
  bool outIsTerminal = false;
  bool errIsTerminal = false;
  BufferedWriter out{1, true, "standard output"};  // lost from its first failed write on
  BufferedWriter err{2, false, "standard error"};  // each message is tried
  std::string pending;           // bytes read from a terminal but not yet taken as keys
};

// Opens /dev/null on any of the three standard streams that is closed, so that no file the
// program opens later can take its place (and be read as keys or written as messages). Notes
// which were closed: initConsole takes standard output or error closed at start as lost (EBADF),
// since what goes there would be lost.
void ensureStandardStreams();

// Takes the three standard streams and notes which are terminals, and which were lost at start.
void initConsole(Console& console);

// Appends bytes to standard output as they are.
inline void writeOut(Console& console, std::string_view bytes) { append(console.out, bytes); }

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
  if (!console.outIsTerminal && bufferPieces(console.out, {a, outside1, b, outside2, c})) return;
  writeOut(console, a);
  writeOutShown(console, outside1);
  writeOut(console, b);
  writeOutShown(console, outside2);
  writeOut(console, c);
}

// Writes what standard output holds.
inline void flushOut(Console& console) { flush(console.out); }

// Whether some of standard output could not be written (a full disk, a reader that has gone).
// From the first failure on, standard output is dropped: what follows would miss what came before.
inline bool outputLost(const Console& console) { return !console.out.error.ok(); }

// Why standard output was lost, as in "No space left on device"; empty while it was not.
std::string outputLossReason(const Console& console);

// Whether some of standard error could not be written; it cannot be said there, so the exit
// status says it.
inline bool errorsLost(const Console& console) { return !console.err.error.ok(); }

// Appends bytes to standard error's buffer, written when it fills and by flushErr: for many
// messages at once.
inline void writeErr(Console& console, std::string_view bytes) { append(console.err, bytes); }

// Writes what standard error's buffer holds.
inline void flushErr(Console& console) { flush(console.err); }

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

}  // namespace mendex

#endif  // MENDEX_CONSOLE_CONSOLE_H_
