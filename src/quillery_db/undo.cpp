// undo: the database put back exactly as it was before the last command that wrote it, from the
// record that command's commit left (storage/undo_record.h), as one commit of its own, whose
// record is then the undo of the undo: a second undo redoes. --show says what undo would change,
// the difference as diff gives it (the database now against the database undo would give, both
// in memory), writing nothing.
#include "quillery_db/undo.h"

#include <time.h>

#include <cerrno>
#include <memory>

#include "quillery_db/diff.h"
#include "storage/commit.h"
#include "storage/journal_format.h"
#include "storage/saved_journal.h"
#include "storage/startup.h"
#include "storage/undo_record.h"

namespace mendex {

const Option kUndoShow{
    .name = "show",
    .help =
        "say what the last command was, when it ran, and what undo would change, one line\n"
        "a difference as diff writes them ('+' what undo brings back, '-' what it takes\n"
        "away), writing nothing: a reader, as dump is"};

namespace {

// The record's time as a message gives it: the local date and time, and the zone's offset.
std::string whenOf(const journal::SavedAfter& after) {
  const time_t t = time_t(after.head.seconds);
  struct tm local;
  char text[64];
  if (localtime_r(&t, &local) == nullptr ||
      strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S %z", &local) == 0)
    return std::to_string(after.head.seconds) + " s after 1970";
  return text;
}

// The record's command, escaped as dump escapes (it may come from anywhere): the command line as
// it was typed, its words quoted where they are not plain.
std::string commandOf(const UndoRecord& r) {
  std::string s;
  appendEscaped(s, r.after.command);
  return s;
}

// The record's command and when it ran, as a message names them: "COMMAND (of WHEN)".
std::string commandAndWhen(const UndoRecord& r) {
  return commandOf(r) + " (of " + whenOf(r.after) + ")";
}

// What a refusal says last, after the changes found: exit 1.
int refuse(Tool& tool, const std::string& message) {
  flushOut(tool.console);
  writeErrLine(tool.console, "quillery-db: undo: " + message);
  return kExitNo;
}

// The changes since the record's command, each a line, and the refusal.
int refuseChanged(Tool& tool, const UndoRecord& r, const std::vector<std::string>& changes) {
  flushOut(tool.console);
  for (const std::string& c : changes) writeErrLine(tool.console, "quillery-db: undo: " + c);
  return refuse(tool, "the files are no longer as the last command left them: " +
                          commandAndWhen(r) + "; nothing was changed");
}

// The log's line that the command appended apart from its commit, which undo leaves.
std::string logApartNotice(const UndoRecord& r) {
  if ((r.after.head.flags & journal::AfterHead::kLogApart) == 0) return {};
  return std::string("the line the command appended to ") + kLogFileName +
         ", which lies apart from the database files, stays there";
}

// What undo does to the log, as --show says it: the line shown through codePage.
std::string logChangeOf(const Undoing& u, CodePage& codePage) {
  if (!u.changesLog) return {};
  const std::string line = quotedWord(codePage, u.log.bytes);
  if (u.log.cut)
    return "undo would cut " + line + " off the end of " + kLogFileName +
           (u.log.create ? ", and remove it: the command made it" : "");
  return "undo would append " + line + " to " + kLogFileName + " again" +
         (u.log.create ? ", making it" : "");
}

// The database's content as readContent gives it; invalid, with the message, when it cannot.
Status contentOf(DbState& state, CodePage& codePage, DbContent& out) {
  std::string twice;
  bool inOrder;
  int32_t slot;
  if (readContent(state, out, twice, inOrder, slot)) return Status::Ok();
  return Status::Invalid("the headword " + quotedWord(codePage, twice) +
                         " is in the sort file twice; see quillery-db check");
}

// --show: the command, when it ran, and the difference undo would make, writing nothing.
int showUndo(Tool& tool, const UndoRecord& r) {
  writeOut(tool.console, "last command: " + commandOf(r) + "\nran: " + whenOf(r.after) + "\n");
  Database& db = tool.state.db;
  if (const std::vector<std::string> changes = changesSince(db, r); !changes.empty())
    return refuseChanged(tool, r, changes);
  auto undone = std::make_unique<DbState>();
  for (auto [from, to] :
       {std::pair{&db.entries, &undone->db.entries}, std::pair{&db.index, &undone->db.index},
        std::pair{&db.sort, &undone->db.sort}}) {
    *to = *from;
    to->fd = -1;  // a copy in memory, of no file
  }
  Undoing u;
  if (Status s = undoImages(undone->db, r, u); !s.ok()) return fail(tool, "undo: " + s.reason);
  DbContent now, then;
  Status s = contentOf(tool.state, tool.codePage, now);
  if (s.ok()) s = contentOf(*undone, tool.codePage, then);
  if (!s.ok()) return fail(tool, "undo: " + s.reason);
  if (u.remove[0] && u.remove[1] && u.remove[2])
    writeOut(tool.console, "undo would remove the database files, which the command made\n");
  const std::vector<Difference> differences = compareContent(then, now, true);
  std::string text =
      differences.empty()
          ? "undo would change no headword nor synonym, only the bytes that hold them\n"
          : "undo would change ('+' brought back, '-' taken away):\n";
  for (const Difference& d : differences) appendDifference(text, d, tool.codePage);
  if (std::string l = logChangeOf(u, tool.codePage); !l.empty()) text += l + "\n";
  if (std::string a = logApartNotice(r); !a.empty()) text += a + "\n";
  writeOut(tool.console, text);
  return finishOutput(tool, kExitOk);
}

}  // namespace

int undoCommand(Tool& tool, const Command& command, const CommandLine& line) {
  if (!line.operands.empty()) return usageError(tool, command.name, "undo takes no arguments");
  // --show only reads: beside other readers, and where the database cannot be written.
  const bool show = line.has(kUndoShow);
  Database& db = tool.state.db;
  int code;
  if (!openCodePage(tool, command, line, code)) return code;
  if (!started(tool, db, startUndo(db, tool.dir, *tool.files, show),
               show ? Use::kRead : Use::kCreate, code))
    return code;
  UndoRecord r;
  const Status found = readUndoRecord(db, r);
  if (found.kind == Status::Kind::kFailed && found.error == ENOENT)
    return refuse(tool, std::string("there is nothing to undo: no ") + kUndoFileName + " in " +
                            quoted(db.dir) + " (each command that writes the database leaves it)");
  if (!found.ok()) return fail(tool, "undo: " + describe(found, "read") + "; nothing was changed");
  if (show) return showUndo(tool, r);
  if (Status s = checkUndoPlace(db); !s.ok()) return fail(tool, "undo: " + describe(s, "open"));
  if (const std::vector<std::string> changes = changesSince(db, r); !changes.empty())
    return refuseChanged(tool, r, changes);
  Undoing u;
  if (Status s = undoImages(db, r, u); !s.ok())
    return fail(tool, "undo: " + s.reason + "; nothing was changed");
  if (Status s = openLogToChange(db, *tool.files, u); !s.ok())
    return fail(tool, "undo: " + describe(s, "open") + "; nothing was changed");
  const CommitOutcome c = commitChanges(db, *tool.files, {undoCommandName(r.after.command)},
                                        u.changesLog ? &u.log : nullptr, u.remove);
  if (u.log.fd >= 0) tool.files->closeFile(u.log.fd);
  if (c.result != CommitResult::kDone) return fail(tool, describeCommitFailure(c, "quillery-db"));
  if (tool.committed && !u.remove[0]) tool.committed(tool);  // not when it removed the files
  writeOut(tool.console,
           "took back " + commandAndWhen(r) + "; quillery-db undo again puts it back\n");
  if (std::string a = logApartNotice(r); !a.empty())
    writeErrLine(tool.console, "quillery-db: undo: warning: " + a);
  return finishOutput(tool, kExitOk);
}

constexpr char kUndoAbout[] =
    "Puts the database back exactly as it was before the last command that wrote it (mendex,\n"
    "add, remove, new, compact, create, import-mythes, or undo itself), byte for byte, and takes\n"
    "the line a logged edit appended back out of QUILLERY.MOD, as one all-or-nothing commit\n"
    "under the database's lock. Undo of a create into an empty directory removes the database.\n"
    "Refused, nothing changed, when the files (or the log's end) are no longer exactly as that\n"
    "command left them. Undo is a command that writes too: undo again redoes what it took back.\n"
    "Exit 0 when done, 1 when there is nothing to undo or the files changed since, 2 on trouble.\n";

const Command kUndoCommand{
    .name = "undo",
    .usage = {{kUndoShow, kCharsetOption}},
    .about = kUndoAbout,
    .options = {&kUndoShow},
    .column = 10,
    .dirHelp = "the database in DIR",
    .summaries = {"put the database back as it was before the last command\n"
                  "that wrote it (undo again redoes)"},
    .run = undoCommand,
};

}  // namespace mendex
