// What the commands of quillery-db share: the console, the file layer and the database state
// of one invocation, a command's declaration and the options it was given, the failure message,
// the database's start-up, the code page of --charset, and the command line a commit's record
// names.
//
// Exit codes, as mendex's: 0 fine; 1 the answer is no (check found faults, show found no
// headword, an edit was not applied); 2 trouble (usage, files, the lock, output lost).
#ifndef MENDEX_QUILLERY_DB_TOOL_H_
#define MENDEX_QUILLERY_DB_TOOL_H_

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/escape.h"
#include "base/file_layer.h"
#include "cli/code_page.h"
#include "cli/option_table.h"
#include "console/console.h"
#include "storage/start_outcome.h"
#include "thesaurus/database.h"

namespace mendex {

inline constexpr int kExitOk = 0;
inline constexpr int kExitNo = 1;
inline constexpr int kExitTrouble = 2;

struct Tool {
  Console console;
  FileLayer systemFiles;
  FileLayer* files = &systemFiles;  // what writers write through
  std::string dir = ".";            // the database's directory (-C)
  bool dirNamed = false;            // -C was given
  DbState state;
  CodePage codePage;  // the database's, as --charset or QUILLERY_CHARSET names it
  std::optional<StartResult> startResult;  // how the last start-up went, once there was one
  // Called once a start-up has the database under its lock and loaded (the server notes the
  // state its edit begins from, and false from it ends the run with kExitNo, nothing said); and
  // by an edit (add, remove, new) and undo once its commit is through, the database still under
  // its lock (the server keeps the state to read from).
  std::function<bool(Tool&)> begun;
  std::function<void(Tool&)> committed;
};

// --charset NAME, which every command takes, before the command or after it.
extern const Option kCharsetOption;

// Its help lines in a command's help.
#define QUILLERY_CHARSET_HELP                                              \
  "the database's code page (CP437, CP850, CP852, CP866, any name iconv\n" \
  "knows; default: $QUILLERY_CHARSET): words are shown and typed in the\n" \
  "locale's character set and converted"

// What a command's line gave: its own options and --charset, in order, with their arguments (a
// --charset given before the command first), and its operands. -C DIR and --help are the
// runner's.
struct CommandLine : GivenOptions {};

// A command of quillery-db, declared once beside what runs it. Its help is made from the
// declaration (db_tool.cpp):
//   usage      "usage: quillery-db NAME WORDS", and "       quillery-db NAME WORDS" for each
//              further usage line
//   about
//   (an empty line)
//   the option list: its options that have help lines, -C DIR, --charset NAME
//   epilogue
// and quillery-db's own help gives it a line for each usage line: "  NAME WORDS" (overview's
// words when it has them, else the usage's without --charset, on one line), then its summary
// from summaryColumn on, on a line of its own when the words reach that column.
struct Command {
  const char* name;
  std::vector<UsageLine> usage;        // kCharsetOption where it stands
  const char* about;                   // the prose after the usage lines, each line ended by LF
  std::vector<const Option*> options;  // its own, in the order of the option list
  int column;                          // where the option list's help lines begin
  const char* dirHelp;                 // the help lines of -C DIR
  const char* charsetHelp = QUILLERY_CHARSET_HELP;
  const char* epilogue = "";           // what the help says after the option list
  std::vector<const char*> summaries;  // quillery-db's help's line for each usage line
  int summaryColumn = 29;
  std::vector<UsageLine> overview = {};
  int (*run)(Tool& tool, const Command& command, const CommandLine& line) = nullptr;
};

// Writes "quillery-db: message" to standard error; returns the exit code for trouble.
int fail(Tool& tool, const std::string& message);

// A usage error of command (empty: of quillery-db itself): the message, then the hint to its
// --help; returns the exit code for trouble.
int usageError(Tool& tool, std::string_view command, const std::string& message);

// Flushes standard output; code, or the exit code for trouble when the output was lost.
int finishOutput(Tool& tool, int code);

// Opens, locks and reads the database for use (dealing with a journal first) into db; false,
// with the exit code in code, when it cannot.
bool start(Tool& tool, Database& db, Use use, int& code);
inline bool start(Tool& tool, Use use, int& code) { return start(tool, tool.state.db, use, code); }
// start's report of the start-up s of db: the notice of what recovery did, the warnings, and the
// failure, with its exit code in code; true when it went through.
bool started(Tool& tool, const Database& db, const StartOutcome& s, Use use, int& code);

// Opens tool.codePage as the command line's --charset names it (QUILLERY_CHARSET without it);
// false, with the exit code, when iconv knows no conversion to and from the locale's set.
bool openCodePage(Tool& tool, const Command& command, const CommandLine& line, int& code);

// word, a database's bytes, as a message or a listing shows it: through the code page when one
// is given, else escaped as its bytes.
inline void appendWord(CodePage& codePage, std::string& out, std::string_view word) {
  if (codePage.given())
    codePage.appendShown(out, word);
  else
    appendEscaped(out, word);
}
// The same, quoted and cut as a message quotes a field.
inline std::string quotedWord(CodePage& codePage, std::string_view word) {
  return codePage.given() ? codePage.quoted(word) : quoted(word);
}

// The command line's words, typed in the locale's set, in the database's code page; false, with
// the exit code, when one cannot be (each such word named).
bool typedWords(Tool& tool, const Command& command, const std::vector<std::string>& typed,
                std::vector<std::string>& words, int& code);

// The command line the record of a commit names: "quillery-db NAME", the options of line by
// their long names, then its operands, each word that is not plain in single quotes; cut to what
// a record holds.
std::string commandLineOf(std::string_view name, const CommandLine& line);

}  // namespace mendex

#endif  // MENDEX_QUILLERY_DB_TOOL_H_
