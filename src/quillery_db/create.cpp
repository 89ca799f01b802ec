// create: a new database from a dump-format text.
#include "quillery_db/create.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>

#include "quillery_db/check.h"
#include "quillery_db/dump_input.h"
#include "quillery_db/tool.h"
#include "storage/journal_format.h"
#include "storage/start_outcome.h"

namespace mendex {

namespace {

int refuseExisting(Tool& tool, const std::string& name) {
  return fail(tool, shown(name) + " exists; nothing was written (--force overwrites)");
}

}  // namespace

int refuseExistingDatabase(Tool& tool) {
  // With a journal there, the files may be an interrupted create's, which its rollback removes:
  // the check after the start-up's recovery decides.
  if (!resolveName(tool.dir, kJournalFileName).empty()) return -1;
  for (const char* name : {kEntryFileName, kIndexFileName, kSortFileName})
    if (std::string path = resolveName(tool.dir, name); !path.empty())
      return refuseExisting(tool, std::filesystem::path(path).filename());
  return -1;
}

int writeNewDatabase(Tool& tool, const BuiltDatabase& built, bool force, const CommandName& by) {
  // Under the lock, with an interrupted earlier run dealt with, the new files replace the old
  // (or are created) as one commit.
  int code;
  if (!start(tool, Use::kCreate, code)) return code;
  Database& db = tool.state.db;
  if (!force)
    for (const FileImage* image : {&db.entries, &db.index, &db.sort})
      if (!image->absent)
        return refuseExisting(tool, std::filesystem::path(image->path).filename());
  const std::string* contents[] = {&built.dat, &built.ndx, &built.srt};
  FileImage* images[] = {&db.entries, &db.index, &db.sort};
  for (int i = 0; i < 3; ++i)
    replaceImage(*images[i], ByteBuffer(contents[i]->begin(), contents[i]->end()));
  CommitOutcome c = commitChanges(db, *tool.files, by);
  if (c.result != CommitResult::kDone) return fail(tool, describeCommitFailure(c, "quillery-db"));
  return -1;
}

namespace {

constexpr Option kForce{.name = "force", .help = "replace the database files that are there"};

int createCommand(Tool& tool, const Command& command, const CommandLine& line) {
  if (line.operands.size() != 1)
    return usageError(tool, command.name, "create takes one FILE, or - for standard input");
  const std::string& source = line.operands[0];
  const bool force = line.has(kForce);
  if (int code; !openCodePage(tool, command, line, code)) return code;
  if (!force)
    if (int code = refuseExistingDatabase(tool); code >= 0) return code;

  int fd = 0;
  if (source != "-") {
    Status s =
        openRegular(tool.systemFiles, AT_FDCWD, source, "'" + shown(source) + "'", O_RDONLY, fd);
    if (!s.ok()) return fail(tool, describe(s, "open"));
  }
  BuiltDatabase built;
  std::string error;
  const bool read = buildFromDumpFile(fd, built, error, &tool.codePage);
  if (fd != 0) close(fd);
  if (!read) return fail(tool, shown(source) + ": " + error);
  for (const std::string& w : built.warnings)
    writeErrLine(tool.console, "quillery-db: warning: " + shown(source) + ": " + w);
  if (const int code = writeNewDatabase(tool, built, force, {commandLineOf(command.name, line)});
      code >= 0)
    return code;
  const int64_t headwords = int64_t(built.ndx.size() / kIndexRecordSize);
  // The files by the names they have: a database found under names in another case keeps them.
  const Database& db = tool.state.db;
  const bool usual = db.entries.entry == kEntryFileName && db.index.entry == kIndexFileName &&
                     db.sort.entry == kSortFileName;
  const std::string made =
      usual ? "QUILLERY.DAT, .NDX, .SRT"
            : shown(db.entries.entry) + ", " + shown(db.index.entry) + ", " + shown(db.sort.entry);
  writeOut(tool.console, "made " + made + ": " + counted(headwords, "headword", "headwords") +
                             ", " + std::to_string(kMaxHeadwords - headwords) + " free\n");
  return finishOutput(tool, kExitOk);
}

}  // namespace

constexpr char kCreateAbout[] =
    "Writes a new database into the current directory from a dump-format text (FILE, or - for\n"
    "standard input). The line headwords get record numbers 1, 2, ... in line order; a synonym\n"
    "that is no line headword becomes a headword without synonyms. Refuses to overwrite\n"
    "existing database files unless --force, and refuses duplicates, more than the format\n"
    "holds (16383 headwords, 255-byte entries, 40 synonyms) and raw control bytes other than\n"
    "TAB and LF (dump writes them escaped; a CR LF text is named as such), writing nothing.\n"
    "An empty line is kept as the empty headword, and a leading UTF-8 byte order mark as bytes\n"
    "of the first headword, each with a warning. With --charset the text is in the locale's\n"
    "character set, as dump --charset writes it (a \\xNN escape standing for the database's\n"
    "byte), and a word the code page cannot hold is refused with its line. Says what it made:\n"
    "the number of headwords, and of those still free of the 16383 a database holds.\n";

const Command kCreateCommand{
    .name = "create",
    .usage = {{"FILE|-", kForce, kCharsetOption}},
    .about = kCreateAbout,
    .options = {&kForce},
    .column = 11,
    .dirHelp = "write the database in DIR",
    .summaries = {"write a new database from a dump-format text"},
    .run = createCommand,
};

}  // namespace mendex
