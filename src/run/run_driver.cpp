#include "run/run_driver.h"

#include <charconv>
#include <string>
#include <string_view>

#include "base/escape.h"
#include "cli/output_guard.h"
#include "run/replay_log.h"
#include "storage/commit.h"
#include "storage/recovery.h"
#include "storage/start_outcome.h"
#include "storage/startup.h"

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

// Tells the headword index how many lookups the replay will make, two a line (the headword's and
// the target's): the log's lines counted up to 16,383 tell it enough, since it pays from one
// lookup per two headwords on.
static void planLookups(RunState& state) {
  expectLookups(state.thesaurus.db, 2 * lineEstimate(state.log, kMaxHeadwords));
}

// Each refused line, through the error buffer.
static void reportRefusals(RunState& state) {
  if (state.refusals.empty()) return;
  Console& console = state.console;
  std::string shown;
  for (const Refusal& r : state.refusals) {
    char digits[24];
    const std::string_view number(digits,
                                  size_t(std::to_chars(digits, digits + 24, r.line).ptr - digits));
    const bool converted = state.charset.codePage.given();
    shown.clear();
    if (converted)
      appendLogText(state.charset, shown, r.text);
    else if (console.errIsTerminal)
      shown = caretNotation(r.text);
    const std::string_view text =
        converted || console.errIsTerminal ? std::string_view(shown) : r.text;
    const std::string_view between = r.hint.empty() ? "" : "; ";
    const std::initializer_list<std::string_view> pieces = {
        "mendex: line ", number, " not applied (", r.reason, between, r.hint, "): ", text, "\n"};
    if (bufferPieces(console.err, pieces)) continue;
    for (std::string_view piece : pieces) writeErr(console, piece);
  }
  flushErr(console);
}

static void notice(Console& console, const std::string& text) {
  if (!text.empty()) writeErrLine(console, "mendex: " + text);
}

bool parseArguments(int argc, char** argv, RunState& state, int& code) {
  if (!parseArguments(argc, argv, state.options, state.dir, state.console, code)) return false;
  if (Status s = openLogCharset(state.charset, state.options); !s.ok()) {
    notice(state.console, s.reason);
    code = 2;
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
  // Lines that are not log lines are counted apart, only when there are some.
  const std::string notLogLines =
      t.notLogLines == 0 ? std::string()
                         : std::to_string(t.notLogLines) +
                               (t.notLogLines == 1 ? " not a log line, " : " not log lines, ");
  writeErrLine(console, "mendex: " + std::to_string(t.lines) +
                            (t.lines == 1 ? " log line: " : " log lines: ") +
                            std::to_string(t.applied) + " applied, " + std::to_string(t.noEffect) +
                            " without effect, " + notLogLines + std::to_string(t.refused) +
                            " not applied" +
                            (changed ? "; quillery-db undo takes this run back" : ""));
  for (const NotALogLine& n : state.notLogLines)
    notice(console, "line " + std::to_string(n.line) + " is not a log line: " + n.why);
  if (const int64_t more = t.notLogLines - int64_t(state.notLogLines.size()); more > 0)
    notice(console, "and " + std::to_string(more) +
                        (more == 1 ? " more line that is not a log line"
                                   : " more lines that are not log lines") +
                        " (mendex -n lists them all)");
  const std::string outcome = changed ? "; the database was updated" : "; nothing was changed";
  int code = t.refused > 0 || (state.options.strict && t.notLogLines > 0) ? 1 : 0;
  if (!closeReport(state.reportFile)) {
    notice(console, describe(state.reportFile.error, "write") + outcome);
    code = 2;
  }
  if (outputLost(console)) {
    notice(console, "cannot write standard output: " + outputLossReason(console) + outcome);
    code = 2;
  }
  return code;
}

// What a real run said before its replay, to be said again when the screen is cleared at the
// end: the recoveries and the log-fit warning.
struct SaidBefore {
  bool clears = false;  // the screen is cleared at the start and at the end
  std::string notices;  // one line each, without "mendex: "
};

static void keep(SaidBefore& said, const std::string& text) {
  if (!text.empty()) said.notices += (said.notices.empty() ? "" : "\n") + text;
}

// The dry run up to its replay: the database read under a shared lock, the log read, the report
// opened. False, with the reason said, when the run ends here.
static bool openForDryRun(RunState& state) {
  Console& console = state.console;
  StartOutcome start = startDatabase(state.thesaurus.db, state.dir, *state.files, Use::kInspect);
  for (const std::string& warning : state.thesaurus.db.warnings)
    notice(console, "warning: " + warning);
  if (start.result != StartResult::kOk) {
    notice(console, describeStartFailure(start, Use::kInspect) +
                        missingDatabaseHint(start.status, state.dir, "mendex"));
    return false;
  }
  Status s = openModLog(state.log, state.dir);
  if (s.ok()) s = openReport(state);
  if (!s.ok()) notice(console, describe(s, "open"));
  return s.ok();
}

// Asks Y/N (unless -y); false, with code, when the answer ends the run.
static bool confirmed(RunState& state, SaidBefore& said, int& code) {
  Console& console = state.console;
  if (state.options.yes) return true;
  if (said.clears) clearScreen(console);
  const std::string fit = logFitWarningBeforePrompt(state.charset, state.dir, *state.files);
  notice(console, fit);
  keep(said, fit);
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
    code = 2;
    return false;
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
    code = 0;
    return false;
  }
  writeOut(console, "\r\n\r\n");
  return true;
}

// A real run that ends before its commit, with the database open for writing: what was written so
// far goes out, the report file is left as it was, and why is said (a failure to verb its file).
static bool endUnchanged(RunState& state, const Status& why, const std::string& verb) {
  flushOut(state.console);
  closeDatabase(state.thesaurus.db);
  abandonReport(state.reportFile);
  notice(state.console, describe(why, verb) + "; nothing was changed");
  return false;
}

// The real run up to its replay. The files are checked and an interrupted earlier run is dealt
// with before the banner, but the database is locked and read only once the user has answered;
// then the log is read. False, with code, when the run ends here.
static bool openForRun(RunState& state, SaidBefore& said, int& code) {
  Console& console = state.console;
  Database& db = state.thesaurus.db;
  code = 2;
  StartOutcome start = startDatabase(db, state.dir, *state.files, Use::kPrepare);
  said.notices = describeRecovery(start.recovery);
  notice(console, said.notices);
  if (start.result != StartResult::kOk) {
    notice(console, describeStartFailure(start, Use::kPrepare) +
                        missingDatabaseHint(start.status, state.dir, "mendex"));
    return false;
  }
  // The log is read once the database is locked: an edit of quillery-db that appends its line
  // within its commit may be going on until then.
  Status s = checkModLog(state.dir);
  if (s.ok()) s = openReport(state);
  if (!s.ok()) {
    notice(console, describe(s, "open"));
    return false;
  }
  // The screen is cleared for a run that asks on a terminal; -y is for scripts.
  said.clears = !state.options.yes && console.outIsTerminal;
  if (!confirmed(state, said, code)) return false;

  start = startDatabase(db, state.dir, *state.files, Use::kWrite);
  const std::string later = describeRecovery(start.recovery);
  notice(console, later);
  keep(said, later);
  if (start.result != StartResult::kOk) {
    flushOut(console);
    abandonReport(state.reportFile);
    notice(console, describeStartFailure(start, Use::kWrite) +
                        missingDatabaseHint(start.status, state.dir, "mendex"));
    return false;
  }
  // The database may have been replaced while the prompt waited: the report is checked again.
  if (state.reportFile.fd >= 0)
    if (Status s = guardOpened(db, state.dir, state.reportFile.fd,
                               "--report " + quoted(state.reportFile.name));
        !s.ok())
      return endUnchanged(state, s, "open");
  if (Status read = openModLog(state.log, state.dir); !read.ok())
    return endUnchanged(state, read, "open");
  return true;
}

// The real run's replay written back: the report's room first, so that on a nearly full disk the
// run is refused rather than its report lost once the database is updated; then the commit.
// False, with the reason said, when it did not go through.
static bool commitRun(RunState& state, const SaidBefore& said, bool& changed) {
  Console& console = state.console;
  Database& db = state.thesaurus.db;
  for (const FileImage* image : {&db.entries, &db.index, &db.sort})
    changed = changed || isChanged(*image);
  if (Status s = reserveReport(state.reportFile); !s.ok()) return endUnchanged(state, s, "write");
  CommitOutcome commit = commitChanges(db, *state.files, {"mendex"});
  closeDatabase(db);
  // The final clear wipes the terminal; what was said on it before that is said again.
  if (said.clears && clearScreen(console) && console.errIsTerminal && !said.notices.empty()) {
    for (size_t at = 0; at < said.notices.size();) {
      size_t end = said.notices.find('\n', at);
      if (end == std::string::npos) end = said.notices.size();
      notice(console, said.notices.substr(at, end - at));
      at = end + 1;
    }
  }
  if (commit.result != CommitResult::kDone) {
    closeReport(state.reportFile);
    notice(console, describeCommitFailure(commit, "mendex"));
    return false;
  }
  return true;
}

int runMaintenance(RunState& state) {
  const bool dry = state.options.dryRun;
  SaidBefore said;
  int code = 2;
  if (dry ? !openForDryRun(state) : !openForRun(state, said, code)) return code;
  // One replay for both runs: a dry run's changes stay in memory, a real run's are committed.
  Database& db = state.thesaurus.db;
  startReport(state.reportFile);
  convertLog(state.charset, state.log);
  // The log is weighed against the database as read, before the replay changes it (a run that
  // asked Y/N said it before the question).
  const std::string fit = dry || state.options.yes ? logFitWarning(state.charset, db, state.log)
                                                   : std::string();
  planLookups(state);
  replayLog(state);
  bool changed = false;
  if (dry)
    closeDatabase(db);
  else if (!commitRun(state, said, changed))
    return 2;
  code = finishRun(state, changed);
  notice(state.console, fit);
  return code;
}

int finishProgram(RunState& state, int code) {
  Console& console = state.console;
  flushOut(console);
  if (outputLost(console) && code != 2) {
    // finishRun says it for a run that replayed: this one changed nothing.
    notice(console,
           "cannot write standard output: " + outputLossReason(console) + "; nothing was changed");
    code = 2;
  }
  flushErr(console);
  return errorsLost(console) ? 2 : code;
}

}  // namespace mendex
