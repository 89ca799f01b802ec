// What the commands of quillery-db share: the console, the file layer and the database state
// of one invocation, the failure message, the database's start-up, and the reading of each
// command's options.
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
#include "console/console.h"
#include "storage/commit.h"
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

// One option a command takes besides -C DIR and -h/--help, which every command takes.
struct CommandOption {
  const char* name;  // the long name, without "--"
  char shortName;    // 0 when there is none
  bool takesArgument;
};

// What a command line gave: the options seen (by long name, in order, with their arguments)
// and the operands.
struct CommandLine {
  std::vector<std::pair<std::string, std::string>> options;
  std::vector<std::string> operands;
  bool has(std::string_view name) const {
    for (const auto& o : options)
      if (o.first == name) return true;
    return false;
  }
};

// A command: its name, its help text (starting "usage: quillery-db NAME"), its options, and
// what runs it.
struct Command {
  const char* name;
  const char* help;
  std::vector<CommandOption> options;
  int (*run)(Tool& tool, const Command& command, const CommandLine& line);
};

// For the commands that build a new database (create, import-mythes): the refusal of a database
// already there, naming its first file as the directory spells it (else -1); and the new files
// written under the lock as one commit made by the command by names, replacing what is there only
// with force (-1 when done, else the exit code).
struct BuiltDatabase;
int refuseExistingDatabase(Tool& tool);
int writeNewDatabase(Tool& tool, const BuiltDatabase& built, bool force, const CommandName& by);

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

// The text of --charset and QUILLERY_CHARSET in each command's help.
#define QUILLERY_CHARSET_HELP                                                                \
  "  --charset NAME  the database's code page (CP437, CP850, CP852, CP866, any name iconv\n" \
  "                  knows; default: $QUILLERY_CHARSET): words are shown and typed in the\n" \
  "                  locale's character set and converted\n"

// The command line a record of the command's commit names: "quillery-db NAME", its options,
// then its operands, each word that is not plain in single quotes.
std::string commandLineOf(const Command& command, const CommandLine& line);

int dumpCommand(Tool& tool, const Command& command, const CommandLine& line);
int createCommand(Tool& tool, const Command& command, const CommandLine& line);
int checkCommand(Tool& tool, const Command& command, const CommandLine& line);
int compactCommand(Tool& tool, const Command& command, const CommandLine& line);
int showCommand(Tool& tool, const Command& command, const CommandLine& line);
int editCommand(Tool& tool, const Command& command, const CommandLine& line);
// What editCommand does once it has its words (the database's bytes, tool.codePage open): the
// edit of name ("add", "remove" or "new") on words (HEADWORD and SYNONYM, or WORD), appending
// its log line with log, its commit's record naming commandLine; made, when given, gets the
// line's report. Returns the exit code.
struct LineReport;
int editWords(Tool& tool, const std::string& name, const std::string& commandLine,
              const std::vector<std::string>& words, bool log, bool force,
              LineReport* made = nullptr);
int diffCommand(Tool& tool, const Command& command, const CommandLine& line);
int undoCommand(Tool& tool, const Command& command, const CommandLine& line);
int serveCommand(Tool& tool, const Command& command, const CommandLine& line);

extern const char kDumpHelp[];
extern const char kCreateHelp[];
extern const char kCheckHelp[];
extern const char kCompactHelp[];
extern const char kShowHelp[];
extern const char kAddHelp[];
extern const char kRemoveHelp[];
extern const char kNewHelp[];
extern const char kDiffHelp[];
extern const char kUndoHelp[];
extern const char kServeHelp[];

}  // namespace mendex

#endif  // MENDEX_QUILLERY_DB_TOOL_H_
