// compact: the entry file without superseded copies, as one commit.
#include "quillery_db/compact.h"

#include "quillery_db/check.h"
#include "storage/commit.h"
#include "storage/start_outcome.h"
#include "thesaurus/format.h"

namespace mendex {

void compactEntries(Database& db) {
  ByteBuffer entries;
  for (int32_t r = 1; r <= db.headwordCount; ++r) {
    IndexRecord x = decodeIndexRecord(db.index.bytes.data() + indexRecordOffset(r));
    const uint8_t* from = db.entries.bytes.data() + x.position - 1;
    uint32_t position = uint32_t(entries.size() + 1);
    entries.insert(entries.end(), from, from + x.entryLength);
    writeIndexRecord(db, r, position, x.headwordLength, x.entryLength);
  }
  replaceImage(db.entries, std::move(entries));
}

namespace {

int compactCommand(Tool& tool, const Command& command, const CommandLine& line) {
  if (!line.operands.empty()) return usageError(tool, command.name, "compact takes no arguments");
  int code;
  if (!openCodePage(tool, command, line, code) || !start(tool, Use::kWrite, code)) return code;
  Database& db = tool.state.db;
  if (!checkDatabase(db).faults.empty())
    return fail(tool, "compact: the database has faults; see quillery-db check");
  int64_t before = imageSize(db.entries);
  compactEntries(db);
  int64_t after = imageSize(db.entries);
  CommitOutcome c = commitChanges(db, *tool.files, {commandLineOf(command.name, line)});
  if (c.result != CommitResult::kDone) return fail(tool, describeCommitFailure(c, "quillery-db"));
  writeOut(tool.console, "entry file compacted from " + std::to_string(before) + " to " +
                             std::to_string(after) + " bytes\n");
  return finishOutput(tool, kExitOk);
}

}  // namespace

constexpr char kCompactAbout[] =
    "Rewrites the entry file without the superseded copies that every added synonym leaves\n"
    "behind, repointing the index records, as one all-or-nothing commit under the database's\n"
    "lock. Refused when check finds a fault.\n";

const Command kCompactCommand{
    .name = "compact",
    .usage = {{kCharsetOption}},
    .about = kCompactAbout,
    .options = {},
    .column = 18,
    .dirHelp = "the database in DIR",
    .summaries = {"drop the superseded entry copies from the entry file"},
    .run = compactCommand,
};

}  // namespace mendex
