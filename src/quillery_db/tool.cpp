// What quillery-db's commands share: the failure messages, the start-up's report, the code page
// of --charset, the words typed, and the command line a commit's record names.
#include "quillery_db/tool.h"

#include <cctype>

#include "storage/journal_format.h"
#include "storage/recovery.h"
#include "storage/startup.h"

namespace mendex {

// Carries what a command does around its own work: opening the code page, converting words,
// reporting the start-up and ending with an exit code. The functions that return bool share one
// rule: true leaves code untouched, and false means code is set and the caller has only to return
// it. Messages go to standard error through the Tool's console, and fail is where trouble gets its
// exit code.
const Option kCharsetOption{.name = "charset", .argument = "NAME", .column = 18};

int fail(Tool& tool, const std::string& message) {
  // Output already buffered goes out first, so that the message follows it where both streams
  // share a terminal.
  flushOut(tool.console);
  writeErrLine(tool.console, "quillery-db: " + message);
  return kExitTrouble;
}

int usageError(Tool& tool, std::string_view command, const std::string& message) {
  const std::string help =
      command.empty() ? "quillery-db --help" : "quillery-db " + std::string(command) + " --help";
  return fail(tool, message + " (see " + help + ")");
}

int finishOutput(Tool& tool, int code) {
  flushOut(tool.console);
  if (!outputLost(tool.console)) return code;
  return fail(tool, "cannot write standard output: " + outputLossReason(tool.console));
}

bool start(Tool& tool, Database& db, Use use, int& code) {
  return started(tool, db, startDatabase(db, tool.dir, *tool.files, use), use, code);
}

bool started(Tool& tool, const Database& db, const StartOutcome& s, Use use, int& code) {
  // Kept before any return, so that a failed start-up can be read from the Tool too.
  tool.startResult = s.result;
  // The recovery notice and the warnings are written whatever the result, ahead of the failure
  // message if there is one.
  std::string notice = describeRecovery(s.recovery);
  if (!notice.empty()) writeErrLine(tool.console, "quillery-db: " + notice);
  for (const std::string& warning : db.warnings)
    writeErrLine(tool.console, "quillery-db: warning: " + warning);
  if (s.result == StartResult::kOk) {
    // An unset begun counts as consent. When it returns false the database did start, so the code
    // is kExitNo and no message is written here.
    if (!tool.begun || tool.begun(tool)) return true;
    code = kExitNo;
    return false;
  }
  code = fail(
      tool, describeStartFailure(s, use) + missingDatabaseHint(s.status, tool.dir, "quillery-db"));
  return false;
}

bool openCodePage(Tool& tool, const Command& command, const CommandLine& line, int& code) {
  // A null pointer means the option was not given, which differs from an empty name. It also
  // decides whether the error names the environment variable as the source.
  const std::string* given = line.last(kCharsetOption);
  const std::string name = chosenCharset(given != nullptr, given != nullptr ? *given : "");
  const Status s = tool.codePage.open(name);
  if (s.ok()) return true;
  code = fail(tool, std::string(command.name) + ": " + s.reason +
                        (given != nullptr ? "" : std::string(" (in ") + kCharsetVariable + ")"));
  return false;
}

bool typedWords(Tool& tool, const Command& command, const std::vector<std::string>& typed,
                std::vector<std::string>& words, int& code) {
  // Sized to typed from the start, so that words[i] belongs to typed[i]; showCommand relies on
  // this to quote the operand.
  words.assign(typed.size(), std::string());
  bool all = true;
  // The loop goes on past a failure, so one run names every word that cannot be converted.
  for (size_t i = 0; i < typed.size(); ++i)
    if (Status s = tool.codePage.typed(typed[i], words[i]); !s.ok()) {
      writeErrLine(tool.console, "quillery-db: " + std::string(command.name) + ": " + s.reason);
      all = false;
    }
  if (!all) code = fail(tool, std::string(command.name) + ": nothing was done");
  return all;
}

namespace {

// Whether word stands in a command line as it is.
bool plain(std::string_view word) {
  // An empty word has to be quoted, or it would vanish from the command line.
  if (word.empty()) return false;
  for (char c : word)
    if (!(std::isalnum(uint8_t(c)) || std::string_view("-_./:=+,@%").find(c) != std::string::npos))
      return false;
  return true;
}

// A space, then word as a shell reads it back.
void appendShellWord(std::string& out, std::string_view word) {
  out += ' ';
  if (plain(word)) {
    out += word;
    return;
  }
  // Within single quotes a shell takes every character literally except the quote itself, which is
  // written by closing, adding an escaped quote and reopening: it's becomes 'it'\''s'.
  out += '\'';
  for (char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  out += '\'';
}

}  // namespace

std::string commandLineOf(std::string_view name, const CommandLine& line) {
  std::string s = "quillery-db " + std::string(name);
  for (const auto& [option, argument] : line.options) {
    // An option without a long name is written by its letter.
    s += option->name != nullptr ? std::string(" --") + option->name
                                 : std::string(" -") + option->letter;
    if (!argument.empty()) appendShellWord(s, argument);
  }
  for (const std::string& operand : line.operands) appendShellWord(s, operand);
  // The limit counts bytes after quoting; a shorter line is kept whole.
  return s.substr(0, journal::kMaxCommandSize);
}

}  // namespace mendex
