// diff --as-log, proved as a user would check the log: replayed by mendex's code onto the base
// started afresh, the result read back as the files a commit leaves would be read, and compared
// with the database here as diff compares; and each database checked as quillery-db check
// checks it. Only then does the log say it all.
#include "quillery_db/diff_proof.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>

#include "quillery_db/check.h"
#include "quillery_db/diff.h"
#include "quillery_db/diff_log.h"
#include "quillery_db/tool.h"
#include "run/replay_log.h"
#include "run/run_driver.h"

namespace mendex {

namespace {

// A file of no name holding bytes, open at fd, to be read as a start-up reads the database's
// files (label naming it when none can be made).
Status fileHolding(const ByteBuffer& bytes, const std::string& label, int& fd) {
  fd = memfd_create("quillery-db diff", MFD_CLOEXEC);
  if (fd < 0) {  // a kernel without memory files: a temporary file
    FILE* file = std::tmpfile();
    if (file == nullptr) return Status::Error(label, errno);
    fd = dup(fileno(file));
    const Status s = fd < 0 ? Status::Error(label, errno) : Status::Ok();
    std::fclose(file);
    if (!s.ok()) return s;
  }
  for (size_t at = 0; at < bytes.size();) {
    const ssize_t n = write(fd, bytes.data() + at, bytes.size() - at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const Status s = Status::Error(label, n < 0 ? errno : EIO);
      close(fd);
      fd = -1;
      return s;
    }
    at += size_t(n);
  }
  return Status::Ok();
}

// Reads into back what a start-up reads from the files that a commit of replayed's images
// leaves: each file its image's bytes, read by readDatabase as a reader reads them.
Status readBack(const Database& replayed, Database& back) {
  const FileImage* from[] = {&replayed.entries, &replayed.index, &replayed.sort};
  FileImage* to[] = {&back.entries, &back.index, &back.sort};
  Status s = Status::Ok();
  for (int i = 0; i < 3 && s.ok(); ++i) s = fileHolding(from[i]->bytes, to[i]->name, to[i]->fd);
  if (s.ok()) s = readDatabase(back, false, true);
  closeDatabase(back);
  return s;
}

// The headwords the log's lines name, each once, in the order of their first lines.
std::vector<std::string> headwordsOf(const std::string& log) {
  ModLog lines;
  lines.bytes = log;
  std::vector<std::string> out;
  while (!atEnd(lines)) {
    const std::string_view headword = parseModLine(readModLine(lines)).headword;
    if (std::find(out.begin(), out.end(), headword) == out.end()) out.emplace_back(headword);
  }
  return out;
}

// The faults quillery-db check found in the database in dir, said: the first few as check gives
// them, then how many, and what of the log they leave unproved: ofBase, the replay there of its
// lines on headwords, else what those lines were made from.
void sayFaults(Tool& tool, const std::vector<std::string>& faults, const std::string& dir,
               bool ofBase, const std::vector<std::string>& headwords) {
  static constexpr size_t kNamed = 3;
  const std::string prefix = "quillery-db: diff: " + quoted(dir);
  for (size_t i = 0; i < faults.size() && i < kNamed; ++i)
    writeErrLine(tool.console, prefix + ": fault: " + faults[i]);
  if (faults.empty()) return;
  std::string named;
  for (size_t i = 0; i < headwords.size() && i < 2 * kNamed; ++i)
    named += (i == 0 ? "" : ", ") + quotedWord(tool.codePage, headwords[i]);
  if (headwords.size() > 2 * kNamed)
    named += " and " + counted(int64_t(headwords.size() - 2 * kNamed), "more", "more");
  const std::string what = headwords.empty() ? "the log"
                           : ofBase          ? "a replay there of the log's lines on " + named
                                    : "what the log's lines on " + named + " were made from";
  writeErrLine(tool.console, prefix + " has " + counted(int64_t(faults.size()), "fault", "faults") +
                                 " (see quillery-db check), so " + what + " cannot be vouched for");
}

}  // namespace

bool proveLog(Tool& tool, const std::string& dir, const std::string& log, Proof& out, int& code) {
  auto run = std::make_unique<RunState>();
  run->console.out.fd = -1;
  DbState& start = run->thesaurus;
  if (!startAt(tool, start, dir, false, code)) return false;
  // mendex refuses a file longer than the format can address: the base then stays as it is.
  bool replays = true;
  for (const FileImage* image : {&start.db.entries, &start.db.index, &start.db.sort})
    replays = replays && image->unread == 0;
  if (replays) {
    run->log.bytes = log;
    expectLookups(start.db, 2 * lineEstimate(run->log, kMaxHeadwords));
    while (!atEnd(run->log)) {
      const std::string_view line = readModLine(run->log);
      const LineReport report = replayLine(*run, line);
      if (report.outcome == Outcome::kRefused)
        out.notApplied.push_back("refuses " + quotedWord(tool.codePage, line) + ": " +
                                 report.reason);
      if (report.outcome == Outcome::kNoEffect)
        out.notApplied.push_back("leaves " + quotedWord(tool.codePage, line) + " without effect");
    }
  }
  closeDatabase(start.db);
  auto back = std::make_unique<DbState>();
  if (replays)
    if (Status s = readBack(start.db, back->db); !s.ok())
      return code =
                 fail(tool, "diff: cannot read the replay of the log back: " + describe(s, "read")),
             false;
  bool inOrder;
  int32_t slot;
  out.read = readContent(replays ? *back : start, out.replayed, out.twice, inOrder, slot);
  return true;
}

int writeRebuiltLog(Tool& tool, const DbContent& here, const std::string& baseDir) {
  // The base read for its content, and started afresh for the replay, as mendex starts it: on a
  // damaged base a replay's reads depend on what the reads before them left. The first
  // start-up's shared lock is held to the end, so that no writer changes the base meanwhile.
  auto read = std::make_unique<DbState>(), replay = std::make_unique<DbState>();
  DbContent base;
  int code = kExitOk;
  Proof proof;
  RebuiltLog rebuilt;
  bool ok = loadContent(tool, *read, baseDir, base, true, code) &&
            startAt(tool, *replay, baseDir, false, code);
  if (ok) {
    rebuilt = rebuildLog(here, base, *replay, tool.codePage);
    closeDatabase(replay->db);
    replay.reset();
    ok = proveLog(tool, baseDir, rebuilt.log, proof, code);
  }
  if (ok) {
    if (proof.read) nameLeft(rebuilt, here, base, proof.replayed, tool.codePage);
    const std::vector<std::string> headwords = headwordsOf(rebuilt.log);
    // check's faults quote words as check does: through the code page when one is given.
    auto faultsOf = [&](const Database& db) {
      return (tool.codePage.given() ? checkDatabase(db, tool.codePage) : checkDatabase(db)).faults;
    };
    const std::vector<std::string> faultsHere = faultsOf(tool.state.db),
                                   faultsThere = faultsOf(read->db);
    writeOut(tool.console, rebuilt.log);
    const bool proved = faultsHere.empty() && faultsThere.empty() && proof.read &&
                        proof.notApplied.empty() && rebuilt.left.empty();
    code = finishOutput(tool, proved ? kExitOk : kExitNo);
    if (code != kExitTrouble) {
      sayFaults(tool, faultsHere, tool.dir, false, headwords);
      sayFaults(tool, faultsThere, baseDir, true, headwords);
      const std::string replayed = "quillery-db: diff: a replay of the log onto " + quoted(baseDir);
      for (const std::string& line : proof.notApplied)
        writeErrLine(tool.console, replayed + " " + line);
      if (!proof.read)
        writeErrLine(tool.console, replayed + " leaves the headword " +
                                       quotedWord(tool.codePage, proof.twice) +
                                       " in the sort file twice; see quillery-db check");
      for (const auto& [difference, why] : rebuilt.left)
        writeErrLine(tool.console, "quillery-db: diff: cannot log " +
                                       describeDifference(difference, tool.codePage) + ": " + why);
      if (!rebuilt.left.empty())
        writeErrLine(tool.console,
                     "quillery-db: diff: " +
                         counted(int64_t(rebuilt.left.size()), "difference", "differences") +
                         " left that no log line makes (listed above)");
    }
  }
  closeDatabase(read->db);
  return code;
}

}  // namespace mendex
