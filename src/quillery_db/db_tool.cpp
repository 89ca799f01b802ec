// quillery-db: the command line (the options before the command, and each command's own, read
// in one place), the help, and what every command shares; each command lives in a file of its
// own.
#include <getopt.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "quillery_db/commands.h"
#include "quillery_db/mythes.h"
#include "quillery_db/tool.h"
#include "storage/recovery.h"
#include "storage/start_outcome.h"
#include "storage/startup.h"

namespace mendex {

int fail(Tool& tool, const std::string& message) {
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
  tool.startResult = s.result;
  std::string notice = describeRecovery(s.recovery);
  if (!notice.empty()) writeErrLine(tool.console, "quillery-db: " + notice);
  for (const std::string& warning : db.warnings)
    writeErrLine(tool.console, "quillery-db: warning: " + warning);
  if (s.result == StartResult::kOk) {
    if (!tool.begun || tool.begun(tool)) return true;
    code = kExitNo;
    return false;
  }
  code = fail(
      tool, describeStartFailure(s, use) + missingDatabaseHint(s.status, tool.dir, "quillery-db"));
  return false;
}

bool openCodePage(Tool& tool, const Command& command, const CommandLine& line, int& code) {
  std::string option;
  for (const auto& [name, value] : line.options)
    if (name == "charset") option = value;
  const std::string name = chosenCharset(line.has("charset"), option);
  std::string error;
  if (tool.codePage.open(name, error)) return true;
  code = fail(tool, std::string(command.name) + ": " + error +
                        (line.has("charset") ? "" : std::string(" (in ") + kCharsetVariable + ")"));
  return false;
}

bool typedWords(Tool& tool, const Command& command, const std::vector<std::string>& typed,
                std::vector<std::string>& words, int& code) {
  words.assign(typed.size(), std::string());
  bool all = true;
  std::string why;
  for (size_t i = 0; i < typed.size(); ++i)
    if (!tool.codePage.typed(typed[i], words[i], why)) {
      writeErrLine(tool.console, "quillery-db: " + std::string(command.name) + ": " + why);
      all = false;
    }
  if (!all) code = fail(tool, std::string(command.name) + ": nothing was done");
  return all;
}

namespace {

constexpr char kUsage[] =
    "usage: quillery-db [-C DIR] [--charset NAME] COMMAND [ARGUMENTS]\n"
    "       quillery-db --version | --help | help [COMMAND]\n"
    "See, look up, edit, check, build and compact the Quillery thesaurus database\n"
    "(QUILLERY.DAT, QUILLERY.NDX, QUILLERY.SRT) in the current directory, or in DIR.\n"
    "\n"
    "commands:\n"
    "  dump [--sort-synonyms]     every headword in sort order with its synonyms, a line each\n"
    "  show [--listed-by] WORD... a word's line, or the headwords that list it\n"
    "  add [--log] [--force] HEADWORD SYNONYM     as mendex replaying 'HEADWORD (A) SYNONYM'\n"
    "  remove [--log] [--force] HEADWORD SYNONYM  as mendex replaying 'HEADWORD (D) SYNONYM'\n"
    "  new [--log] [--force] WORD as mendex replaying 'WORD (*)'\n"
    "  diff [--order] OTHER_DIR   the differences in content from the database in OTHER_DIR\n"
    "  diff --as-log BASE_DIR     the log that turns the database in BASE_DIR into this one\n"
    "  check [--verbose]          verify the format and warn of likely mistakes\n"
    "  create FILE|- [--force]    write a new database from a dump-format text\n"
    "  compact                    drop the superseded entry copies from the entry file\n"
    "  export-mythes OUT          write OUT.dat and OUT.idx for office suites\n"
    "  import-mythes FILE.dat [--words LIST] [--headwords N] [--force] [--verbose]\n"
    "                             write a new database from a MyThes thesaurus\n"
    "  undo [--show]              put the database back as it was before the last command\n"
    "                             that wrote it (undo again redoes)\n"
    "  serve [--port N] [--listen ADDR] [--read-only] [--no-log]\n"
    "                             browse, picture and edit it in a web page on this machine\n"
    "  help [COMMAND]             this text, or a command's\n"
    "\n"
    "Every command takes -C DIR, --help and --charset NAME, before the command or after it: the\n"
    "database's code page (CP437, CP850, CP852, CP866, ...; default: $QUILLERY_CHARSET), words\n"
    "being shown and typed in the locale's character set. Exit status: 0 fine; 1 the answer is\n"
    "no (check found a fault, show found no headword, an edit was not applied); 2 trouble. See\n"
    "quillery-db(1).\n";

constexpr char kHelpHelp[] =
    "usage: quillery-db help [COMMAND]\n"
    "Shows quillery-db's usage, or COMMAND's (as 'quillery-db COMMAND --help' does).\n"
    "\n"
    "  -C DIR          taken by every command: the database in DIR instead of the current\n"
    "                  directory\n"
    "  --charset NAME  taken by every command: the database's code page (default:\n"
    "                  $QUILLERY_CHARSET)\n";

std::vector<Command> commands() {
  return {
      {"dump", kDumpHelp, {{"sort-synonyms", 0, false}, {"charset", 0, true}}, dumpCommand},
      {"show", kShowHelp, {{"listed-by", 0, false}, {"charset", 0, true}}, showCommand},
      {"add",
       kAddHelp,
       {{"log", 0, false}, {"force", 0, false}, {"charset", 0, true}},
       editCommand},
      {"remove",
       kRemoveHelp,
       {{"log", 0, false}, {"force", 0, false}, {"charset", 0, true}},
       editCommand},
      {"new",
       kNewHelp,
       {{"log", 0, false}, {"force", 0, false}, {"charset", 0, true}},
       editCommand},
      {"diff",
       kDiffHelp,
       {{"order", 0, false}, {"as-log", 0, false}, {"charset", 0, true}},
       diffCommand},
      {"check", kCheckHelp, {{"verbose", 'v', false}, {"charset", 0, true}}, checkCommand},
      {"create", kCreateHelp, {{"force", 0, false}, {"charset", 0, true}}, createCommand},
      {"compact", kCompactHelp, {{"charset", 0, true}}, compactCommand},
      {"export-mythes", kExportMythesHelp, {{"charset", 0, true}}, exportMythesCommand},
      {"import-mythes",
       kImportMythesHelp,
       {{"charset", 0, true},
        {"words", 0, true},
        {"force", 0, false},
        {"verbose", 0, false},
        {"headwords", 0, true}},
       importMythesCommand},
      {"undo", kUndoHelp, {{"show", 0, false}, {"charset", 0, true}}, undoCommand},
      {"serve",
       kServeHelp,
       {{"port", 0, true},
        {"listen", 0, true},
        {"read-only", 0, false},
        {"no-log", 0, false},
        {"charset", 0, true}},
       serveCommand},
  };
}

const Command* findCommand(const std::vector<Command>& all, std::string_view name) {
  for (const Command& c : all)
    if (name == c.name) return &c;
  return nullptr;
}

int help(Tool& tool, const char* text) {
  writeOut(tool.console, text);
  return finishOutput(tool, kExitOk);
}

// The C-style argument vector getopt_long reads (and reorders): argv[0] is the command's name.
struct ArgVector {
  std::vector<std::string> strings;
  std::vector<char*> pointers;
  ArgVector(std::string_view name, const std::vector<std::string>& args) : strings(args) {
    strings.insert(strings.begin(), std::string(name));
    for (std::string& s : strings) pointers.push_back(s.data());
    pointers.push_back(nullptr);
  }
  int argc() const { return int(strings.size()); }
  char** argv() { return pointers.data(); }
};

// Reads args with getopt_long; stopAtOperand reads only the options before the first operand.
// Each option found goes to take(id, argument), which returns -1 to go on or an exit code;
// unknown options and missing arguments are usage errors of command. Returns -1 when every
// option was taken, with operands set, else the exit code.
template <typename Take>
int readOptions(Tool& tool, std::string_view command, const std::vector<option>& longOptions,
                const std::string& shortOptions, const std::vector<std::string>& args,
                bool stopAtOperand, std::vector<std::string>& operands, Take&& take) {
  ArgVector v(command.empty() ? "quillery-db" : command, args);
  const std::string optionString = (stopAtOperand ? "+:" : ":") + shortOptions;
  const std::string prefix = command.empty() ? "" : std::string(command) + ": ";
  opterr = 0;
  optind = 0;  // start afresh on this vector
  for (;;) {
    const int previous = optind == 0 ? 1 : optind;
    const int c =
        getopt_long(v.argc(), v.argv(), optionString.c_str(), longOptions.data(), nullptr);
    if (c == -1) break;
    if (c == ':' || c == '?')
      return usageError(tool, command, prefix + optionProblem(c, v.argv(), optind, previous));
    const int code = take(c, optarg == nullptr ? std::string() : std::string(optarg));
    if (code >= 0) return code;
  }
  operands.assign(v.pointers.begin() + optind, v.pointers.end() - 1);  // as reordered
  return -1;
}

// The directory -C named, when it is none to use: the refusal (its exit code), else -1.
int refuseDirectory(Tool& tool) {
  if (!tool.dirNamed) return -1;
  struct stat st;
  const int err = stat(tool.dir.c_str(), &st) != 0 ? errno : S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
  if (err == 0) return -1;
  return fail(tool, "cannot use -C " + quoted(tool.dir) + ": " + std::strerror(err));
}

// The --charset given before the command, if any.
struct CharsetBefore {
  bool given = false;
  std::string name;
};

// A command's own options: -C DIR, -h/--help and its own, then the command.
int runCommand(Tool& tool, const Command& command, const std::vector<std::string>& args,
               const CharsetBefore& charset) {
  enum { kHelp = 'h', kDir = 'C', kFirstLong = 1000 };
  std::vector<option> longOptions = {{"help", no_argument, nullptr, kHelp}};
  std::string shortOptions = "C:h";
  for (size_t i = 0; i < command.options.size(); ++i) {
    const CommandOption& o = command.options[i];
    const int id = o.shortName != 0 ? o.shortName : kFirstLong + int(i);
    longOptions.push_back({o.name, o.takesArgument ? required_argument : no_argument, nullptr, id});
    if (o.shortName != 0)
      shortOptions += std::string(1, o.shortName) + (o.takesArgument ? ":" : "");
  }
  longOptions.push_back({nullptr, 0, nullptr, 0});
  CommandLine line;
  const int code = readOptions(tool, command.name, longOptions, shortOptions, args, false,
                               line.operands, [&](int id, const std::string& argument) {
                                 if (id == kHelp) return help(tool, command.help);
                                 if (id == kDir) {
                                   tool.dir = argument;
                                   tool.dirNamed = true;
                                   return -1;
                                 }
                                 for (size_t i = 0; i < command.options.size(); ++i) {
                                   const CommandOption& o = command.options[i];
                                   if (id == (o.shortName != 0 ? o.shortName : kFirstLong + int(i)))
                                     line.options.push_back({o.name, argument});
                                 }
                                 return -1;
                               });
  if (code >= 0) return code;
  // A --charset after the command comes after this one, and has the last word.
  if (charset.given) line.options.insert(line.options.begin(), {"charset", charset.name});
  if (int refused = refuseDirectory(tool); refused >= 0) return refused;
  return command.run(tool, command, line);
}

// help [COMMAND]: quillery-db's usage, or COMMAND's. It takes -C DIR and --charset NAME as every
// command does, and they change nothing.
int helpCommand(Tool& tool, const std::vector<Command>& all, const std::vector<std::string>& args) {
  enum { kHelp = 'h', kCharset = 1000 };
  const std::vector<option> longOptions = {{"help", no_argument, nullptr, kHelp},
                                           {"charset", required_argument, nullptr, kCharset},
                                           {nullptr, 0, nullptr, 0}};
  std::vector<std::string> rest;
  bool own = false;  // help's own help
  const int code = readOptions(tool, "help", longOptions, "C:h", args, false, rest,
                               [&](int id, const std::string&) {
                                 own = own || id == kHelp;
                                 return -1;
                               });
  if (code >= 0) return code;
  if (own || (rest.size() == 1 && rest[0] == "help")) return help(tool, kHelpHelp);
  if (rest.empty()) return help(tool, kUsage);
  if (rest.size() > 1) return usageError(tool, "", "help takes at most one COMMAND");
  const Command* command = findCommand(all, rest[0]);
  if (command == nullptr) return usageError(tool, "", "help: unknown command " + quoted(rest[0]));
  return help(tool, command->help);
}

int runTool(Tool& tool, const std::vector<std::string>& args) {
  enum { kHelp = 'h', kVersion = 'V', kDir = 'C', kCharset = 1000 };
  const std::vector<option> longOptions = {{"help", no_argument, nullptr, kHelp},
                                           {"version", no_argument, nullptr, kVersion},
                                           {"charset", required_argument, nullptr, kCharset},
                                           {nullptr, 0, nullptr, 0}};
  std::vector<std::string> rest;
  CharsetBefore charset;
  const int code = readOptions(tool, "", longOptions, "C:hV", args, true, rest,
                               [&](int id, const std::string& argument) {
                                 if (id == kHelp) return help(tool, kUsage);
                                 if (id == kVersion)
                                   return help(tool, "quillery-db " MENDEX_VERSION "\n");
                                 if (id == kCharset) {
                                   charset = {true, argument};
                                   return -1;
                                 }
                                 tool.dir = argument;
                                 tool.dirNamed = true;
                                 return -1;
                               });
  if (code >= 0) return code;
  if (rest.empty()) {
    writeErrLine(tool.console, std::string_view(kUsage, sizeof kUsage - 2));
    return kExitTrouble;
  }
  const std::string name = rest[0];
  rest.erase(rest.begin());
  const std::vector<Command> all = commands();
  if (name == "help") return helpCommand(tool, all, rest);
  const Command* command = findCommand(all, name);
  if (command == nullptr) return usageError(tool, "", "unknown command " + quoted(name));
  return runCommand(tool, *command, rest, charset);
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
