// quillery-db: the options before the command, then the command's own, each read against its
// declaration (cli/option_table.h); the help of quillery-db and of each command, made from the
// declarations; and what every run ends with.
#include "quillery_db/db_tool.h"

#include <sys/stat.h>

#include <cerrno>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "quillery_db/check_command.h"
#include "quillery_db/compact.h"
#include "quillery_db/create.h"
#include "quillery_db/diff.h"
#include "quillery_db/dump.h"
#include "quillery_db/edit.h"
#include "quillery_db/mythes_export.h"
#include "quillery_db/mythes_import.h"
#include "quillery_db/serve.h"
#include "quillery_db/show.h"
#include "quillery_db/tool.h"
#include "quillery_db/undo.h"

namespace mendex {

namespace {

// The options every command takes, besides --charset; --version before a command alone.
constexpr Option kHelp{.name = "help", .letter = 'h'};
constexpr Option kVersion{.name = "version", .letter = 'V'};
constexpr Option kDir{.letter = 'C', .argument = "DIR"};

constexpr HelpStyle kStyle{};  // options by their long names

const std::vector<const Command*>& commands() {
  static const std::vector<const Command*> all = {
      &kDumpCommand,    &kShowCommand,         &kAddCommand,          &kRemoveCommand,
      &kNewCommand,     &kDiffCommand,         &kCheckCommand,        &kCreateCommand,
      &kCompactCommand, &kExportMythesCommand, &kImportMythesCommand, &kUndoCommand,
      &kServeCommand};
  return all;
}

// help [COMMAND], which the runner reads itself (help takes -C DIR and --charset NAME as every
// command does, and they change nothing).
const Command kHelpCommand{
    .name = "help",
    .usage = {{"[COMMAND]"}},
    .about = "Shows quillery-db's usage, or COMMAND's (as 'quillery-db COMMAND --help' does).\n",
    .options = {},
    .column = 18,
    .dirHelp =
        "taken by every command: the database in DIR instead of the current\n"
        "directory",
    .charsetHelp =
        "taken by every command: the database's code page (default:\n"
        "$QUILLERY_CHARSET)",
    .summaries = {"this text, or a command's"},
};

std::string helpOf(const Command& c) {
  std::string s = usageLines(kStyle, std::string("quillery-db ") + c.name, c.usage);
  s += c.about;
  s += '\n';
  for (const Option* o : c.options)
    if (o->help != nullptr) appendOptionLines(s, kStyle, c.column, *o, o->help);
  appendOptionLines(s, kStyle, c.column, kDir, c.dirHelp);
  appendOptionLines(s, kStyle, c.column, kCharsetOption, c.charsetHelp);
  s += c.epilogue;
  return s;
}

// c's lines in quillery-db's help.
void appendOverview(std::string& s, const Command& c) {
  const std::vector<UsageLine>& lines = c.overview.empty() ? c.usage : c.overview;
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string words = usageWords(kStyle, lines[i], {&kCharsetOption});
    appendHanging(s, "  " + std::string(c.name) + (words.empty() ? "" : " " + words),
                  c.summaries[i], c.summaryColumn);
  }
}

// What quillery-db's help says around the commands' lines.
constexpr char kAbout[] =
    "See, look up, edit, check, build and compact the Quillery thesaurus database\n"
    "(QUILLERY.DAT, QUILLERY.NDX, QUILLERY.SRT) in the current directory, or in DIR.\n"
    "\n"
    "commands:\n";
constexpr char kEnd[] =
    "\n"
    "Every command takes -C DIR, --help and --charset NAME, before the command or after it: the\n"
    "database's code page (CP437, CP850, CP852, CP866, ...; default: $QUILLERY_CHARSET), words\n"
    "being shown and typed in the locale's character set. Exit status: 0 fine; 1 the answer is\n"
    "no (check found a fault, show found no headword, an edit was not applied); 2 trouble. See\n"
    "quillery-db(1).\n";

std::string usageText() {
  std::string s = usageLines(kStyle, "quillery-db",
                             {{kDir, kCharsetOption, "COMMAND", "[ARGUMENTS]"},
                              {oneOf({&kVersion, &kHelp, "help [COMMAND]"})}});
  s += kAbout;
  for (const Command* c : commands()) appendOverview(s, *c);
  appendOverview(s, kHelpCommand);
  s += kEnd;
  return s;
}

const Command* findCommand(std::string_view name) {
  for (const Command* c : commands())
    if (name == c->name) return c;
  return nullptr;
}

int help(Tool& tool, const std::string& text) {
  writeOut(tool.console, text);
  return finishOutput(tool, kExitOk);
}

// Reads args against options for command (empty: quillery-db itself), as readOptions does;
// -1 when every option was taken, else the exit code (take's, kept in code, or a usage error's).
int readCommandLine(Tool& tool, std::string_view command, const std::vector<const Option*>& options,
                    const std::vector<std::string>& args, bool stopAtOperand,
                    std::vector<std::string>& operands,
                    const std::function<int(const Option&, const std::string&)>& take) {
  int code = -1;
  const Status read = readOptions(
      command.empty() ? "quillery-db" : command, args, options, stopAtOperand,
      [&](const Option& o, const std::string& argument) { return (code = take(o, argument)) < 0; },
      operands);
  if (!read.ok())
    return usageError(tool, command,
                      (command.empty() ? "" : std::string(command) + ": ") + read.reason);
  return code;
}

// The directory -C named, when it is none to use: the refusal (its exit code), else -1.
int refuseDirectory(Tool& tool) {
  if (!tool.dirNamed) return -1;
  struct stat st;
  const Status s = stat(tool.dir.c_str(), &st) != 0 ? Status::Error(quoted(tool.dir), errno)
                   : S_ISDIR(st.st_mode)            ? Status::Ok()
                                                    : Status::Error(quoted(tool.dir), ENOTDIR);
  return s.ok() ? -1 : fail(tool, describe(s, "use -C"));
}

int takeDir(Tool& tool, const std::string& dir) {
  tool.dir = dir;
  tool.dirNamed = true;
  return -1;
}

// A command's own options, -C DIR, -h/--help and --charset NAME, then the command. charset is a
// --charset given before the command (nullptr for none).
int runCommand(Tool& tool, const Command& command, const std::vector<std::string>& args,
               const std::string* charset) {
  std::vector<const Option*> options = {&kHelp, &kDir, &kCharsetOption};
  options.insert(options.end(), command.options.begin(), command.options.end());
  CommandLine line;
  const int code = readCommandLine(tool, command.name, options, args, false, line.operands,
                                   [&](const Option& o, const std::string& argument) {
                                     if (&o == &kHelp) return help(tool, helpOf(command));
                                     if (&o == &kDir) return takeDir(tool, argument);
                                     line.options.push_back({&o, argument});
                                     return -1;
                                   });
  if (code >= 0) return code;
  // A --charset after the command comes after this one, and has the last word.
  if (charset != nullptr) line.options.insert(line.options.begin(), {&kCharsetOption, *charset});
  if (int refused = refuseDirectory(tool); refused >= 0) return refused;
  return command.run(tool, command, line);
}

int helpCommand(Tool& tool, const std::vector<std::string>& args) {
  std::vector<std::string> rest;
  bool own = false;  // help's own help
  const int code = readCommandLine(tool, "help", {&kHelp, &kDir, &kCharsetOption}, args, false,
                                   rest, [&](const Option& o, const std::string&) {
                                     own = own || &o == &kHelp;
                                     return -1;
                                   });
  if (code >= 0) return code;
  if (own || (rest.size() == 1 && rest[0] == "help")) return help(tool, helpOf(kHelpCommand));
  if (rest.empty()) return help(tool, usageText());
  if (rest.size() > 1) return usageError(tool, "", "help takes at most one COMMAND");
  const Command* command = findCommand(rest[0]);
  if (command == nullptr) return usageError(tool, "", "help: unknown command " + quoted(rest[0]));
  return help(tool, helpOf(*command));
}

int runTool(Tool& tool, const std::vector<std::string>& args) {
  std::vector<std::string> rest;
  std::optional<std::string> charset;
  const int code = readCommandLine(tool, "", {&kHelp, &kVersion, &kCharsetOption, &kDir}, args,
                                   true, rest, [&](const Option& o, const std::string& argument) {
                                     if (&o == &kHelp) return help(tool, usageText());
                                     if (&o == &kVersion)
                                       return help(tool, "quillery-db " MENDEX_VERSION "\n");
                                     if (&o == &kCharsetOption) {
                                       charset = argument;
                                       return -1;
                                     }
                                     return takeDir(tool, argument);
                                   });
  if (code >= 0) return code;
  if (rest.empty()) {
    const std::string usage = usageText();
    writeErrLine(tool.console, std::string_view(usage).substr(0, usage.size() - 1));
    return kExitTrouble;
  }
  const std::string name = rest[0];
  rest.erase(rest.begin());
  if (name == "help") return helpCommand(tool, rest);
  const Command* command = findCommand(name);
  if (command == nullptr) return usageError(tool, "", "unknown command " + quoted(name));
  return runCommand(tool, *command, rest, charset ? &*charset : nullptr);
}

}  // namespace

int runDbTool(const std::vector<std::string>& args) {
  FileLayer system;
  return runDbTool(args, system);
}

int runDbTool(const std::vector<std::string>& args, FileLayer& files) {
  Tool tool;
  tool.files = &files;
  initConsole(tool.console);
  int code = runTool(tool, args);
  closeDatabase(tool.state.db);
  // Output lost on a path that had nothing more to say, and lost messages, are trouble too.
  flushOut(tool.console);
  if (outputLost(tool.console) && code != kExitTrouble)
    code = fail(tool, "cannot write standard output: " + outputLossReason(tool.console));
  flushErr(tool.console);
  return errorsLost(tool.console) ? kExitTrouble : code;
}

}  // namespace mendex
