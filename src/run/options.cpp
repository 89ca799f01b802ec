// mendex's command line: its options, each declared once with its help lines, the help made
// from them, and the usage errors.
#include "run/options.h"

#include <sys/stat.h>

#include <cerrno>
#include <vector>

#include "base/escape.h"
#include "base/status.h"
#include "cli/option_table.h"

namespace mendex {

namespace {

constexpr Option kDryRun{.name = "dry-run",
                         .letter = 'n',
                         .help = "replay in memory only: write nothing, print the per-line report"};
constexpr Option kYes{.name = "yes", .letter = 'y', .help = "answer Y without asking"};
constexpr Option kReport{
    .name = "report", .argument = "FILE", .help = "write the per-line report to FILE as well"};
constexpr Option kStrict{.name = "strict",
                         .help = "exit 1 when some line is not a log line at all"};
constexpr Option kCharset{.name = "charset",
                          .argument = "NAME",
                          .help =
                              "the database's code page (CP437, CP850, CP866, ...; default:\n"
                              "$QUILLERY_CHARSET): the words of the messages, the report and\n"
                              "the lines not applied are shown in the locale's character set",
                          .column = 25};
constexpr Option kLogCharset{
    .name = "log-charset",
    .argument = "NAME",
    .help =
        "the log's character set, converted to the database's code page\n"
        "before the replay (a line that does not convert is not applied);\n"
        "without it the log is replayed as its bytes",
    .column = 25};
constexpr Option kDir{
    .letter = 'C', .argument = "DIR", .help = "use the database and the log in DIR"};
constexpr Option kHelp{.name = "help", .letter = 'h', .help = "show this help and exit"};
constexpr Option kVersion{.name = "version", .letter = 'V', .help = "show the version and exit"};

// Every option, in the order of the help's list.
const std::vector<const Option*> kOptions = {&kDryRun,     &kYes, &kReport, &kStrict, &kCharset,
                                             &kLogCharset, &kDir, &kHelp,   &kVersion};
constexpr HelpStyle kStyle{.byLetter = true};
constexpr int kColumn = 20;  // where the option list's help lines begin

std::string helpText() {
  std::string s = usageLines(kStyle, "mendex",
                             {{either(kDryRun, kYes), kReport, kStrict, kCharset, kLogCharset, kDir,
                               either(kHelp, kVersion)}});
  s += "Replays the thesaurus customisations logged in QUILLERY.MOD into the Quillery database\n"
       "(QUILLERY.DAT, QUILLERY.NDX, QUILLERY.SRT) in the current directory, after asking Y/N.\n"
       "\n";
  for (const Option* o : kOptions) appendOptionLines(s, kStyle, kColumn, *o, o->help);
  s += "\n"
       "Exit status: 0 when every line was applied or had no effect (or N was answered), 1 when\n"
       "some line was not applied (or, with --strict, was not a log line), 2 on trouble. See\n"
       "mendex(1).\n";
  return s;
}

// "-n (--dry-run)"
std::string bothNames(const Option& o) {
  return std::string("-") + o.letter + " (--" + o.name + ")";
}

int usageError(Console& console, const std::string& message) {
  writeErrLine(console, "mendex: " + message);
  writeErrLine(console, "Try 'mendex --help' for more information.");
  return 2;
}

// Whether -C's DIR is a directory; when it is not, says so.
bool usableDirectory(Console& console, const std::string& dir, int& code) {
  struct stat st;
  const Status s = stat(dir.c_str(), &st) != 0 ? Status::Error(quoted(dir), errno)
                   : S_ISDIR(st.st_mode)       ? Status::Ok()
                                               : Status::Error(quoted(dir), ENOTDIR);
  if (s.ok()) return true;
  writeErrLine(console, "mendex: " + describe(s, "use -C"));
  code = 2;
  return false;
}

// Writes text to standard output: the exit code is 0, or 2 when it was lost.
int say(Console& console, const std::string& text) {
  writeOut(console, text);
  flushOut(console);
  return outputLost(console) ? 2 : 0;
}

}  // namespace

bool parseArguments(int argc, char** argv, RunOptions& options, std::string& dir, Console& console,
                    int& code) {
  bool hasDir = false;
  const std::vector<std::string> args =
      argc > 1 ? std::vector<std::string>(argv + 1, argv + argc) : std::vector<std::string>();
  std::vector<std::string> operands;
  const auto take = [&](const Option& o, const std::string& argument) {
    if (&o == &kDryRun) options.dryRun = true;
    if (&o == &kYes) options.yes = true;
    if (&o == &kReport) options.report = argument;
    if (&o == &kStrict) options.strict = true;
    if (&o == &kCharset) {
      options.hasCharset = true;
      options.charset = argument;
    }
    if (&o == &kLogCharset) {
      options.hasLogCharset = true;
      options.logCharset = argument;
    }
    if (&o == &kDir) {
      dir = argument;
      hasDir = true;
    }
    if (&o == &kHelp) code = say(console, helpText());
    if (&o == &kVersion) code = say(console, "mendex " MENDEX_VERSION "\n");
    return &o != &kHelp && &o != &kVersion;
  };
  bool stopped;
  if (Status s = readOptions("mendex", args, kOptions, false, take, operands, &stopped); !s.ok()) {
    code = usageError(console, s.reason);
    return false;
  }
  if (stopped) return false;
  if (!operands.empty()) {
    code = usageError(console, "unexpected argument " + quoted(operands[0]));
    return false;
  }
  if (options.dryRun && options.yes) {
    code = usageError(console, bothNames(kDryRun) + " and " + bothNames(kYes) +
                                   " exclude each other: a dry run asks nothing");
    return false;
  }
  // Before any message of the database or the journal, which would name a file in DIR.
  return !hasDir || usableDirectory(console, dir, code);
}

}  // namespace mendex
