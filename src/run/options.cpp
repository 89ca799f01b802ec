// mendex's command line: its options, its help, and its usage errors.
#include "run/options.h"

#include <getopt.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "base/escape.h"

namespace mendex {

// Every option mendex takes, as its help begins.
static constexpr char kUsageLine[] =
    "usage: mendex [-n | -y] [--report FILE] [--strict] [--charset NAME] [--log-charset NAME] "
    "[-C DIR] [-h | -V]";
static constexpr char kUsage[] =
    "\n"
    "Replays the thesaurus customisations logged in QUILLERY.MOD into the Quillery database\n"
    "(QUILLERY.DAT, QUILLERY.NDX, QUILLERY.SRT) in the current directory, after asking Y/N.\n"
    "\n"
    "  -n, --dry-run     replay in memory only: write nothing, print the per-line report\n"
    "  -y, --yes         answer Y without asking\n"
    "      --report FILE write the per-line report to FILE as well\n"
    "      --strict      exit 1 when some line is not a log line at all\n"
    "      --charset NAME     the database's code page (CP437, CP850, CP866, ...; default:\n"
    "                         $QUILLERY_CHARSET): the words of the messages, the report and\n"
    "                         the lines not applied are shown in the locale's character set\n"
    "      --log-charset NAME the log's character set, converted to the database's code page\n"
    "                         before the replay (a line that does not convert is not applied);\n"
    "                         without it the log is replayed as its bytes\n"
    "  -C DIR            use the database and the log in DIR\n"
    "  -h, --help        show this help and exit\n"
    "  -V, --version     show the version and exit\n"
    "\n"
    "Exit status: 0 when every line was applied or had no effect (or N was answered), 1 when\n"
    "some line was not applied (or, with --strict, was not a log line), 2 on trouble. See\n"
    "mendex(1).\n";

static int usageError(Console& console, const std::string& message) {
  writeErrLine(console, "mendex: " + message);
  writeErrLine(console, "Try 'mendex --help' for more information.");
  return 2;
}

// Whether -C's DIR is a directory; when it is not, says so.
static bool usableDirectory(Console& console, const std::string& dir, int& code) {
  struct stat st;
  const int err = stat(dir.c_str(), &st) != 0 ? errno : S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
  if (err == 0) return true;
  writeErrLine(console, "mendex: cannot use -C " + quoted(dir) + ": " + std::strerror(err));
  code = 2;
  return false;
}

bool parseArguments(int argc, char** argv, RunOptions& options, std::string& dir, Console& console,
                    int& code) {
  enum { kReport = 1000, kStrict, kCharset, kLogCharset };
  bool hasDir = false;
  static const option kLong[] = {{"dry-run", no_argument, nullptr, 'n'},
                                 {"yes", no_argument, nullptr, 'y'},
                                 {"report", required_argument, nullptr, kReport},
                                 {"strict", no_argument, nullptr, kStrict},
                                 {"charset", required_argument, nullptr, kCharset},
                                 {"log-charset", required_argument, nullptr, kLogCharset},
                                 {"help", no_argument, nullptr, 'h'},
                                 {"version", no_argument, nullptr, 'V'},
                                 {nullptr, 0, nullptr, 0}};
  opterr = 0;
  optind = 1;
  for (;;) {
    const int previous = optind;
    const int c = getopt_long(argc, argv, ":nyhVC:", kLong, nullptr);
    if (c == -1) break;
    switch (c) {
      case 'n':
        options.dryRun = true;
        break;
      case 'y':
        options.yes = true;
        break;
      case kReport:
        options.report = optarg;
        break;
      case kStrict:
        options.strict = true;
        break;
      case kCharset:
        options.hasCharset = true;
        options.charset = optarg;
        break;
      case kLogCharset:
        options.hasLogCharset = true;
        options.logCharset = optarg;
        break;
      case 'C':
        dir = optarg;
        hasDir = true;
        break;
      case 'h':
        writeOut(console, kUsageLine);
        writeOut(console, kUsage);
        flushOut(console);
        code = outputLost(console) ? 2 : 0;
        return false;
      case 'V':
        writeOut(console, "mendex " MENDEX_VERSION "\n");
        flushOut(console);
        code = outputLost(console) ? 2 : 0;
        return false;
      default:  // ':' or '?'
        code = usageError(console, optionProblem(c, argv, optind, previous));
        return false;
    }
  }
  if (optind < argc) {
    code = usageError(console, "unexpected argument " + quoted(argv[optind]));
    return false;
  }
  if (options.dryRun && options.yes) {
    code = usageError(console,
                      "-n (--dry-run) and -y (--yes) exclude each other: a dry run asks "
                      "nothing");
    return false;
  }
  // Before any message of the database or the journal, which would name a file in DIR.
  return !hasDir || usableDirectory(console, dir, code);
}

}  // namespace mendex
