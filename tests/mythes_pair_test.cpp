// How export-mythes replaces OUT.dat and OUT.idx: whichever of its calls fails, wherever it is
// killed or the power fails, the pair is the old one, the new one, or one the engine does not
// open (a file of the two missing), never a data file with the other's index; a run that ends
// leaves no temporary file; what a stopped export left never hinders the next.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <map>
#include <utility>
#include <set>
#include <string>
#include <vector>

#include "db_fixture.h"
#include "mythes_fixture.h"
#include "power_cut_layer.h"
#include "quillery_db/db_tool.h"

namespace mendex {
namespace {

using testing::Cut;
using testing::Db;
using testing::DirFiles;
using testing::EngineMeaning;
using testing::kDbNames;
using testing::lookUp;
using testing::namesIn;
using testing::PowerCutLayer;
using testing::RunResult;
using testing::withDb;
using testing::Word;

// The database ant (bee), bee and what it exports: "UTF-8\n" is 6 bytes, ant's block
// "ant|1\n-|bee\n" 12, so bee's line lies at 18.
const std::vector<Word> kWords = {{"ant", {"bee"}}, {"bee", {}}};
const std::string kNewDat = "UTF-8\nant|1\n-|bee\nbee|0\n";
const std::string kNewIdx = "UTF-8\n2\nant|6\nbee|18\n";
const std::string kAbsent = "(absent)";

// The files beside the database when an export begins.
struct Start {
  const char* what;
  DirFiles files;
};
const std::vector<Start> kStarts = {
    {"an old pair", {{"out.dat", "old dat"}, {"out.idx", "old idx"}}},
    {"no pair yet", {}},
    // A data file without its index, and both temporaries, half written.
    {"what a stopped export left",
     {{"out.dat", "old dat"}, {"out.dat.tmp", "UTF-8\nant|1\n"}, {"out.idx.tmp", "UTF-8\n2\n"}}},
};

std::string held(const DirFiles& files, const std::string& name) {
  auto it = files.find(name);
  return it == files.end() ? kAbsent : it->second;
}

// How the pair in files stands against the one the export began with: "old", "new", "refused"
// (one of the two missing), or what it holds.
std::string pairState(const DirFiles& files, const DirFiles& start) {
  const std::string dat = held(files, "out.dat"), idx = held(files, "out.idx");
  if (dat == held(start, "out.dat") && idx == held(start, "out.idx")) return "old";
  if (dat == kNewDat && idx == kNewIdx) return "new";
  if (dat == kAbsent || idx == kAbsent) return "refused";
  return "mixed: out.dat '" + shown(dat) + "', out.idx '" + shown(idx) + "'";
}

void expectSound(const std::string& state) {
  EXPECT_TRUE(state == "old" || state == "new" || state == "refused") << state;
}

// The engine reads the new pair right, and nothing from a pair with a file missing.
void expectTheEngineReads(const std::string& dir, const std::string& state) {
  if (state != "new" && state != "refused") return;
  testing::Silenced quiet;  // the engine reports a file it cannot open on standard error
  MyThes engine((dir + "/out.idx").c_str(), (dir + "/out.dat").c_str());
  const std::vector<EngineMeaning> ant = lookUp(engine, "ant");
  if (state == "new") {
    EXPECT_EQ(ant, (std::vector<EngineMeaning>{{"- bee", {"bee"}}}));
  } else {
    EXPECT_TRUE(ant.empty());
  }
}

// The names beside the database other than the pair's (a temporary, above all).
std::vector<std::string> othersIn(const std::string& dir) {
  std::vector<std::string> others;
  for (const std::string& name : namesIn(dir))
    if (name != "out.dat" && name != "out.idx" &&
        std::find(kDbNames.begin(), kDbNames.end(), name) == kDbNames.end())
      others.push_back(name);
  return others;
}

// export-mythes run in this process through files, in the database's directory dir, writing
// "out"; its standard error in err.
int exportThrough(const std::string& dir, FileLayer& files, std::string& err) {
  testing::TempDir io;
  const int here = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const int out = dup(1), saved = dup(2);
  const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  const int caught = open(io.file("err").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  dup2(null, 1);
  dup2(caught, 2);
  EXPECT_EQ(chdir(dir.c_str()), 0);
  const int code = runDbTool({"export-mythes", "out"}, files);
  EXPECT_EQ(fchdir(here), 0);
  dup2(out, 1);
  dup2(saved, 2);
  for (int fd : {here, out, saved, null, caught}) close(fd);
  err = io.read("err");
  return code;
}

void begin(const Db& db, const Start& start) {
  for (const auto& [name, bytes] : start.files) db.dir.write(name, bytes);
}

TEST(ExportMythesPair, EachFailedCallLeavesTheOldPairTheNewOrNoIndex) {
  // The calls that change files, over an old pair: create, write and flush out.dat.tmp (0-2),
  // the same for out.idx.tmp (3-5), remove out.idx (6), flush the directory (7), rename
  // out.dat.tmp (8), flush (9), rename out.idx.tmp (10), flush (11).
  auto q = [](const std::string& name) { return "'" + name + "'"; };
  const std::string eio = ": Input/output error; ", nothing = eio + "nothing was written";
  const std::string unusable = ": the thesaurus cannot be used until an export succeeds";
  const std::string oldDataAlone =
      eio + "the old 'out.idx' is removed and 'out.dat' is not replaced yet" + unusable;
  const std::string newDataAlone =
      eio + "'out.dat' is the new one and 'out.idx' is missing" + unusable;
  const std::string dir = "the directory '.'";
  struct Case {
    int code;
    std::string dat, idx, message;
  };
  const std::vector<Case> cases = {
      {2, "old dat", "old idx", "cannot create " + q("out.dat.tmp") + nothing},
      {2, "old dat", "old idx", "cannot write " + q("out.dat.tmp") + nothing},
      {2, "old dat", "old idx", "cannot write " + q("out.dat.tmp") + nothing},
      {2, "old dat", "old idx", "cannot create " + q("out.idx.tmp") + nothing},
      {2, "old dat", "old idx", "cannot write " + q("out.idx.tmp") + nothing},
      {2, "old dat", "old idx", "cannot write " + q("out.idx.tmp") + nothing},
      {2, "old dat", "old idx", "cannot remove the old " + q("out.idx") + nothing},
      {2, "old dat", kAbsent, "cannot flush " + dir + oldDataAlone},
      {2, "old dat", kAbsent, "cannot rename " + q("out.dat.tmp") + " to " + q("out.dat") +
                                  oldDataAlone},
      {2, kNewDat, kAbsent, "cannot flush " + dir + newDataAlone},
      {2, kNewDat, kAbsent, "cannot rename " + q("out.idx.tmp") + " to " + q("out.idx") +
                                newDataAlone},
      {2, kNewDat, kNewIdx, "cannot flush " + dir + eio + q("out.dat") + " and " +
                                q("out.idx") + " are written, but a power cut now could lose " +
                                q("out.idx")},
      {0, kNewDat, kNewIdx, ""},
  };
  for (size_t k = 0; k < cases.size(); ++k) {
    SCOPED_TRACE(k);
    const Case& c = cases[k];
    Db db(kWords);
    begin(db, kStarts[0]);
    testing::FailAt layer(int64_t(k), EIO);
    std::string err;
    const int code = exportThrough(db.dir.path, layer, err);
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(err, c.message.empty() ? "" : "quillery-db: export-mythes: " + c.message + "\n");
    const DirFiles now = testing::readDirFiles(db.dir.path);
    EXPECT_EQ(held(now, "out.dat"), c.dat);
    EXPECT_EQ(held(now, "out.idx"), c.idx);
    EXPECT_EQ(othersIn(db.dir.path), std::vector<std::string>{});
    if (c.code == 0) {
      EXPECT_EQ(layer.ops, int64_t(k)) << "a call the cases leave out";
    }
  }
}

TEST(ExportMythesPair, FailedCallsNeverMixThePairAndLeaveNoTemporary) {
  // From each start, each call failing alone, and each call failing with every one after it, so
  // that the temporaries cannot be removed either: a file left is one that could not be removed,
  // and the message names it.
  for (const Start& start : kStarts)
    for (bool onward : {false, true}) {
      bool through = false;
      for (int64_t k = 0; k < 40 && !through; ++k) {  // far more calls than an export makes
        SCOPED_TRACE(std::string(start.what) + (onward ? ", failing onward" : "") +
                     ", failing call " + std::to_string(k));
        Db db(kWords);
        begin(db, start);
        testing::FailAt layer(k, EIO, onward);
        std::string err;
        const int code = exportThrough(db.dir.path, layer, err);
        const DirFiles now = testing::readDirFiles(db.dir.path);
        const std::string state = pairState(now, start.files);
        expectSound(state);
        expectTheEngineReads(db.dir.path, state);
        for (const std::string& name : othersIn(db.dir.path)) {
          EXPECT_NE(err.find("; cannot remove '" + name + "': Input/output error"),
                    std::string::npos)
              << name << " is left unnamed: " << err;
        }
        through = code == 0;
        if (through) {
          EXPECT_EQ(state, "new");
          EXPECT_EQ(err, "");
        } else {
          EXPECT_EQ(code, 2);
          EXPECT_EQ(err.rfind("quillery-db: export-mythes: ", 0), 0u) << err;
        }
      }
      EXPECT_TRUE(through) << start.what << ": no run got through";
    }
}

TEST(ExportMythesPair, AKillOrAPowerCutAnywhereLeavesASoundPairAndTheNextExportMendsIt) {
  // Each cut is tried with what was not flushed all lost, torn, and kept or lost on many coins
  // (a few unflushed changes to the directory have few outcomes, and each coin picks one).
  std::vector<std::pair<Cut, uint64_t>> plans = {{Cut::kDropUnflushed, 0}};
  for (uint64_t seed = 1; seed <= 64; ++seed) plans.push_back({Cut::kCoin, seed});
  for (uint64_t seed = 1; seed <= 4; ++seed) plans.push_back({Cut::kTearLastWrite, seed});
  for (const Start& start : kStarts) {
    int64_t calls = 0;
    {
      Db db(kWords);
      begin(db, start);
      PowerCutLayer layer(db.dir.path);
      std::string err;
      ASSERT_EQ(exportThrough(db.dir.path, layer, err), 0) << err;
      calls = layer.calls();
    }
    for (int64_t k = 0; k <= calls; ++k) {
      SCOPED_TRACE(std::string(start.what) + ", cut before call " + std::to_string(k) + " of " +
                   std::to_string(calls));
      Db db(kWords);
      begin(db, start);
      PowerCutLayer layer(db.dir.path, k);
      std::string err;
      const bool succeeded = exportThrough(db.dir.path, layer, err) == 0;
      layer.closeLeftOpen();
      for (const std::string& u : layer.unplaced()) ADD_FAILURE() << u;
      EXPECT_EQ(succeeded, k == calls) << err;

      // Killed there: every call made so far is on the disk.
      const std::string killed = pairState(testing::readDirFiles(db.dir.path), start.files);
      expectSound(killed);
      if (succeeded) {
        EXPECT_EQ(killed, "new");
      }

      // The power failed there: each state a cut can leave, with the first plan that left it.
      std::map<DirFiles, std::string> left;
      for (const auto& [cut, seed] : plans)
        left.emplace(layer.survivors(cut, seed),
                     std::string(testing::cutName(cut)) + " " + std::to_string(seed));
      for (const auto& [files, plan] : left) {
        SCOPED_TRACE(plan);
        const std::string state = pairState(files, start.files);
        expectSound(state);
        if (succeeded) {
          EXPECT_EQ(state, "new");
        }
        testing::TempDir after;
        testing::writeDirFiles(after.path, files);
        expectTheEngineReads(after.path, state);

        // The next export, over whatever is left.
        FileLayer plain;
        ASSERT_EQ(exportThrough(after.path, plain, err), 0) << err;
        EXPECT_EQ(pairState(testing::readDirFiles(after.path), start.files), "new");
        EXPECT_EQ(othersIn(after.path), std::vector<std::string>{});
        expectTheEngineReads(after.path, "new");
      }
    }
  }
}

TEST(ExportMythesPair, ATemporaryNameIsNeverFollowedAndTheOutputsNeverDirectories) {
  // What stands at a temporary name is what an export left when it was stopped: it is removed,
  // never written through. A directory where a file should go stops the export before it has
  // changed anything.
  struct Case {
    const char* what;
    std::function<void(const Db&)> make;
    std::string err;  // empty when the export succeeds
    std::vector<std::string> names;
  };
  auto linked = [](const char* name, bool hard) {
    return [=](const Db& db) {
      const std::string victim = db.dir.file("victim"), at = db.dir.file(name);
      ASSERT_EQ(hard ? link(victim.c_str(), at.c_str()) : symlink("victim", at.c_str()), 0);
    };
  };
  auto directory = [](const char* name) {
    return [=](const Db& db) {
      unlink(db.dir.file(name).c_str());
      ASSERT_EQ(mkdir(db.dir.file(name).c_str(), 0755), 0);
    };
  };
  const std::string nothing = "; nothing was written";
  const std::vector<Case> cases = {
      {"a link at out.dat.tmp", linked("out.dat.tmp", false), "", {}},
      {"a link at out.idx.tmp", linked("out.idx.tmp", false), "", {}},
      {"a hard link at out.dat.tmp", linked("out.dat.tmp", true), "", {}},
      {"a hard link at out.idx.tmp", linked("out.idx.tmp", true), "", {}},
      {"a directory at out.idx.tmp", directory("out.idx.tmp"),
       "an export that was stopped left files behind; cannot remove 'out.idx.tmp': Is a "
       "directory" + nothing,
       {"out.idx.tmp"}},
      {"a directory at out.dat", directory("out.dat"), "'out.dat' is a directory" + nothing, {}},
      {"a directory at out.idx", directory("out.idx"), "'out.idx' is a directory" + nothing, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Db db(kWords);
    db.dir.write("victim", "untouched");
    db.dir.write("out.dat", "old dat");
    db.dir.write("out.idx", "old idx");
    c.make(db);
    RunResult r = testing::runDbTool(db.dir.path, {"export-mythes", "out"});
    EXPECT_EQ(db.dir.read("victim"), "untouched");
    std::vector<std::string> names = c.names;
    names.insert(names.end(), {"out.dat", "out.idx", "victim"});
    EXPECT_EQ(namesIn(db.dir.path), withDb(names));
    if (c.err.empty()) {
      ASSERT_EQ(r.exitCode, 0) << r.err;
      EXPECT_EQ(db.dir.read("out.dat"), kNewDat);
      EXPECT_EQ(db.dir.read("out.idx"), kNewIdx);
      continue;
    }
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.err, "quillery-db: export-mythes: " + c.err + "\n");
    for (const char* name : {"out.dat", "out.idx"}) {
      struct stat st;
      ASSERT_EQ(lstat(db.dir.file(name).c_str(), &st), 0);
      if (S_ISREG(st.st_mode)) {
        EXPECT_EQ(db.dir.read(name), std::string("old ") + (name + 4));
      }
    }
  }
}

TEST(ExportMythesPair, OneExportAtATimeReplacesFilesInADirectory) {
  Db db(kWords);
  db.dir.write("out.dat", "old dat");
  db.dir.write("out.idx", "old idx");
  const int dir = open(db.dir.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(dir, 0);
  ASSERT_EQ(flock(dir, LOCK_EX), 0);  // as another export holds it while it replaces its pair
  RunResult r = testing::runDbTool(db.dir.path, {"export-mythes", "out"});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_EQ(r.err,
            "quillery-db: export-mythes: another export-mythes is writing in '.'; nothing was "
            "written\n");
  EXPECT_EQ(namesIn(db.dir.path), withDb({"out.dat", "out.idx"}));
  EXPECT_EQ(db.dir.read("out.dat"), "old dat");
  EXPECT_EQ(db.dir.read("out.idx"), "old idx");
  close(dir);
  r = testing::runDbTool(db.dir.path, {"export-mythes", "out"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(db.dir.read("out.idx"), kNewIdx);
}

}  // namespace
}  // namespace mendex
