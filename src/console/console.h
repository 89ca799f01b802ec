// The console as the run driver uses it: buffered standard output, messages on standard error,
// showing outside text safely on a terminal, reading one key at the prompt, clearing the screen.
#ifndef MENDEX_CONSOLE_CONSOLE_H_
#define MENDEX_CONSOLE_CONSOLE_H_

#include <cstring>
#include <string>
#include <string_view>

namespace mendex {

struct Console {
  int inFd = 0;
  int outFd = 1;
  int errFd = 2;
  bool inIsTerminal = false;
  bool outIsTerminal = false;
  bool errIsTerminal = false;
  std::string out;      // buffer of standard output; its first outUsed bytes are not yet written
  size_t outUsed = 0;
  std::string pending;  // bytes read from a terminal but not yet taken as keys
};

// Opens /dev/null on any of the three standard streams that is closed, so that no file the
// program opens later can take its place (and be read as keys or written as messages).
void ensureStandardStreams();

// Takes the three standard streams and notes which are terminals.
void initConsole(Console& console);

// Appends bytes to standard output as they are.
void writeOutSlowly(Console& console, std::string_view bytes);
inline void writeOut(Console& console, std::string_view bytes) {
  if (bytes.empty()) return;
  if (console.outUsed + bytes.size() > console.out.size()) return writeOutSlowly(console, bytes);
  std::memcpy(console.out.data() + console.outUsed, bytes.data(), bytes.size());
  console.outUsed += bytes.size();
}

// Appends text from outside (a headword, a target): on a terminal, control bytes are shown in
// caret notation (^[ for ESC, ^? for DEL) instead of being sent raw.
void writeOutShown(Console& console, std::string_view text);

// Writes what standard output holds.
void flushOut(Console& console);

// Writes line, then tail, then LF to standard error: at once, unless they are too long to copy.
void writeErrLine(Console& console, std::string_view line, std::string_view tail = {});

// text with control bytes in caret notation.
std::string caretNotation(std::string_view text);

// While it lives, a terminal on standard input is read without echo and without line editing,
// Ctrl-C still ending the program; its settings are put back when it ends, and also when a
// signal ends the program meanwhile. Does nothing when standard input is no terminal.
struct PromptTerminal {
  explicit PromptTerminal(const Console& console);
  ~PromptTerminal();
  PromptTerminal(const PromptTerminal&) = delete;
  PromptTerminal& operator=(const PromptTerminal&) = delete;
  bool on = false;
};

// Reads one key from standard input into key, waiting for it: one byte; a zero byte and the
// byte after it; on a terminal also an escape sequence (ESC [ ... final byte, ESC O x, or ESC
// and the byte that came with it) as one key. False at end of input or on an error.
bool readKey(Console& console, std::string& key);

// Flushes standard output, then resets attributes, clears the screen and homes the cursor on
// the controlling terminal. Does nothing when there is no terminal.
void clearScreen(Console& console);

}  // namespace mendex

#endif  // MENDEX_CONSOLE_CONSOLE_H_
