// Where the undo record goes: a writer refuses, before it does anything, a QUILLERY.UND its
// commit could not keep its record in; undo --show is a reader; and check's word for a headword
// that is there twice.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "db_fixture.h"
#include "quillery_db/check.h"
#include "quillery_db/db_tool.h"
#include "storage/commit.h"
#include "storage/journal_format.h"

namespace mendex {
namespace {

using testing::RunResult;
using testing::TempDir;
using Listing = std::map<std::string, std::string>;

// ale lists bee, bee nothing, and the log holds line; then 'add ale cat', which leaves its
// record and a superseded copy of ale's entry (which compact drops).
void afterAnAdd(const TempDir& dir, const std::string& log = "bee (A) ale\r\n") {
  dir.writeDatabase(testing::buildDatabase({{"ale", {"bee"}}, {"bee", {}}}), log);
  ASSERT_EQ(testing::runDbTool(dir.path, {"add", "ale", "cat"}).exitCode, 0);
}

RunResult runMendex(const TempDir& dir, const std::vector<std::string>& args) {
  testing::Child child = testing::startMendex(dir.path, MENDEX_BINARY, {}, args);
  return testing::finish(child, "");
}

TEST(UndoPlace, EachWriterRefusesARecordItCouldNotKeepBeforeWritingAndReadersGoOn) {
  const std::string und = kUndoFileName;
  struct Shape {
    const char* what;
    std::function<void(const TempDir&)> make;  // from the record of the add
    std::string is;                            // what a writer says QUILLERY.UND is
    std::string undoSays;                      // what undo says, having read it
  };
  const std::string links =
      "has 2 names (hard links); a commit would keep its undo record under "
      "this name only, the old one under the other";
  const std::vector<Shape> shapes = {
      {"a directory",
       [&](const TempDir& d) {
         ::unlink(d.file(und).c_str());
         ::mkdir(d.file(und).c_str(), 0755);
       },
       "is a directory; a commit could not keep its undo record",
       "is not a regular file, and no undo record"},
      {"a FIFO",
       [&](const TempDir& d) {
         ::unlink(d.file(und).c_str());
         ::mkfifo(d.file(und).c_str(), 0644);
       },
       "is not a regular file; a commit would put its undo record in its place",
       "is not a regular file, and no undo record"},
      {"a symbolic link to the record",
       [&](const TempDir& d) {
         ::rename(d.file(und).c_str(), d.file("RECORD").c_str());
         ::symlink("RECORD", d.file(und).c_str());
       },
       "is a symbolic link; a commit would replace the link, not keep its undo record where it "
       "leads",
       "is a symbolic link, which undo does not follow, and no undo record"},
      {"the record under a second name too",
       [&](const TempDir& d) { ::link(d.file(und).c_str(), d.file("RECORD").c_str()); }, links,
       links},
  };
  TempDir source;
  source.write("dump", "cow\n");
  struct Run {
    const char* what;
    std::function<RunResult(const TempDir&)> run;
    std::string prefix;  // a writer's: what its refusal starts with; a reader's: empty
  };
  const auto db = [](std::vector<std::string> args) {
    return [args](const TempDir& d) { return testing::runDbTool(d.path, args); };
  };
  const std::vector<Run> runs = {
      {"mendex -y", [](const TempDir& d) { return runMendex(d, {"-y"}); }, "mendex: "},
      {"add --log", db({"add", "--log", "bee", "ale"}), "quillery-db: "},
      {"compact", db({"compact"}), "quillery-db: "},
      {"create --force", db({"create", "--force", source.file("dump")}), "quillery-db: "},
      {"dump", db({"dump"}), ""},
      {"check", db({"check"}), ""},
      {"show", db({"show", "ale"}), ""},
      {"mendex --dry-run", [](const TempDir& d) { return runMendex(d, {"--dry-run"}); }, ""},
  };
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.what);
    TempDir dir;
    afterAnAdd(dir);
    shape.make(dir);
    const Listing before = testing::snapshotDirectory(dir.path);
    for (const Run& run : runs) {
      SCOPED_TRACE(run.what);
      RunResult r = run.run(dir);
      if (run.prefix.empty()) {
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.err.find(und), std::string::npos) << r.err;
      } else {
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_EQ(r.err, run.prefix + und + " " + shape.is + "; nothing was changed\n");
        EXPECT_EQ(r.out, "");
      }
      EXPECT_EQ(testing::snapshotDirectory(dir.path), before) << "no file changed, no journal left";
    }
    RunResult r = testing::runDbTool(dir.path, {"undo"});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.err,
              "quillery-db: undo: " + und + " " + shape.undoSays + "; nothing was changed\n");
    EXPECT_EQ(testing::snapshotDirectory(dir.path), before);
  }
}

// Passes every call on, noting each open's flags.
struct OpenFlags : FileLayer {
  std::vector<std::pair<std::string, int>> opens;
  int openFile(int dir, const std::string& name, int flags, mode_t mode) override {
    opens.push_back({name, flags});
    return FileLayer::openFile(dir, name, flags, mode);
  }
};

TEST(UndoShow, OpensTheFilesReadOnly) {
  TempDir source;
  source.write("dump", "ale\n");
  struct Case {
    const char* what;
    std::function<void(const TempDir&)> prepare;
    size_t opens;  // the database files there
  };
  const std::vector<Case> cases = {
      {"after an add", [](const TempDir& d) { afterAnAdd(d); }, 3},
      {"after a create's undo, no database file there",
       [&](const TempDir& d) {
         ASSERT_EQ(testing::runDbTool(d.path, {"create", source.file("dump")}).exitCode, 0);
         ASSERT_EQ(testing::runDbTool(d.path, {"undo"}).exitCode, 0);
       },
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    c.prepare(dir);
    const Listing before = testing::snapshotDirectory(dir.path);
    OpenFlags layer;
    int code;
    {
      testing::Silenced quiet;
      code = runDbTool({"-C", dir.path, "undo", "--show"}, layer);
    }
    EXPECT_EQ(code, 0);
    size_t files = 0;  // the directory, held open, aside
    for (const auto& open : layer.opens) files += (open.second & O_DIRECTORY) == 0;
    EXPECT_EQ(files, c.opens);
    for (const auto& [path, flags] : layer.opens)
      EXPECT_EQ(flags & (O_ACCMODE | O_CREAT | O_TRUNC), O_RDONLY) << path;
    EXPECT_EQ(testing::snapshotDirectory(dir.path), before);
  }
}

TEST(UndoShow, GoesOnBesideAReaderWhereUndoIsInUse) {
  TempDir dir;
  afterAnAdd(dir);
  const Listing before = testing::snapshotDirectory(dir.path);
  const int held = ::open(dir.file("QUILLERY.DAT").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(flock(held, LOCK_SH | LOCK_NB), 0);  // as a dump holds it
  RunResult show = testing::runDbTool(dir.path, {"undo", "--show"});
  EXPECT_EQ(show.exitCode, 0) << show.err;
  EXPECT_TRUE(show.out.starts_with("last command: quillery-db add ale cat\n")) << show.out;
  EXPECT_EQ(show.err, "");
  RunResult undo = testing::runDbTool(dir.path, {"undo"});
  EXPECT_EQ(undo.exitCode, 2);
  EXPECT_EQ(undo.err,
            "quillery-db: the database is in use by another program; nothing was changed\n");
  ::close(held);
  EXPECT_EQ(testing::snapshotDirectory(dir.path), before);
}

// Runs quillery-db with args on dir mounted read-only in a mount namespace of its own; exit
// code 77 when such a mount cannot be made here.
RunResult runOnReadOnlyMount(const std::string& dir, const std::vector<std::string>& args) {
  TempDir mountPoint;
  const std::string target = mountPoint.path;
  std::vector<std::string> all = {"-C", target};
  all.insert(all.end(), args.begin(), args.end());
  testing::Child child = testing::startMendex(
      "/", QUILLERY_DB_BINARY,
      [dir, target] {
        if (!testing::ownMountNamespace() ||
            mount(dir.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
            mount(nullptr, target.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
          _exit(77);
      },
      all);
  return testing::finish(child, "");
}

TEST(UndoShow, WorksOnAReadOnlyDatabaseAndSaysWhatDumpSaysOfAnInterruptedRun) {
  TempDir dir;
  afterAnAdd(dir);
  RunResult show = runOnReadOnlyMount(dir.path, {"undo", "--show"});
  if (show.exitCode == 77)
    GTEST_SKIP() << "no read-only bind mount here (needs the right to make a mount namespace)";
  EXPECT_EQ(show.exitCode, 0) << show.err;
  EXPECT_TRUE(show.out.starts_with("last command: quillery-db add ale cat\n")) << show.out;
  EXPECT_EQ(show.err, "");
  // A journal that must be rolled back cannot be, here: --show refuses as dump does.
  testing::killMidCommit(dir.path);
  ASSERT_TRUE(dir.exists(kJournalFileName));
  const Listing interrupted = testing::snapshotDirectory(dir.path);
  RunResult dump = runOnReadOnlyMount(dir.path, {"dump"});
  show = runOnReadOnlyMount(dir.path, {"undo", "--show"});
  EXPECT_EQ(show.exitCode, 2);
  EXPECT_EQ(show.out, "");
  EXPECT_EQ(show.err,
            "quillery-db: an interrupted earlier run must be rolled back first, and QUILLERY.DAT "
            "cannot be written here (Read-only file system); run quillery-db check where the "
            "database can be written\n");
  EXPECT_EQ(show.err, dump.err);
  EXPECT_EQ(testing::snapshotDirectory(dir.path), interrupted);
}

TEST(Check, TellsAHeadwordListedTwiceFromOneThatDiffersOnlyInCase) {
  struct Case {
    std::vector<std::string> headwords;  // records 1, 2, ...
    std::vector<std::string> warnings;
  };
  const std::vector<Case> cases = {
      {{"ale", "ale"}, {"record 2: headword 'ale' listed twice (also record 1)"}},
      {{"Ale", "ale"}, {"record 2: headword 'ale' differs only in case from 'Ale' (record 1)"}},
      {{"Ale", "ale", "ale"},
       {"record 2: headword 'ale' differs only in case from 'Ale' (record 1)",
        "record 3: headword 'ale' listed twice (also record 2)"}},
      {{"ale", "Ale", "ale", "ALE"},
       {"record 2: headword 'Ale' differs only in case from 'ale' (record 1)",
        "record 3: headword 'ale' listed twice (also record 1)",
        "record 4: headword 'ALE' differs only in case from 'ale' (record 1)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.headwords.size());
    std::vector<testing::Word> words;
    for (const std::string& h : c.headwords) words.push_back({h, {}});
    DbState state;
    testing::loadImages(state, testing::buildDatabase(words));
    EXPECT_EQ(checkDatabase(state.db).warnings, c.warnings);
  }
}

}  // namespace
}  // namespace mendex
