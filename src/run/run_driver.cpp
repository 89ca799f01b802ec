#include "run/run_driver.h"

#include <algorithm>
#include <string_view>

#include "database/commit.h"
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

static void report(Console& console, std::string_view what, const Status& s) {
  writeErrLine(console, "mendex: " + std::string(what) + " " + s.file + ": " + s.reason);
}

// Waits for Y or N. Returns 1 for yes, 0 for no, -1 at end of input.
static int confirm(Console& console) {
  std::string key;
  for (;;) {
    if (!readKey(console, key)) return -1;
    if (key == "N" || key == "n") return 0;
    if (key == "Y" || key == "y") return 1;
  }
}

static void tallyLine(RunState& state, std::string_view line, const UpdateResult& result) {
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

// The hashes of a line's words, when worked out ahead.
struct WordHashes {
  uint64_t headword = 0, target = 0;
  bool known = false;
};

// Hands the lookups and comparisons of the line being replayed the hash of a word they are about
// to use; a hint never outlives its line.
static void hint(DbState& db, std::string_view word, uint64_t hash, const WordHashes& hashes) {
  db.memo.hint = hashes.known ? HashedWord{word.data(), word.size(), hash} : HashedWord{};
}

static void replayParsed(RunState& state, std::string_view line, const ModLine& fields,
                         const WordHashes& hashes) {
  Console& console = state.console;
  DbState& db = state.db;
  ++state.tally.lines;
  hint(db, fields.headword, hashes.headword, hashes);
  lookupHeadword(db, fields.headword);
  loadSynonyms(db);
  UpdateResult result;
  if (db.lookup.found && (fields.action == "A" || fields.action == "D")) {
    bool add = fields.action == "A";
    writeOut(console, add ? "Adding " : "Deleting ");
    writeOutShown(console, fields.target);
    writeOut(console, add ? " to " : " from ");
    writeOutShown(console, fields.headword);
    writeOut(console, "\r\n");
    hint(db, fields.target, hashes.target, hashes);
    result = add ? addSynonym(db, fields.headword, fields.target)
                 : removeSynonym(db, fields.target);
  } else if (!db.lookup.found && fields.action == "*") {
    writeOut(console, "Adding ");
    writeOutShown(console, fields.headword);
    writeOut(console, " to database.\r\n");
    result = newHeadword(db, fields.headword);
  }
  db.memo.hint = {};
  tallyLine(state, line, result);
}

void replayLine(RunState& state, std::string_view line) {
  replayParsed(state, line, parseModLine(line), WordHashes{});
}

namespace {

struct Pending {
  std::string_view line;
  ModLine fields;
  WordHashes hashes;
};

bool readAhead(RunState& state, Pending& p) {
  if (atEnd(state.log)) return false;
  p.line = readModLine(state.log);
  p.fields = parseModLine(p.line);
  p.hashes.headword = hashWord(p.fields.headword);
  p.hashes.target = p.fields.action == "A" || p.fields.action == "D" ? hashWord(p.fields.target) : 0;
  p.hashes.known = true;
  return true;
}

// The lookups a line will make: its headword's, and its target's for an "A" line.
void warm(const DbState& db, const Pending& p, bool deep) {
  warmLookup(db, p.hashes.headword, deep);
  if (p.fields.action == "A") warmLookup(db, p.hashes.target, deep);
}

}  // namespace

void replayLog(RunState& state) {
  // Room for about one found lookup for every 16 bytes of log.
  sizeLookupMemo(state.db.memo, std::clamp<size_t>(state.log.bytes.size() / 16, 512, 16384));
  // Lines are read ahead, so that while one line is replayed the caches are warmed for the
  // lines to come: the memo for the second line on, the entries for the next.
  Pending ahead[3];
  int have = 0;
  while (have < 3 && readAhead(state, ahead[have])) ++have;
  if (have > 1) warm(state.db, ahead[1], false);
  for (int i = 0; have > 0; i = (i + 1) % 3) {
    if (have > 2) warm(state.db, ahead[(i + 2) % 3], false);
    if (have > 1) warm(state.db, ahead[(i + 1) % 3], true);
    replayParsed(state, ahead[i].line, ahead[i].fields, ahead[i].hashes);
    if (!readAhead(state, ahead[i])) --have;
  }
}

int runMaintenance(RunState& state) {
  Console& console = state.console;
  Database& db = state.db.db;
  StartOutcome start = startDatabase(db, state.dir, *state.files);
  if (start.rolledBack) writeErrLine(console, "mendex: rolled back an interrupted earlier run");
  if (start.result != StartResult::kOk) {
    writeErrLine(console, "mendex: " + describeStartFailure(start));
    return 1;
  }
  Status s = openModLog(state.log, state.dir);
  if (!s.ok) {
    report(console, "cannot open", s);
    return 1;
  }

  clearScreen(console);
  int answer;
  {
    // Keys typed while the prompt is being shown are neither echoed nor line-edited either.
    PromptTerminal terminal(console);
    writeOut(console, kBanner);
    writeOut(console, kPrompt);
    flushOut(console);
    answer = confirm(console);
  }
  if (answer < 0) {
    writeErrLine(console, "mendex: no answer (end of input); nothing was changed");
    return 1;
  }
  if (answer == 0) return 0;
  writeOut(console, "\r\n\r\n");

  replayLog(state);

  CommitOutcome commit = commitChanges(db, state.dir, *state.files);
  closeDatabase(db);
  clearScreen(console);
  if (commit.result != CommitResult::kDone) {
    writeErrLine(console, "mendex: " + describeCommitFailure(commit));
    return 1;
  }
  for (const Refusal& r : state.refusals) {
    const std::string shown = console.errIsTerminal ? caretNotation(r.text) : std::string();
    writeErrLine(console,
                 "mendex: line " + std::to_string(r.line) + " not applied (" + r.reason + "): ",
                 console.errIsTerminal ? std::string_view(shown) : r.text);
  }
  const RunTally& t = state.tally;
  writeErrLine(console, "mendex: " + std::to_string(t.lines) + " log lines: " +
                            std::to_string(t.applied) + " applied, " +
                            std::to_string(t.noEffect) + " without effect, " +
                            std::to_string(t.refused) + " not applied");
  return t.refused > 0 ? 1 : 0;
}

}  // namespace mendex
