#include "run/run_driver.h"

#include <fcntl.h>
#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include "console/escape.h"
#include "database/commit.h"
#include "database/output_guard.h"
#include "update/update.h"

namespace mendex {

static constexpr std::string_view kBanner =
    "Mendex v1.0  - Utility for Quillery.\r\n"
    "\r\n"
    "This utility is for use ONLY when upgrading versions of \r\n"
    "Quillery that change data formats, or when you lose your\r\n"
    "data file.\r\n"
    "\r\n"
    "This program takes the file QUILLERY.MOD which contains all \r\n"
    "the information about your customization of the QUILLERY.DAT \r\n"
    "file and adds it to the new database.\r\n"
    "\r\n"
    "The file QUILLERY.MOD *MUST* be in the current directory.\r\n"
    "\r\n";
static constexpr std::string_view kPrompt = "Do you wish to continue?  (Y/N) ";

// Waits for Y or N. Returns 1 for yes, 0 for no, -1 at end of input.
static int confirm(Console& console) {
  std::string key;
  for (;;) {
    if (!readKey(console, key)) return -1;
    if (key == "N" || key == "n") return 0;
    if (key == "Y" || key == "y") return 1;
  }
}

// line: the line, when it lies in the log (empty otherwise).
static void tallyLine(RunState& state, const UpdateResult& result, std::string_view line) {
  RunTally& tally = state.tally;
  switch (result.outcome) {
    case Outcome::kApplied:
      ++tally.applied;
      break;
    case Outcome::kNoEffect:
      ++tally.noEffect;
      break;
    case Outcome::kRefused:
      ++tally.refused;
      state.refusals.push_back({tally.lines, result.reason, line});
      break;
  }
}

static constexpr char kSynonymAdded[] = "synonym added";
static constexpr char kSynonymDeleted[] = "synonym deleted";
static constexpr char kHeadwordAdded[] = "headword added";
static constexpr char kAlreadySynonym[] = "already a synonym";
static constexpr char kNotSynonym[] = "not a synonym";
static constexpr char kNoHeadword[] = "headword not in the database";
static constexpr char kHeadwordThere[] = "headword already in the database";

void appendReportLine(std::string& out, int64_t number, const LineReport& report,
                      std::string_view line) {
  appendReportFields(out, number, report);
  appendEscaped(out, line);
  out += '\n';
}

void appendReportFields(std::string& out, int64_t number, const LineReport& report) {
  out += std::to_string(number);
  out += report.outcome == Outcome::kApplied    ? "\tapplied\t"
         : report.outcome == Outcome::kNoEffect ? "\twithout effect\t"
                                                : "\tnot applied\t";
  if (report.reason != nullptr) {
    out += report.reason;
  } else {
    out += "action code '";
    appendEscaped(out, report.action);
    out += "' not acted upon";
  }
  out += '\t';
}

// Hands the report line to standard output (a dry run) and to the report file. A long line is
// escaped and handed on a piece at a time, so that it is held only in the log.
static void reportLine(RunState& state, const LineReport& report, std::string_view line) {
  static constexpr size_t kPiece = 1 << 14;
  std::string& text = state.thesaurus.scratch;
  text.clear();
  appendReportFields(text, state.tally.lines, report);
  for (size_t at = 0;; at += kPiece) {
    appendEscaped(text, line.substr(at, kPiece));
    const bool last = at + kPiece >= line.size();
    if (last) text += '\n';
    if (state.options.dryRun || state.reportFile.toStandardOutput) writeOut(state.console, text);
    if (state.reportFile.fd >= 0) writeReport(state.reportFile, text);
    if (last) return;
    text.clear();
  }
}

// log: the bytes the line lies in, when they are the log's.
static LineReport replayParsed(RunState& state, std::string_view line, const ModLine& fields,
                               std::string_view log) {
  Console& console = state.console;
  DbState& db = state.thesaurus;
  const bool say = !state.options.dryRun;
  ++state.tally.lines;
  TableHit hit;  // what the index found of the headword, for a new headword's second lookup
  lookupHeadword(db, fields.headword, &hit);
  loadSynonyms(db);
  UpdateResult result;
  LineReport report;
  const char code = fields.action.size() == 1 ? fields.action[0] : '\0';  // at most one byte
  const bool synonymLine = code == 'A' || code == 'D';
  if (db.lookup.found && synonymLine) {
    const bool add = code == 'A';
    // The line's fields can be read 31 bytes past their ends when the log goes on 32 past it.
    const bool padded =
        !log.empty() && size_t(log.data() + log.size() - (line.data() + line.size())) >= 32;
    if (say && add)
      writeOutLine(console, "Adding ", fields.target, " to ", fields.headword, "\r\n", padded);
    else if (say)
      writeOutLine(console, "Deleting ", fields.target, " from ", fields.headword, "\r\n",
                   padded);
    result = add ? addSynonym(db, fields.headword, fields.target)
                 : removeSynonym(db, fields.target);
    report.reason = result.outcome == Outcome::kApplied ? (add ? kSynonymAdded : kSynonymDeleted)
                                                        : (add ? kAlreadySynonym : kNotSynonym);
  } else if (!db.lookup.found && code == '*') {
    if (say) {
      writeOut(console, "Adding ");
      writeOutShown(console, fields.headword);
      writeOut(console, " to database.\r\n");
    }
    result = newHeadword(db, fields.headword, &hit);
    report.reason = result.outcome == Outcome::kApplied ? kHeadwordAdded : kHeadwordThere;
  } else if (synonymLine) {
    report.reason = kNoHeadword;
  } else if (code == '*') {
    report.reason = kHeadwordThere;
  } else {
    report.action = fields.action;
  }
  tallyLine(state, result, log.empty() ? std::string_view() : line);
  report.outcome = result.outcome;
  if (result.outcome == Outcome::kRefused) report.reason = result.reason;
  if (state.options.dryRun || state.reportFile.fd >= 0 || state.reportFile.toStandardOutput)
    reportLine(state, report, line);
  return report;
}

LineReport replayLine(RunState& state, std::string_view line) {
  return replayParsed(state, line, parseModLine(line), {});
}

void replayLog(RunState& state) {
  std::string_view line;
  ModLine fields;
  readWordsIn(state.thesaurus.db, state.log.bytes);  // until the replay ends (the log stays)
  while (!atEnd(state.log)) {
    readParsedModLine(state.log, line, fields);
    replayParsed(state, line, fields, state.log.bytes);
  }
  readWordsIn(state.thesaurus.db, {});
}

// A refused line's message in the error buffer, its number (in 32 readable bytes) and its text
// (in the log) copied in chunks of 32: false when the buffer lacks room or the text does not lie
// in the log with room past it.
static bool bufferRefusal(Console& console, std::string_view number, std::string_view reason,
                          std::string_view text, std::string_view log) {
  static constexpr std::string_view a = "mendex: line ", b = " not applied (", c = "): ";
  const size_t n = a.size() + b.size() + c.size() + number.size() + reason.size() + text.size();
  if (!readableInChunks(text, log) || console.errUsed + n + 1 + 64 > console.err.size())
    return false;
  char* at = console.err.data() + console.errUsed;
  std::memcpy(at, a.data(), a.size());
  at = copyInChunks(at + a.size(), number.data(), number.size());
  std::memcpy(at, b.data(), b.size());
  at += b.size();
  std::memcpy(at, reason.data(), reason.size());
  at += reason.size();
  std::memcpy(at, c.data(), c.size());
  at = copyInChunks(at + c.size(), text.data(), text.size());
  *at++ = '\n';
  console.errUsed = size_t(at - console.err.data());
  return true;
}

// Each refused line, through the error buffer.
static void reportRefusals(RunState& state) {
  if (state.refusals.empty()) return;
  Console& console = state.console;
  std::string shown;
  for (const Refusal& r : state.refusals) {
    char digits[32] = {};  // 32, so that they can be copied in one chunk
    const std::string_view line(
        digits, size_t(std::to_chars(digits, digits + 24, r.line).ptr - digits));
    if (console.errIsTerminal) shown = caretNotation(r.text);
    const std::string_view text = console.errIsTerminal ? std::string_view(shown) : r.text;
    const std::string_view reason = r.reason;
    if (!console.errIsTerminal && bufferRefusal(console, line, reason, text, state.log.bytes))
      continue;
    const std::initializer_list<std::string_view> pieces = {
        "mendex: line ", line, " not applied (", reason, "): ", text, "\n"};
    if (bufferPieces(console.err, console.errUsed, pieces)) continue;
    for (std::string_view piece : pieces) writeErr(console, piece);
  }
  flushErr(console);
}

static void notice(Console& console, const std::string& text) {
  if (!text.empty()) writeErrLine(console, "mendex: " + text);
}

static constexpr char kUsage[] =
    "usage: mendex [-n | -y] [--report FILE] [-C DIR]\n"
    "Replays the thesaurus customisations logged in QUILLERY.MOD into the Quillery database\n"
    "(QUILLERY.DAT, QUILLERY.NDX, QUILLERY.SRT) in the current directory, after asking Y/N.\n"
    "\n"
    "  -n, --dry-run     replay in memory only: write nothing, print the per-line report\n"
    "  -y, --yes         answer Y without asking\n"
    "      --report FILE write the per-line report to FILE as well\n"
    "  -C DIR            use the database and the log in DIR\n"
    "  -h, --help        show this help and exit\n"
    "  -V, --version     show the version and exit\n"
    "\n"
    "Exit status: 0 when every line was applied or had no effect (or N was answered), 1 when\n"
    "some line was not applied, 2 on trouble. See mendex(1).\n";

static int usageError(Console& console, const std::string& message) {
  writeErrLine(console, "mendex: " + message);
  writeErrLine(console, "Try 'mendex --help' for more information.");
  return 2;
}

bool parseArguments(int argc, char** argv, RunState& state, int& code) {
  enum { kReport = 1000 };
  static const option kLong[] = {{"dry-run", no_argument, nullptr, 'n'},
                                 {"yes", no_argument, nullptr, 'y'},
                                 {"report", required_argument, nullptr, kReport},
                                 {"help", no_argument, nullptr, 'h'},
                                 {"version", no_argument, nullptr, 'V'},
                                 {nullptr, 0, nullptr, 0}};
  Console& console = state.console;
  opterr = 0;
  optind = 1;
  for (;;) {
    const int previous = optind;
    const int c = getopt_long(argc, argv, ":nyhVC:", kLong, nullptr);
    if (c == -1) break;
    switch (c) {
      case 'n':
        state.options.dryRun = true;
        break;
      case 'y':
        state.options.yes = true;
        break;
      case kReport:
        state.options.report = optarg;
        break;
      case 'C':
        state.dir = optarg;
        break;
      case 'h':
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
  if (state.options.dryRun && state.options.yes) {
    code = usageError(console, "-n (--dry-run) and -y (--yes) exclude each other: a dry run asks "
                               "nothing");
    return false;
  }
  return true;
}

// Opens the report file, when there is one (see run/report_file.h).
static Status openReport(RunState& state) {
  if (state.options.report.empty()) return Status::Ok();
  return openReport(state.reportFile, state.options.report, state.thesaurus.db, state.dir);
}

// The end of a run that got past the prompt: refused lines, the summary, and what was lost.
static int finishRun(RunState& state, bool changed) {
  Console& console = state.console;
  flushOut(console);  // what went to standard output (a dry run's report) comes first
  reportRefusals(state);
  const RunTally& t = state.tally;
  writeErrLine(console, "mendex: " + std::to_string(t.lines) +
                            (t.lines == 1 ? " log line: " : " log lines: ") +
                            std::to_string(t.applied) + " applied, " +
                            std::to_string(t.noEffect) + " without effect, " +
                            std::to_string(t.refused) + " not applied" +
                            (changed ? "; quillery-db undo takes this run back" : ""));
  const std::string outcome = changed ? "; the database was updated" : "; nothing was changed";
  int code = t.refused > 0 ? 1 : 0;
  if (!closeReport(state.reportFile)) {
    notice(console, "cannot write " + quoted(state.reportFile.name) + ": " +
                        std::strerror(state.reportFile.error) + outcome);
    code = 2;
  }
  if (outputLost(console)) {
    notice(console, "cannot write standard output: " + outputLossReason(console) + outcome);
    code = 2;
  }
  return code;
}

// A replay in memory only: the database read under a shared lock, nothing written.
static int dryRun(RunState& state) {
  Console& console = state.console;
  StartOutcome start = startDatabase(state.thesaurus.db, state.dir, *state.files, Use::kInspect);
  for (const std::string& warning : state.thesaurus.db.warnings)
    notice(console, "warning: " + warning);
  if (start.result != StartResult::kOk) {
    notice(console, describeStartFailure(start, Use::kInspect) +
                        missingDatabaseHint(start.status, state.dir, "mendex"));
    return 2;
  }
  if (Status s = openModLog(state.log, state.dir); !s.ok) {
    notice(console, describe(s, "open"));
    return 2;
  }
  if (Status s = openReport(state); !s.ok) {
    notice(console, describe(s, "open"));
    return 2;
  }
  startReport(state.reportFile);
  replayLog(state);
  closeDatabase(state.thesaurus.db);
  return finishRun(state, false);
}

int runMaintenance(RunState& state) {
  if (state.options.dryRun) return dryRun(state);
  Console& console = state.console;
  Database& db = state.thesaurus.db;
  // The files are checked and an interrupted earlier run is dealt with before the banner, but
  // the database is locked and read only once the user has answered.
  StartOutcome start = startDatabase(db, state.dir, *state.files, Use::kPrepare);
  std::string notices = describeRecovery(start.recovery);
  notice(console, notices);
  if (start.result != StartResult::kOk) {
    notice(console, describeStartFailure(start, Use::kPrepare) +
                        missingDatabaseHint(start.status, state.dir, "mendex"));
    return 2;
  }
  // The log is read once the database is locked: an edit of quillery-db that appends its line
  // within its commit may be going on until then.
  Status s = checkModLog(state.dir);
  if (s.ok) s = openReport(state);
  if (!s.ok) {
    notice(console, describe(s, "open"));
    return 2;
  }

  // The screen is cleared for a run that asks on a terminal; -y is for scripts.
  const bool clears = !state.options.yes && console.outIsTerminal;
  if (!state.options.yes) {
    if (clears) clearScreen(console);
    int answer;
    {
      // Keys typed while the prompt is being shown are neither echoed nor line-edited either.
      PromptTerminal terminal(console);
      writeOut(console, kBanner);
      writeOut(console, kPrompt);
      flushOut(console);
      // Whoever answers must see the question, wherever standard output goes.
      if (console.inIsTerminal && !console.outIsTerminal)
        writeToTerminal(std::string(kBanner) + std::string(kPrompt));
      answer = confirm(console);
    }
    if (answer < 0) {
      abandonReport(state.reportFile);
      writeErrLine(console, "mendex: no answer (end of input); nothing was changed");
      return 2;
    }
    if (answer == 0) {
      abandonReport(state.reportFile);
      if (console.inIsTerminal) {
        if (console.outIsTerminal) {
          writeOut(console, "\r\n");
          flushOut(console);
        } else {
          writeToTerminal("\r\n");
        }
        writeErrLine(console, "mendex: answered N; nothing was changed");
      }
      return 0;
    }
    writeOut(console, "\r\n\r\n");
  }

  start = startDatabase(db, state.dir, *state.files, Use::kWrite);
  const std::string later = describeRecovery(start.recovery);
  notice(console, later);
  if (!later.empty()) notices += (notices.empty() ? "" : "\n") + later;
  if (start.result != StartResult::kOk) {
    flushOut(console);
    abandonReport(state.reportFile);
    notice(console, describeStartFailure(start, Use::kWrite) +
                        missingDatabaseHint(start.status, state.dir, "mendex"));
    return 2;
  }
  // The database may have been replaced while the prompt waited: the report is checked again.
  if (state.reportFile.fd >= 0)
    if (Status s = guardOpened(db, state.dir, state.reportFile.fd,
                               "--report " + quoted(state.reportFile.name));
        !s.ok) {
      flushOut(console);
      closeDatabase(db);
      abandonReport(state.reportFile);
      notice(console, describe(s, "open") + "; nothing was changed");
      return 2;
    }

  if (Status read = openModLog(state.log, state.dir); !read.ok) {
    flushOut(console);
    closeDatabase(db);
    abandonReport(state.reportFile);
    notice(console, describe(read, "open") + "; nothing was changed");
    return 2;
  }
  startReport(state.reportFile);
  replayLog(state);

  bool changed = false;
  for (const FileImage* image : {&db.entries, &db.index, &db.sort})
    changed = changed || isChanged(*image);
  CommitOutcome commit = commitChanges(db, *state.files);
  closeDatabase(db);
  // The final clear wipes the terminal; what was said on it before that is said again.
  if (clears && clearScreen(console) && console.errIsTerminal && !notices.empty()) {
    for (size_t at = 0; at < notices.size();) {
      size_t end = notices.find('\n', at);
      if (end == std::string::npos) end = notices.size();
      notice(console, notices.substr(at, end - at));
      at = end + 1;
    }
  }
  if (commit.result != CommitResult::kDone) {
    closeReport(state.reportFile);
    notice(console, describeCommitFailure(commit, "mendex"));
    return 2;
  }
  return finishRun(state, changed);
}

int finishProgram(RunState& state, int code) {
  Console& console = state.console;
  flushOut(console);
  if (outputLost(console) && code != 2) {
    // finishRun says it for a run that replayed: this one changed nothing.
    notice(console, "cannot write standard output: " + outputLossReason(console) +
                        "; nothing was changed");
    code = 2;
  }
  flushErr(console);
  return errorsLost(console) ? 2 : code;
}

}  // namespace mendex
