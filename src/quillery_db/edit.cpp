// add, remove, new: one change, made exactly as mendex makes it when it replays the one log line
// 'HEADWORD (A) SYNONYM', 'HEADWORD (D) SYNONYM' or 'WORD (*)': the same replay code under the
// same lock, written back by the same journaled commit. With --log the line is then appended to
// QUILLERY.MOD, so that the change is made again when the database is reinstalled and replayed.
//
// Appending to the log: the line, then CR LF, written after the log's last byte and flushed (and
// the directory flushed when the log was created). A log whose last line has no line end gets
// CR LF before the line, which leaves that last line as a replay reads it. A log whose bytes
// after its last line end hold a Ctrl-Z is refused before anything is changed: a replay takes
// a Ctrl-Z as the end of the log only while no CR or LF follows, so the appended line would
// change what is read before it.
#include "quillery_db/edit.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "cli/output_guard.h"
#include "quillery_db/word_hints.h"
#include "run/line_report.h"
#include "run/log_charset.h"
#include "run/mod_log.h"
#include "storage/commit.h"
#include "storage/start_outcome.h"
#include "update/replay_line.h"

namespace mendex {

namespace {

// Why word cannot stand in a log line unchanged, or empty.
std::string unfit(CodePage& codePage, const std::string& role, std::string_view word) {
  const std::string quoted = role + " " + codePage.quoted(word);
  if (word.find('\r') != std::string_view::npos || word.find('\n') != std::string_view::npos)
    return quoted + " holds a line end (CR or LF), which would split the log line";
  for (std::string_view split : {" (", " ["})
    if (word.find(split) != std::string_view::npos)
      return quoted + " holds '" + std::string(split) + "', where a log line's fields are split";
  return {};
}

// Why word is likely a mistake (empty, or beginning or ending with a space), or empty.
std::string odd(CodePage& codePage, const std::string& role, std::string_view word) {
  const std::string quoted = role + " " + codePage.quoted(word);
  if (word.empty()) return role + " is empty";
  if (word.front() == ' ') return quoted + " begins with a space";
  if (word.back() == ' ') return quoted + " ends with a space";
  return {};
}

// The log as the append finds it: opened once, and written through that descriptor alone.
struct LogPlan {
  FileLayer* files = nullptr;
  OutputPlace place;    // the log's directory, held, and its name there
  int fd = -1;          // the log, open for reading and writing; -1: it is made
  bool linked = false;  // QUILLERY.MOD is a symbolic link, resolved once to place
  std::string lineEnd;  // what goes before the line: CR LF when the last line has no end
  ~LogPlan() {
    if (fd >= 0) files->closeFile(fd);
    if (files != nullptr) closePlace(*files, place);
  }
};

// What follows the log's last line end: whether there is anything, and whether it holds a
// Ctrl-Z. Read backwards from the end a piece at a time, so that only the last line is read.
Status readLogTail(int fd, int64_t size, bool& unended, bool& ctrlZ) {
  static constexpr int64_t kPiece = 1 << 16;
  char piece[kPiece];
  unended = ctrlZ = false;
  for (int64_t end = size; end > 0;) {
    const int64_t begin = end > kPiece ? end - kPiece : 0;
    const ssize_t got = pread(fd, piece, size_t(end - begin), begin);
    if (got < 0 && errno == EINTR) continue;
    if (got != end - begin) return Status::Error(kLogFileName, got < 0 ? errno : EIO);
    for (int64_t i = end - begin; i-- > 0;) {
      if (piece[i] == '\r' || piece[i] == '\n') return Status::Ok();
      unended = true;
      ctrlZ = ctrlZ || piece[i] == '\x1A';
    }
    end = begin;
  }
  return Status::Ok();
}

// Looks at the log before anything is changed, and opens it (its directory first, held):
// invalid, with the message, when it cannot take a line: a log that is one of the database's
// files, or has other names, or ends in a Ctrl-Z.
Status planLog(Tool& tool, const Database& db, LogPlan& plan) {
  FileLayer& files = *tool.files;
  plan.files = &files;
  std::string found;
  if (Status f = findName(tool.dir, kLogFileName, found);
      !f.ok() && (f.refused() || f.error != ENOENT))
    return Status::Invalid(describe(f, "open"));
  const std::string path = found.empty() ? tool.dir + "/" + kLogFileName : found;
  struct stat st;
  plan.linked = !found.empty() && lstat(found.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
  if (Status s = placeOutput(files, path, kLogFileName, plan.place); !s.ok())
    return Status::Invalid(describe(s, "open"));
  if (Status s =
          guardOutput(db, tool.dir, plan.place.dirFd, plan.place.name, kLogFileName, Output::kLog);
      !s.ok())
    return Status::Invalid(describe(s, "write"));
  if (found.empty()) return Status::Ok();
  Status s = openRegular(files, plan.place.dirFd, plan.place.name, kLogFileName,
                         O_RDWR | O_NOFOLLOW, plan.fd);
  if (s.ok()) s = guardOpened(db, tool.dir, plan.fd, kLogFileName, Output::kLog);
  if (!s.ok()) return Status::Invalid(describe(s, s.refused() ? "write" : "open"));
  bool unended = false, ctrlZ = false;
  s = fstat(plan.fd, &st) != 0 ? Status::Error(kLogFileName, errno)
                               : readLogTail(plan.fd, int64_t(st.st_size), unended, ctrlZ);
  if (!s.ok()) return Status::Invalid(describe(s, "read"));
  if (st.st_nlink > 1)
    return Status::Invalid(std::string(kLogFileName) + " has " + std::to_string(st.st_nlink) +
                           " names (hard links): a rollback here would cut the log under its "
                           "other name too; give it a file of its own (cp QUILLERY.MOD x && mv x "
                           "QUILLERY.MOD)");
  if (ctrlZ)
    return Status::Invalid(std::string(kLogFileName) +
                           " ends with a Ctrl-Z after its last line end; a line appended after it "
                           "would change what a replay reads before it");
  if (unended) plan.lineEnd = "\r\n";
  return Status::Ok();
}

// Appends bytes to the log (the one opened, or made now in its held directory) and flushes it;
// the failure, or an empty status.
Status appendToLog(Tool& tool, LogPlan& plan, const std::string& bytes) {
  FileLayer& files = *tool.files;
  const bool create = plan.fd < 0;
  if (create) {
    plan.fd = files.openFile(plan.place.dirFd, plan.place.name,
                             O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY, 0644);
    if (plan.fd < 0) return Status::Error(kLogFileName, errno);
  }
  struct stat st;
  Status s = fstat(plan.fd, &st) != 0 ? Status::Error(kLogFileName, errno) : Status::Ok();
  if (s.ok())
    s = writeAll(files, plan.fd, kLogFileName, bytes.data(), bytes.size(), int64_t(st.st_size));
  if (s.ok() && files.flush(plan.fd) != 0) s = Status::Error(kLogFileName, errno);
  if (s.ok() && create) s = flushDirectory(files, plan.place.dirFd, kLogFileName);
  return s;
}

// A word typed in UTF-8 going into a database whose words are not UTF-8, with no code page
// named: most likely the database's code page is another, and the word would go in as bytes that
// no reader of it shows as typed. The refusal (its message), or with force the warning; empty
// when no word is such.
std::string unknownCodePage(Tool& tool, const Database& db, const std::vector<std::string>& typed,
                            bool force) {
  for (const std::string& word : typed) {
    if (!typedInUtf8ForOtherCodePage(tool.codePage, db, word)) continue;
    const std::string said =
        tool.codePage.quotedTyped(word) + " is UTF-8, but the database's words are not: ";
    if (!force)
      return said +
             "name the database's code page with --charset or QUILLERY_CHARSET; nothing was "
             "changed (--force makes it all the same)";
    writeErrLine(tool.console, "quillery-db: warning: " + said + kNameTheCodePage);
    return {};
  }
  return {};
}

// What an edit's line did, in words.
struct Said {
  std::string text;      // "added 'zippy' to 'brisk'", "'brisk' already lists 'lively'", ...
  bool refused = false;  // the line was not applied: the text goes to standard error
};

// What the edit's line did, as the replay reports it; the state is still as the replay left it,
// for the hints of words that differ only in case.
Said sayOutcome(Tool& tool, const std::string& name, const LineReport& report,
                const std::string& headword, const std::string& target) {
  CodePage& page = tool.codePage;
  const std::string h = page.quoted(headword), t = page.quoted(target);
  const bool isNew = name == "new", isAdd = name == "add";
  if (report.outcome == Outcome::kApplied)
    return {isNew   ? "added the headword " + h
            : isAdd ? "added " + t + " to " + h
                    : "removed " + t + " from " + h};
  if (report.outcome == Outcome::kRefused)
    return {(isNew   ? h + " cannot be added as a headword"
             : isAdd ? t + " cannot be added to " + h
                     : t + " cannot be removed from " + h) +
                ": " + report.reason,
            true};
  if (report.notALogLine) return {"the line is no log line: " + report.note};
  switch (report.update) {
    case LineUpdate::kAddSynonym:
      return {h + " already lists " + t};
    case LineUpdate::kDeleteSynonym:
      return {t + " is not a synonym of " + h + synonymsSameButCase(tool.state, page, target)};
    case LineUpdate::kAddHeadword:
    case LineUpdate::kNone:
      break;
  }
  if (isNew) return {h + " is a headword already"};
  std::string hint = headwordsSameButCase(tool.state, page, headword);
  if (hint.empty() && isAdd)
    hint = " (quillery-db new " + std::string(headword.starts_with('-') ? "-- " : "") + h +
           " adds it)";
  return {h + " is not a headword" + hint};
}

}  // namespace

namespace {

// --force of add, and of remove and new.
constexpr Option kAddForce{
    .name = "force",
    .help =
        "make all the same an empty word, one that begins or ends with a space, a\n"
        "headword listing itself, or a word typed in UTF-8 without a code page into a\n"
        "database whose words are not UTF-8"};
constexpr Option kForce{
    .name = "force",
    .help =
        "make all the same an empty word, one that begins or ends with a space, or a\n"
        "word typed in UTF-8 without a code page into a database whose words are not\n"
        "UTF-8"};

// The edit command's words, typed in the locale's set, edited with force.
int editCommand(Tool& tool, const Command& command, const CommandLine& line, const Option& force) {
  const std::string name = command.name;
  const bool isNew = name == "new";
  if (line.operands.size() != (isNew ? 1u : 2u))
    return usageError(tool, name,
                      isNew ? "new takes one WORD" : name + " takes HEADWORD and SYNONYM");
  int code = kExitOk;
  std::vector<std::string> words;
  if (!openCodePage(tool, command, line, code) ||
      !typedWords(tool, command, line.operands, words, code))
    return code;
  return editWords(tool, name, commandLineOf(name, line), words, line.has(kEditLog),
                   line.has(force));
}

int addCommand(Tool& tool, const Command& command, const CommandLine& line) {
  return editCommand(tool, command, line, kAddForce);
}

int removeOrNewCommand(Tool& tool, const Command& command, const CommandLine& line) {
  return editCommand(tool, command, line, kForce);
}

// The end of every edit's help.
constexpr char kEditEpilogue[] =
    "A word holding ' (', ' [', CR or LF, which the log line could not give back, is refused.\n"
    "Words are typed in the locale's character set, and go into the database and the log in\n"
    "its code page. A word that starts with - follows --.\n";

}  // namespace

const Option kEditLog{
    .name = "log",
    .help =
        "append the line, ended by CR LF, to QUILLERY.MOD (made when missing), in the\n"
        "same commit, when the edit changed the database"};

int editWords(Tool& tool, const std::string& name, const std::string& commandLine,
              const std::vector<std::string>& words, bool log, bool force, LineReport* made) {
  const bool isNew = name == "new";
  int code = kExitOk;
  const std::string& headword = words[0];
  const std::string target = isNew ? std::string() : words[1];
  const std::string action = name == "add" ? "A" : name == "remove" ? "D" : "*";
  const std::string logLine = isNew ? headword + " (*)" : headword + " (" + action + ") " + target;

  // The edit is the replay of exactly this line: it must give back the words as they are.
  CodePage& codePage = tool.codePage;
  std::string why = unfit(codePage, isNew ? "word" : "headword", headword);
  if (why.empty() && !isNew) why = unfit(codePage, "synonym", target);
  const ModLine fields = parseModLine(logLine);
  if (why.empty() &&
      (fields.headword != headword || fields.action != action || fields.target != target))
    why = "the log line " + codePage.quoted(logLine) + " would not give back the words as they are";
  if (!why.empty()) return fail(tool, name + ": " + why + "; nothing was changed");
  if (!force) {
    why = odd(codePage, isNew ? "word" : "headword", headword);
    if (why.empty() && !isNew) why = odd(codePage, "synonym", target);
    if (why.empty() && name == "add" && headword == target)
      why = "headword " + codePage.quoted(headword) + " would list itself";
    if (!why.empty())
      return fail(tool,
                  name + ": " + why + "; nothing was changed (--force makes it all the same)");
  }

  LogPlan plan;

  // mendex's replay of the one line.
  Database& db = tool.state.db;
  // The log is looked at under the lock, once the start-up has dealt with an interrupted commit
  // (whose rollback may have cut the log back).
  auto planned = [&] {
    if (!log) return true;
    const Status s = planLog(tool, db, plan);
    if (s.ok()) return true;
    code = fail(tool, name + ": " + s.reason + "; nothing was changed");
    return false;
  };
  auto wrongCodePage = [&] {
    why = unknownCodePage(tool, db, words, force);  // without a code page, the words as typed
    if (!why.empty()) code = fail(tool, name + ": " + why);
    return !why.empty();
  };
  if (start(tool, db, Use::kWrite, code) && planned() && !wrongCodePage()) {
    const LineReport report = checkLine(
        replayFields(tool.state, fields.headword, fields.action, fields.target), logLine, 1);
    if (made != nullptr) *made = report;
    Said said = sayOutcome(tool, name, report, headword, target);
    bool changed = false;
    for (const FileImage* image : {&db.entries, &db.index, &db.sort})
      changed = changed || isChanged(*image);
    // The line goes into the log with the database's commit, all or nothing, when the log lies
    // where the journal does; otherwise (database files that are links into another directory)
    // it is appended once the commit is through.
    const bool logged = log && report.outcome == Outcome::kApplied;
    LogAppend append{plan.place.name, plan.fd, plan.fd < 0, plan.lineEnd + logLine + "\r\n"};
    const bool together =
        logged && !plan.linked && plan.place.dirFd >= 0 && sameFile(plan.place.dirFd, db.dirFd);
    const CommitOutcome c =
        commitChanges(db, *tool.files, {commandLine, log}, together ? &append : nullptr);
    Status s = Status::Ok();
    if (c.result == CommitResult::kDone && logged && !together)
      s = appendToLog(tool, plan, append.bytes);
    const std::string unchanged = std::string("; nothing was changed") +
                                  (log ? " or added to " : "") + (log ? kLogFileName : "");
    if (c.result != CommitResult::kDone) {
      code = fail(tool, describeCommitFailure(c, "quillery-db"));
    } else if (said.refused) {
      fail(tool, name + ": " + said.text + unchanged);
      code = kExitNo;  // the answer is no
    } else {
      if (report.outcome != Outcome::kApplied)
        said.text += unchanged;
      else if (logged && s.ok())
        said.text += std::string("; logged to ") + kLogFileName;
      writeOut(tool.console, said.text + "\n");
      if (!s.ok())
        code = fail(tool, describe(s, "write") +
                              (changed ? "; the database was updated but the log was not"
                                       : "; the database needed no change, and the log was "
                                         "not written"));
    }
    if (c.result == CommitResult::kDone && tool.committed) tool.committed(tool);
  }
  closeDatabase(db);
  return finishOutput(tool, code);
}

namespace {

// An edit's declaration: what the three share, with its operands, its --force and its line in
// quillery-db's help.
Command editDeclaration(const char* name, const char* operands, const char* about,
                        const Option& force, const char* summary, int summaryColumn,
                        int (*run)(Tool&, const Command&, const CommandLine&)) {
  return {.name = name,
          .usage = {{kEditLog, force, kCharsetOption, operands}},
          .about = about,
          .options = {&kEditLog, &force},
          .column = 11,
          .dirHelp = "the database (and the log) in DIR",
          .epilogue = kEditEpilogue,
          .summaries = {summary},
          .summaryColumn = summaryColumn,
          .run = run};
}

}  // namespace

const Command kAddCommand = editDeclaration(
    "add", "HEADWORD SYNONYM",
    "Does what mendex does replaying the one log line 'HEADWORD (A) SYNONYM': adds SYNONYM to\n"
    "HEADWORD's synonyms (and SYNONYM as a headword listing HEADWORD when it is none), under\n"
    "the database's lock, as one all-or-nothing commit. Says what it did (\"added 'SYNONYM' to\n"
    "'HEADWORD'\", then \"; logged to QUILLERY.MOD\" when --log logged it), or why the line\n"
    "changed nothing. Exit 0 when applied or without effect, 1 when not applied (said on\n"
    "standard error), 2 on trouble.\n",
    kAddForce, "as mendex replaying 'HEADWORD (A) SYNONYM'", 45, addCommand);

const Command kRemoveCommand = editDeclaration(
    "remove", "HEADWORD SYNONYM",
    "Does what mendex does replaying the one log line 'HEADWORD (D) SYNONYM': removes SYNONYM\n"
    "from HEADWORD's synonyms, under the database's lock, as one all-or-nothing commit. Says\n"
    "what it did (\"removed 'SYNONYM' from 'HEADWORD'\", then \"; logged to QUILLERY.MOD\" when\n"
    "--log logged it), or why the line changed nothing. Exit 0 when applied or without effect,\n"
    "1 when not applied (said on standard error), 2 on trouble.\n",
    kForce, "as mendex replaying 'HEADWORD (D) SYNONYM'", 45, removeOrNewCommand);

const Command kNewCommand = editDeclaration(
    "new", "WORD",
    "Does what mendex does replaying the one log line 'WORD (*)': adds WORD as a headword\n"
    "without synonyms, under the database's lock, as one all-or-nothing commit. Says what it\n"
    "did (\"added the headword 'WORD'\", then \"; logged to QUILLERY.MOD\" when --log logged it),\n"
    "or why the line changed nothing. Exit 0 when applied or without effect, 1 when not\n"
    "applied (said on standard error), 2 on trouble.\n",
    kForce, "as mendex replaying 'WORD (*)'", 29, removeOrNewCommand);

}  // namespace mendex
