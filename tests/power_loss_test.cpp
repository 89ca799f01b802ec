// Power cuts: the layer that knows what a cut leaves on the disk, and every writer cut before
// each of its file-changing calls, in every way a cut can treat what was not yet flushed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "db_fixture.h"
#include "power_cut_layer.h"
#include "quillery_db/db_tool.h"
#include "run/replay_log.h"
#include "run/run_driver.h"
#include "storage/commit.h"
#include "storage/journal_format.h"
#include "storage/start_outcome.h"
#include "storage/startup.h"
#include "undo_fixture.h"

namespace mendex {
namespace {

using testing::buildDatabase;
using testing::Cut;
using testing::DbFiles;
using testing::DirFiles;
using testing::PowerCutLayer;
using testing::TempDir;

std::string show(const DirFiles& files) {
  std::string s;
  for (const auto& [name, bytes] : files) s += name + "=\"" + bytes + "\" ";
  return s.empty() ? "(empty)" : s;
}

// ---- The layer itself ----------------------------------------------------------------------

// A directory holding A = "aaaa" and B = "bbbb", and the layer over it.
struct Scene {
  TempDir dir;
  std::unique_ptr<PowerCutLayer> layer;
  explicit Scene(int64_t cutBefore = PowerCutLayer::kNever) {
    dir.write("A", "aaaa");
    dir.write("B", "bbbb");
    layer = std::make_unique<PowerCutLayer>(dir.path, cutBefore);
  }
  int open(const std::string& name, int flags = O_RDWR) {
    return layer->openFile(AT_FDCWD, dir.file(name), flags, 0644);
  }
  void write(int fd, const std::string& bytes, int64_t offset) {
    ASSERT_EQ(layer->writeAt(fd, bytes.data(), bytes.size(), offset), ssize_t(bytes.size()));
  }
  void flushDir() {
    int fd = layer->openFile(AT_FDCWD, dir.path, O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(layer->flush(fd), 0);
    layer->closeFile(fd);
  }
};

struct LayerCase {
  const char* what;
  std::function<void(Scene&)> calls;
  DirFiles disk;     // what the program sees
  DirFiles durable;  // what a cut that drops every unflushed operation leaves
};

TEST(PowerCutLayer, KeepsWhatWasFlushedAndNothingElse) {
  const DirFiles both{{"A", "aaaa"}, {"B", "bbbb"}};
  const std::vector<LayerCase> cases = {
      {"a write is lost unless flushed",
       [](Scene& s) {
         int fd = s.open("A");
         s.write(fd, "XY", 1);
         s.layer->closeFile(fd);
       },
       {{"A", "aXYa"}, {"B", "bbbb"}},
       both},
      {"a flushed write stays",
       [](Scene& s) {
         int fd = s.open("A");
         s.write(fd, "XY", 1);
         ASSERT_EQ(s.layer->flush(fd), 0);
         s.layer->closeFile(fd);
       },
       {{"A", "aXYa"}, {"B", "bbbb"}},
       {{"A", "aXYa"}, {"B", "bbbb"}}},
      {"a write after the flush is lost, one past the end too",
       [](Scene& s) {
         int fd = s.open("A");
         s.write(fd, "XY", 1);
         ASSERT_EQ(s.layer->flush(fd), 0);
         s.write(fd, "ZZ", 5);
         s.layer->closeFile(fd);
       },
       {{"A", std::string("aXYa\0ZZ", 7)}, {"B", "bbbb"}},
       {{"A", "aXYa"}, {"B", "bbbb"}}},
      {"a flush of one file keeps nothing of another",
       [](Scene& s) {
         int a = s.open("A"), b = s.open("B");
         s.write(a, "X", 0);
         s.write(b, "Y", 0);
         ASSERT_EQ(s.layer->flush(b), 0);
       },
       {{"A", "Xaaa"}, {"B", "Ybbb"}},
       {{"A", "aaaa"}, {"B", "Ybbb"}}},
      {"a truncation is lost unless flushed",
       [](Scene& s) {
         int a = s.open("A"), b = s.open("B");
         ASSERT_EQ(s.layer->truncate(a, 1), 0);
         ASSERT_EQ(s.layer->truncate(b, 2), 0);
         ASSERT_EQ(s.layer->flush(b), 0);
       },
       {{"A", "a"}, {"B", "bb"}},
       {{"A", "aaaa"}, {"B", "bb"}}},
      {"an open that truncates is lost unless flushed",
       [](Scene& s) { s.open("A", O_WRONLY | O_TRUNC); },
       {{"A", ""}, {"B", "bbbb"}},
       both},
      {"a file flushed but not its directory is gone",
       [](Scene& s) {
         int fd = s.open("C", O_WRONLY | O_CREAT | O_EXCL);
         s.write(fd, "cc", 0);
         ASSERT_EQ(s.layer->flush(fd), 0);
       },
       {{"A", "aaaa"}, {"B", "bbbb"}, {"C", "cc"}},
       both},
      {"a directory flushed but not the new file leaves it empty",
       [](Scene& s) {
         int fd = s.open("C", O_WRONLY | O_CREAT | O_EXCL);
         s.write(fd, "cc", 0);
         s.flushDir();
       },
       {{"A", "aaaa"}, {"B", "bbbb"}, {"C", "cc"}},
       {{"A", "aaaa"}, {"B", "bbbb"}, {"C", ""}}},
      {"a file and its directory flushed stays whole",
       [](Scene& s) {
         int fd = s.open("C", O_WRONLY | O_CREAT | O_EXCL);
         s.write(fd, "cc", 0);
         ASSERT_EQ(s.layer->flush(fd), 0);
         s.flushDir();
       },
       {{"A", "aaaa"}, {"B", "bbbb"}, {"C", "cc"}},
       {{"A", "aaaa"}, {"B", "bbbb"}, {"C", "cc"}}},
      {"a rename not flushed leaves the old names",
       [](Scene& s) {
         ASSERT_EQ(s.layer->rename(AT_FDCWD, s.dir.file("A"), AT_FDCWD, s.dir.file("B"), true), 0);
       },
       {{"B", "aaaa"}},
       both},
      {"a flushed rename replaces",
       [](Scene& s) {
         ASSERT_EQ(s.layer->rename(AT_FDCWD, s.dir.file("A"), AT_FDCWD, s.dir.file("B"), true), 0);
         s.flushDir();
       },
       {{"B", "aaaa"}},
       {{"B", "aaaa"}}},
      {"a removal is lost unless the directory is flushed",
       [](Scene& s) { ASSERT_EQ(s.layer->remove(AT_FDCWD, s.dir.file("A")), 0); },
       {{"B", "bbbb"}},
       both},
      {"a flushed removal stays",
       [](Scene& s) {
         ASSERT_EQ(s.layer->remove(AT_FDCWD, s.dir.file("A")), 0);
         s.flushDir();
       },
       {{"B", "bbbb"}},
       {{"B", "bbbb"}}},
      {"a name made anew is a new inode: flushing it keeps the old name's bytes",
       [](Scene& s) {
         ASSERT_EQ(s.layer->remove(AT_FDCWD, s.dir.file("A")), 0);
         int fd = s.open("A", O_WRONLY | O_CREAT | O_EXCL);
         s.write(fd, "new", 0);
         ASSERT_EQ(s.layer->flush(fd), 0);
       },
       {{"A", "new"}, {"B", "bbbb"}},
       both},
      {"a file written, flushed, renamed over another and the directory flushed",
       [](Scene& s) {
         int fd = s.open("T", O_WRONLY | O_CREAT | O_EXCL);
         s.write(fd, "tt", 0);
         ASSERT_EQ(s.layer->flush(fd), 0);
         s.layer->closeFile(fd);
         ASSERT_EQ(s.layer->rename(AT_FDCWD, s.dir.file("T"), AT_FDCWD, s.dir.file("A"), false),
                   -1);  // EEXIST
         ASSERT_EQ(s.layer->rename(AT_FDCWD, s.dir.file("T"), AT_FDCWD, s.dir.file("A"), true), 0);
         s.flushDir();
       },
       {{"A", "tt"}, {"B", "bbbb"}},
       {{"A", "tt"}, {"B", "bbbb"}}},
      {"a write through a descriptor opened with the directory's other spelling",
       [](Scene& s) {
         int fd = s.layer->openFile(AT_FDCWD, s.dir.path + "/./A", O_RDWR);
         s.write(fd, "Q", 0);
         ASSERT_EQ(s.layer->flush(fd), 0);
       },
       {{"A", "Qaaa"}, {"B", "bbbb"}},
       {{"A", "Qaaa"}, {"B", "bbbb"}}},
  };
  for (const LayerCase& c : cases) {
    SCOPED_TRACE(c.what);
    Scene s;
    c.calls(s);
    EXPECT_EQ(show(testing::readDirFiles(s.dir.path)), show(c.disk));
    EXPECT_EQ(show(s.layer->survivors(Cut::kDropUnflushed, 0)), show(c.durable));
    EXPECT_TRUE(s.layer->unplaced().empty()) << s.layer->unplaced().front();
    s.layer->materialise(Cut::kDropUnflushed, 0);
    EXPECT_EQ(show(testing::readDirFiles(s.dir.path)), show(c.durable));
    // each surviving name given its very file again (one a rename replaced, too)
    EXPECT_TRUE(s.layer->unplaced().empty()) << s.layer->unplaced().front();
  }
}

TEST(PowerCutLayer, DiesBeforeTheChosenCall) {
  // Calls: 0 write, 1 flush, 2 write, 3 create. Opening for writing and closing are no calls.
  for (int64_t k = 0; k <= 4; ++k) {
    SCOPED_TRACE(k);
    Scene s(k);
    int fd = s.open("A");
    ASSERT_GE(fd, 0);
    EXPECT_EQ(s.layer->writeAt(fd, "X", 1, 0), k > 0 ? 1 : -1);
    EXPECT_EQ(s.layer->flush(fd), k > 1 ? 0 : -1);
    EXPECT_EQ(s.layer->writeAt(fd, "Y", 1, 1), k > 2 ? 1 : -1);
    int c = s.open("C", O_WRONLY | O_CREAT);
    EXPECT_EQ(c >= 0, k == 4);
    if (k < 4) {
      EXPECT_EQ(errno, EIO);
    }
    EXPECT_EQ(s.layer->dead(), k < 4);
    EXPECT_EQ(s.layer->calls(), k);
    EXPECT_EQ(s.open("B") >= 0, k == 4);  // a dead machine opens nothing
    EXPECT_EQ(s.dir.exists("C"), k == 4);
    EXPECT_EQ(s.dir.read("A"), k >= 3 ? "XYaa" : k >= 1 ? "Xaaa" : "aaaa");
    EXPECT_EQ(s.layer->survivors(Cut::kDropUnflushed, 0).at("A"), k >= 2 ? "Xaaa" : "aaaa");
    EXPECT_EQ(s.layer->closeFile(fd), 0);  // descriptors are still released
  }
}

TEST(PowerCutLayer, CoinKeepsEachUnflushedOperationWholeOrNotAtAllInOrder) {
  // "AAAA" at 0, then "BB" at 2, neither flushed, over "xxxx": both kept in order give AABB;
  // never "AAAA" written over "BB".
  std::set<std::string> seen;
  for (uint64_t seed = 0; seed < 32; ++seed) {
    TempDir dir;
    dir.write("F", "xxxx");
    PowerCutLayer layer(dir.path);
    int fd = layer.openFile(AT_FDCWD, dir.file("F"), O_RDWR);
    layer.writeAt(fd, "AAAA", 4, 0);
    layer.writeAt(fd, "BB", 2, 2);
    layer.closeFile(fd);
    DirFiles kept = layer.survivors(Cut::kCoin, seed);
    EXPECT_EQ(kept, layer.survivors(Cut::kCoin, seed)) << "the same seed, the same cut";
    seen.insert(kept.at("F"));
  }
  EXPECT_EQ(seen, (std::set<std::string>{"xxxx", "AAAA", "xxBB", "AABB"}));
}

TEST(PowerCutLayer, CoinDecidesNamesAndBytesApart) {
  // A created file, written and flushed, the directory not: the coin keeps or loses its name.
  std::set<std::string> seen;
  for (uint64_t seed = 0; seed < 16; ++seed) {
    TempDir dir;
    PowerCutLayer layer(dir.path);
    int fd = layer.openFile(AT_FDCWD, dir.file("N"), O_WRONLY | O_CREAT | O_EXCL, 0644);
    layer.writeAt(fd, "nn", 2, 0);
    layer.closeFile(fd);
    seen.insert(show(layer.survivors(Cut::kCoin, seed)));
  }
  EXPECT_EQ(seen, (std::set<std::string>{"(empty)", "N=\"\" ", "N=\"nn\" "}));
}

TEST(PowerCutLayer, TearKeepsTheLastWriteUpToASectorBoundary) {
  struct Case {
    int64_t offset;
    size_t size;
    std::set<size_t> lengths;  // of the file T, empty before, after the cut
  };
  for (Case c : {Case{100, 1300, {512, 1024}},  // boundaries 512 and 1024 lie inside
                 Case{512, 600, {1024}},        // its own start is no tear
                 Case{0, 512, {512}},           // crosses no boundary: kept whole
                 Case{700, 10, {710}}}) {
    SCOPED_TRACE(c.offset);
    std::set<size_t> seen;
    for (uint64_t seed = 0; seed < 16; ++seed) {
      TempDir dir;
      dir.write("T", "");
      dir.write("U", "u");
      PowerCutLayer layer(dir.path);
      int u = layer.openFile(AT_FDCWD, dir.file("U"), O_RDWR);
      layer.writeAt(u, "U", 1, 0);  // an earlier unflushed write: lost
      int t = layer.openFile(AT_FDCWD, dir.file("T"), O_RDWR);
      const std::string bytes(c.size, 'w');
      layer.writeAt(t, bytes.data(), bytes.size(), c.offset);
      DirFiles kept = layer.survivors(Cut::kTearLastWrite, seed);
      EXPECT_EQ(kept.at("U"), "u");
      const std::string& torn = kept.at("T");
      seen.insert(torn.size());
      EXPECT_EQ(torn, std::string(size_t(c.offset), '\0') +
                          std::string(torn.size() - size_t(c.offset), 'w'));
    }
    EXPECT_EQ(seen, c.lengths);
  }
}

TEST(PowerCutLayer, LeftOutFlushesAreNoCallsAndKeepNothing) {
  Scene s;
  s.layer->omitFlushesOf("A");
  s.layer->omitDirectoryFlush(0);
  int fd = s.open("A");
  s.write(fd, "X", 0);
  EXPECT_EQ(s.layer->flush(fd), 0);
  int c = s.open("C", O_WRONLY | O_CREAT | O_EXCL);
  s.write(c, "c", 0);
  EXPECT_EQ(s.layer->flush(c), 0);
  s.flushDir();  // left out
  EXPECT_EQ(show(s.layer->survivors(Cut::kDropUnflushed, 0)), show({{"A", "aaaa"}, {"B", "bbbb"}}));
  s.flushDir();
  EXPECT_EQ(show(s.layer->survivors(Cut::kDropUnflushed, 0)),
            show({{"A", "aaaa"}, {"B", "bbbb"}, {"C", "c"}}));
  EXPECT_EQ(s.layer->calls(), 5);  // A written; C created, written, flushed; the directory flushed
}

TEST(PowerCutLayer, NotesWhatItCannotPlace) {
  Scene s;
  int fd = ::open(s.dir.file("A").c_str(), O_RDWR);
  s.layer->writeAt(fd, "X", 1, 0);
  ::close(fd);
  s.dir.write("D", "d");
  s.layer->closeFile(s.open("D", O_RDWR | O_CREAT));
  ASSERT_EQ(s.layer->unplaced().size(), 2u);
  EXPECT_NE(s.layer->unplaced()[0].find("not opened by the layer"), std::string::npos);
  EXPECT_EQ(s.layer->unplaced()[1], "D appeared without the layer");
}

// ---- The writers ---------------------------------------------------------------------------

// A writer run in dir through files; true when it reported success.
using Writer = std::function<bool(const std::string& dir, FileLayer& files)>;

DirFiles filesOf(const DbFiles& db) {
  return {{"QUILLERY.DAT", db.dat}, {"QUILLERY.NDX", db.ndx}, {"QUILLERY.SRT", db.srt}};
}

// The next start-up of a program that writes, with the plain file layer.
void recoverPlainly(const std::string& dir) {
  Database db;
  FileLayer plain;
  startDatabase(db, dir, plain, Use::kWrite);
  closeDatabase(db);
}

// Each way to cut, with its seeds.
struct Plan {
  Cut cut;
  uint64_t seed;
};
constexpr Plan kPlans[] = {{Cut::kDropUnflushed, 0},
                           {Cut::kCoin, 1},
                           {Cut::kCoin, 2},
                           {Cut::kTearLastWrite, 1},
                           {Cut::kTearLastWrite, 2}};

// How the files stand against the two states a cut may leave, for a message.
std::string compare(const DirFiles& now, const DirFiles& before, const DirFiles& after) {
  std::set<std::string> names;
  for (const DirFiles* f : {&now, &before, &after})
    for (const auto& entry : *f) names.insert(entry.first);
  auto state = [](const DirFiles& f, const std::string& name) -> const std::string* {
    auto it = f.find(name);
    return it == f.end() ? nullptr : &it->second;
  };
  auto same = [](const std::string* a, const std::string* b) {
    return a == nullptr ? b == nullptr : b != nullptr && *a == *b;
  };
  std::string s;
  for (const std::string& name : names) {
    const std::string* n = state(now, name);
    s += "  " + name + ": " + (n == nullptr ? "absent" : std::to_string(n->size()) + " bytes") +
         (same(n, state(before, name)) ? ", as before" : "") +
         (same(n, state(after, name)) ? ", as after" : "") + "\n";
  }
  return s;
}

// The state with what differs from one run to another of the same cut blanked out: in the
// journal, the time of the commit, the identities of the files the commit creates or removes
// (inode, generation, birth time) and the checksum over them; the undo record by what it says.
DirFiles maskingIdentities(DirFiles files) {
  files = testing::withRecordDescribed(std::move(files));
  auto it = files.find(kJournalFileName);
  if (it == files.end() || it->second.compare(0, 8, "MDXJRNL4") != 0) return files;
  std::string& j = it->second;
  auto number = [&](size_t at, int bytes) {
    uint64_t v = 0;
    for (int i = 0; i < bytes && at + size_t(i) < j.size(); ++i)
      v |= uint64_t(uint8_t(j[at + size_t(i)])) << (8 * i);
    return v;
  };
  auto blank = [&](size_t at, size_t n) {
    for (size_t i = at; i < at + n && i < j.size(); ++i) j[i] = '?';
  };
  blank(16, 12);                             // when
  size_t at = 16 + 73 + number(16 + 69, 4);  // the AfterHead and its command
  for (int file = 0; file < 3 && at < j.size(); ++file) {
    const bool identified = j[at++] != 1;
    if (identified) blank(at, 24), at += 24;
    const uint64_t count = number(at + 12, 4);
    at += 16;
    for (uint64_t r = 0; r < count && at < j.size(); ++r) at += 12 + number(at + 8, 4);
  }
  if (j.size() >= 20 && number(8, 8) == j.size() - 20) blank(j.size() - 4, 4);
  return files;
}

struct Report {
  int64_t calls = 0;  // file-changing calls of the run without a cut
  int cases = 0, endedBefore = 0, endedAfter = 0;
  std::vector<std::string> wrong;  // cases that ended in neither state
  // States that a cut left with a journal, before recovery; one of each that maskingIdentities
  // gives alike (the same cut run again gives other identities).
  std::set<DirFiles> leftAJournal;
  // For each of them, as maskingIdentities gives it, a cut that left it: before which call, and
  // how.
  std::map<DirFiles, std::pair<int64_t, Plan>> journalCuts;
  std::vector<int64_t> afterWhenDropped;  // the cut points where dropping what was unflushed
                                          // left the after state
};

// Runs writer over start, the power failing before each of its file-changing calls in turn and
// after the last, in every plan; then materialises what survives, runs the next start-up, and
// checks that the directory holds exactly before or after (after, when the writer reported
// success), or a state between accepts when it is given and the writer did not report success.
// variant, when given, changes the layer as a build of the writer would. prepare puts the start
// state into a directory.
using Prepare = std::function<void(const std::string& dir)>;
Report cutEverywhereFrom(const Prepare& prepare, const Writer& writer, const DirFiles& before,
                         const DirFiles& after,
                         const std::function<void(PowerCutLayer&)>& variant = nullptr,
                         const std::function<bool(const DirFiles&)>& between = nullptr) {
  Report report;
  // The state after, with the undo record the writer leaves (by what it says: a record of the
  // writer's commit, matching the files it leaves) unless after says what record is there.
  DirFiles afterWithRecord = after;
  {
    TempDir dir;
    prepare(dir.path);
    PowerCutLayer layer(dir.path);
    if (variant) variant(layer);
    EXPECT_TRUE(writer(dir.path, layer)) << "without a cut";
    layer.closeLeftOpen();
    for (const std::string& u : layer.unplaced()) ADD_FAILURE() << "without a cut: " << u;
    DirFiles left = testing::withRecordDescribed(testing::readDirFiles(dir.path));
    if (left.count(kUndoFileName) != 0 && after.count(kUndoFileName) == 0) {
      afterWithRecord[kUndoFileName] = left[kUndoFileName];
      EXPECT_TRUE(left[kUndoFileName].ends_with(", matching")) << left[kUndoFileName];
    }
    EXPECT_EQ(show(left), show(afterWithRecord)) << "without a cut";
    report.calls = layer.calls();
  }
  for (int64_t k = 0; k <= report.calls; ++k)
    for (Plan plan : kPlans) {
      TempDir dir;
      prepare(dir.path);
      PowerCutLayer layer(dir.path, k);
      if (variant) variant(layer);
      const bool succeeded = writer(dir.path, layer);
      layer.closeLeftOpen();
      for (const std::string& u : layer.unplaced())
        ADD_FAILURE() << "cut before " << k << ": " << u;
      layer.materialise(plan.cut, plan.seed);
      for (const std::string& u : layer.unplaced())
        ADD_FAILURE() << "cut before " << k << ", " << testing::cutName(plan.cut) << ": " << u;
      DirFiles cut = testing::readDirFiles(dir.path);
      if (cut.count(kJournalFileName) != 0 &&
          report.journalCuts.emplace(maskingIdentities(cut), std::pair{k, plan}).second)
        report.leftAJournal.insert(cut);
      recoverPlainly(dir.path);
      const DirFiles now = testing::withRecordDescribed(testing::readDirFiles(dir.path));
      ++report.cases;
      const bool isBefore = now == before, isAfter = now == afterWithRecord;
      report.endedBefore += isBefore;
      report.endedAfter += isAfter;
      if (isAfter && !isBefore && plan.cut == Cut::kDropUnflushed)
        report.afterWhenDropped.push_back(k);
      const bool isBetween = between && !succeeded && between(now);
      if ((succeeded && !isAfter) || (!isBefore && !isAfter && !isBetween))
        report.wrong.push_back(
            "cut before call " + std::to_string(k) + " of " + std::to_string(report.calls) + ", " +
            testing::cutName(plan.cut) + ", seed " + std::to_string(plan.seed) +
            (succeeded ? ", after the writer reported success" : "") + "; after recovery:\n" +
            compare(now, before, afterWithRecord) + "  left by the cut:\n" +
            compare(testing::withRecordDescribed(cut), before, afterWithRecord));
    }
  return report;
}

Report cutEverywhere(const DirFiles& start, const Writer& writer, const DirFiles& before,
                     const DirFiles& after,
                     const std::function<void(PowerCutLayer&)>& variant = nullptr,
                     const std::function<bool(const DirFiles&)>& between = nullptr) {
  return cutEverywhereFrom([&](const std::string& dir) { testing::writeDirFiles(dir, start); },
                           writer, before, after, variant, between);
}

// Puts into dir what writer, run over start and cut before call k in the way plan says, leaves
// there: the very files a cut leaves (a copy of their bytes would be other files).
void leaveCut(const std::string& dir, const DirFiles& start, const Writer& writer, int64_t k,
              Plan plan) {
  testing::writeDirFiles(dir, start);
  PowerCutLayer layer(dir, k);
  writer(dir, layer);
  layer.closeLeftOpen();
  layer.materialise(plan.cut, plan.seed);
}

// Sound for a commit, whose last call is the directory flush that makes the journal's deletion
// durable: until it has returned, what is durable rolls back to the state before.
void expectSound(const Report& r) {
  EXPECT_GT(r.calls, 0);
  EXPECT_GT(r.endedBefore, 0);
  EXPECT_EQ(r.afterWhenDropped, std::vector<int64_t>{r.calls});
  EXPECT_TRUE(r.wrong.empty()) << r.wrong.size() << " of " << r.cases
                               << " cases ended wrong; the first:\n"
                               << r.wrong.front();
}

// Sends standard output and error elsewhere while it lives: the tool reports on them.
struct Quiet {
  int out = dup(1), err = dup(2);
  Quiet() {
    int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    dup2(null, 1);
    dup2(null, 2);
    ::close(null);
  }
  ~Quiet() {
    dup2(out, 1);
    dup2(err, 2);
    ::close(out);
    ::close(err);
  }
  Quiet(const Quiet&) = delete;
  Quiet& operator=(const Quiet&) = delete;
};

Writer dbTool(std::vector<std::string> args) {
  return [args](const std::string& dir, FileLayer& files) {
    std::vector<std::string> all = {"-C", dir};
    all.insert(all.end(), args.begin(), args.end());
    Quiet quiet;
    return runDbTool(all, files) == 0;
  };
}

// mendex's commit: a database of 120 headwords, and a log that rewrites an entry in place
// (deletions), appends entries (two new headwords, and the copy of a grown entry), repoints
// index records and inserts sort slots at the front and the back.
std::vector<testing::Word> commitWords() {
  std::vector<testing::Word> words;
  for (int i = 0; i < 120; ++i) words.push_back({testing::numbered("m", 1000 + i), {}});
  words[0].synonyms = {"m1001", "m1002", "m1003"};
  words[100].synonyms = {"m1101"};
  return words;
}
const std::string kLog =
    "m1000 (D) m1002\r\naaa (*)\r\nm1100 (A) m1001\r\nm1100 (A) zzz\r\nm1000 (D) m1001\r\n";

bool replayAndCommit(const std::string& dir, FileLayer& files) {
  RunState state;
  state.dir = dir;
  state.files = &files;
  state.console.out.fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  Database& db = state.thesaurus.db;
  bool ok = false;
  if (startDatabase(db, dir, files, Use::kWrite).result == StartResult::kOk) {
    state.log.bytes = kLog;
    replayLog(state);
    ok = state.tally.applied == 5 &&
         commitChanges(db, files, {"mendex"}).result == CommitResult::kDone;
  }
  closeDatabase(db);
  ::close(state.console.out.fd);
  return ok;
}

// What the commit must leave: the files as the replay left the images.
DirFiles replayedImages(const DirFiles& before) {
  TempDir dir;
  testing::writeDirFiles(dir.path, before);
  RunState state;
  state.dir = dir.path;
  state.console.out.fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  FileLayer plain;
  EXPECT_EQ(startDatabase(state.thesaurus.db, dir.path, plain, Use::kWrite).result,
            StartResult::kOk);
  state.log.bytes = kLog;
  replayLog(state);
  closeDatabase(state.thesaurus.db);
  ::close(state.console.out.fd);
  return filesOf(testing::imagesOf(state.thesaurus));
}

struct CommitFixture {
  DirFiles before = filesOf(buildDatabase(commitWords()));
  DirFiles after = replayedImages(before);
};

TEST(PowerLoss, MendexCommitEndsBeforeOrAfter) {
  CommitFixture f;
  for (const char* name : {"QUILLERY.DAT", "QUILLERY.NDX", "QUILLERY.SRT"})
    ASSERT_NE(f.before.at(name), f.after.at(name)) << name;
  expectSound(cutEverywhere(f.before, replayAndCommit, f.before, f.after));
}

TEST(PowerLoss, RecoveryCutItselfIsRecoveredByTheNextStartUp) {
  // Every state that a cut of the commit leaves with a journal, rolled back by a start-up that is
  // cut in turn; the start-up after that must give the state before the commit.
  CommitFixture f;
  Report commit = cutEverywhere(f.before, replayAndCommit, f.before, f.after);
  ASSERT_GT(commit.leftAJournal.size(), 3u);
  const Writer startUp = [](const std::string& dir, FileLayer& files) {
    Database db;
    bool ok = startDatabase(db, dir, files, Use::kWrite).result == StartResult::kOk;
    closeDatabase(db);
    return ok;
  };
  int cases = 0;
  for (const DirFiles& torn : commit.leftAJournal) {
    Report r = cutEverywhere(torn, startUp, f.before, f.before);
    cases += r.cases;
    EXPECT_TRUE(r.wrong.empty()) << r.wrong.front();
  }
  EXPECT_GT(cases, 0);
}

// compact: 120 headwords behind 100 bytes of superseded copies; compacted, the entries lie end to
// end in record order from the first byte, as the fixture lays them.
std::vector<testing::Word> compactWords() {
  std::vector<testing::Word> words;
  for (int i = 0; i < 120; ++i) words.push_back({testing::numbered("c", 1000 + i), {}});
  words[5].synonyms = {"c1006", "c1100"};
  words[60].synonyms = {"c1000"};
  return words;
}

// db with stale bytes in front of its entries: every index record points that much further.
DbFiles behindStaleCopies(DbFiles db, const std::string& stale) {
  db.dat = stale + db.dat;
  for (size_t at = 0; at + 5 <= db.ndx.size(); at += 5) {
    uint32_t position =
        uint8_t(db.ndx[at]) | uint8_t(db.ndx[at + 1]) << 8 | uint8_t(db.ndx[at + 2]) << 16;
    position += uint32_t(stale.size());
    for (int i = 0; i < 3; ++i) db.ndx[at + size_t(i)] = char(uint8_t(position >> (8 * i)));
  }
  return db;
}

TEST(PowerLoss, CompactEndsBeforeOrAfter) {
  const DbFiles compacted = buildDatabase(compactWords());
  std::string stale;
  while (stale.size() < 100) stale += compacted.dat.substr(0, 5);  // old copies of c1000
  const DirFiles before = filesOf(behindStaleCopies(compacted, stale));
  expectSound(cutEverywhere(before, dbTool({"compact"}), before, filesOf(compacted)));
}

// create: the dump text of words, and the database it must give.
std::string dumpOf(const std::vector<testing::Word>& words) {
  std::string text;
  for (const testing::Word& w : words) {
    text += w.headword;
    for (const std::string& s : w.synonyms) text += "\t" + s;
    text += "\n";
  }
  return text;
}

TEST(PowerLoss, CreateEndsBeforeOrAfter) {
  std::vector<testing::Word> words;
  for (int i = 0; i < 110; ++i) words.push_back({testing::numbered("n", 1000 + i), {}});
  words[3].synonyms = {"n1004", "n1100"};
  words[90].synonyms = {"n1000"};
  TempDir source;
  source.write("dump", dumpOf(words));
  const DirFiles created = filesOf(buildDatabase(words));
  const DirFiles larger = filesOf(buildDatabase(compactWords()));
  const DirFiles smaller = filesOf(buildDatabase({{"old", {"older"}}, {"older", {}}}));
  struct Case {
    const char* what;
    DirFiles before;
    std::vector<std::string> args;
  };
  for (const Case& c :
       {Case{"into an empty directory", {}, {"create", source.file("dump")}},
        Case{"over a larger database", larger, {"create", source.file("dump"), "--force"}},
        Case{"over a smaller database", smaller, {"create", source.file("dump"), "--force"}}}) {
    SCOPED_TRACE(c.what);
    expectSound(cutEverywhere(c.before, dbTool(c.args), c.before, created));
  }
}

TEST(PowerLoss, CreateRollbackCutItselfIsRecovered) {
  // The rollback of a create into an empty directory removes the files it made.
  std::vector<testing::Word> words = {{"ant", {"bee"}}, {"bee", {}}};
  TempDir source;
  source.write("dump", dumpOf(words));
  Report create =
      cutEverywhere({}, dbTool({"create", source.file("dump")}), {}, filesOf(buildDatabase(words)));
  ASSERT_FALSE(create.leftAJournal.empty());
  const Writer startUp = [](const std::string& dir, FileLayer& files) {
    Database db;
    StartResult result = startDatabase(db, dir, files, Use::kWrite).result;
    closeDatabase(db);
    return result == StartResult::kCannotOpen;  // what it does once no database is left
  };
  // Each state is made again by the same cut, for the journal names the very files it made.
  const Writer writer = dbTool({"create", source.file("dump")});
  for (const auto& [torn, how] : create.journalCuts) {
    const auto [k, plan] = how;
    Report r = cutEverywhereFrom(
        [&](const std::string& dir) {
          leaveCut(dir, {}, writer, k, plan);
          EXPECT_EQ(maskingIdentities(testing::readDirFiles(dir)), torn);
        },
        startUp, {}, {});
    EXPECT_TRUE(r.wrong.empty()) << r.wrong.front();
  }
}

// The edits: a database of 120 headwords, each edit with and without --log, the log there or
// made. What each must leave is the database as mendex's replay of the line leaves it, and with
// --log the log with the line appended.
DirFiles replayedFiles(const DirFiles& before, const std::string& line) {
  TempDir dir;
  testing::writeDirFiles(dir.path, before);
  RunState state;
  state.dir = dir.path;
  state.console.out.fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  FileLayer plain;
  EXPECT_EQ(startDatabase(state.thesaurus.db, dir.path, plain, Use::kWrite).result,
            StartResult::kOk);
  replayLine(state, line);
  closeDatabase(state.thesaurus.db);
  ::close(state.console.out.fd);
  DirFiles files = filesOf(testing::imagesOf(state.thesaurus));
  if (before.count(kLogFileName) != 0) files[kLogFileName] = before.at(kLogFileName);
  return files;
}

TEST(PowerLoss, EditsEndBeforeOrAfter) {
  // The log's line goes in with the database's commit: a cut leaves both before or both after.
  // The log there ends 3 bytes short of a 512-byte boundary, so that a torn append keeps a part
  // of the line.
  const DirFiles database = filesOf(buildDatabase(commitWords()));
  DirFiles withLog = database;
  for (int i = 0; i < 45; ++i) withLog[kLogFileName] += "m1000 (*)\r\n";
  withLog[kLogFileName] += "m1000000 (*)\r\n";
  ASSERT_EQ(withLog[kLogFileName].size(), 509u);
  struct Case {
    std::vector<std::string> args;
    std::string line;
  };
  const std::vector<Case> cases = {
      {{"add", "m1100", "m1001"}, "m1100 (A) m1001"},
      {{"add", "m1100", "zzz"}, "m1100 (A) zzz"},
      {{"remove", "m1000", "m1002"}, "m1000 (D) m1002"},
      {{"new", "aaa"}, "aaa (*)"},
  };
  for (const Case& c : cases) {
    for (int log = 0; log < 3; ++log) {  // no --log; --log, the log there; --log, the log made
      SCOPED_TRACE(c.line + (log == 0 ? "" : log == 1 ? " --log, appended" : " --log, made"));
      const DirFiles& before = log == 1 ? withLog : database;
      std::vector<std::string> args = c.args;
      if (log != 0) args.insert(args.begin() + 1, "--log");
      const DirFiles edited = replayedFiles(before, c.line);
      DirFiles after = edited;
      if (log != 0)
        after[kLogFileName] = (log == 1 ? withLog.at(kLogFileName) : "") + c.line + "\r\n";
      ASSERT_NE(show(edited), show(before));
      expectSound(cutEverywhere(before, dbTool(args), before, after));
    }
  }
}

TEST(PowerLoss, ImportMythesEndsBeforeOrAfter) {
  // A MyThes file of 110 entries in a chain, each listing the next: the database it gives has
  // the same records in file order.
  std::vector<testing::Word> words;
  std::string text = "UTF-8\n";
  for (int i = 0; i < 110; ++i) {
    const std::string next = testing::numbered("t", 1000 + (i + 1) % 110);
    words.push_back({testing::numbered("t", 1000 + i), {next}});
    text += words.back().headword + "|1\n(noun)|" + next + " (similar term)|gone (antonym)\n";
  }
  TempDir source;
  source.write("th.dat", text);
  const DirFiles imported = filesOf(buildDatabase(words));
  const DirFiles larger = filesOf(buildDatabase(compactWords()));
  struct Case {
    const char* what;
    DirFiles before;
    std::vector<std::string> args;
  };
  for (const Case& c :
       {Case{"into an empty directory", {}, {"import-mythes", source.file("th.dat")}},
        Case{"over a larger database",
             larger,
             {"import-mythes", source.file("th.dat"), "--force"}}}) {
    SCOPED_TRACE(c.what);
    expectSound(cutEverywhere(c.before, dbTool(c.args), c.before, imported));
  }
}

TEST(PowerLoss, ABuildWithoutTheJournalFlushIsCaught) {
  CommitFixture f;
  Report r = cutEverywhere(f.before, replayAndCommit, f.before, f.after,
                           [](PowerCutLayer& layer) { layer.omitFlushesOf(kJournalFileName); });
  EXPECT_FALSE(r.wrong.empty());
}

TEST(PowerLoss, ABuildWithoutTheDirectoryFlushAfterTheJournalIsCaught) {
  CommitFixture f;
  Report r = cutEverywhere(f.before, replayAndCommit, f.before, f.after,
                           [](PowerCutLayer& layer) { layer.omitDirectoryFlush(0); });
  EXPECT_FALSE(r.wrong.empty());
}

TEST(PowerLoss, ABuildWithoutTheDirectoryFlushAfterTheCreatedFilesIsCaught) {
  // A create's directory flushes: after the journal, after the files it made, after the
  // journal's deletion. Without the second, the deletion can be durable while a new name is not.
  std::vector<testing::Word> words = {{"ant", {"bee"}}, {"bee", {}}};
  TempDir source;
  source.write("dump", dumpOf(words));
  Report r =
      cutEverywhere({}, dbTool({"create", source.file("dump")}), {}, filesOf(buildDatabase(words)),
                    [](PowerCutLayer& layer) { layer.omitDirectoryFlush(1); });
  EXPECT_FALSE(r.wrong.empty());
}

// ---- Unnamed files, and what a cut keeps of a file's identity ------------------------------

TEST(PowerCutLayer, AnUnnamedFileSurvivesOnlyThroughANameMadeDurable) {
  for (int step = 0; step < 3; ++step) {  // written and flushed; then linked; then dir flushed
    SCOPED_TRACE(step);
    Scene s;
    const int at = s.layer->openFile(AT_FDCWD, s.dir.path, O_RDONLY | O_DIRECTORY);
    int fd = s.layer->openUnnamed(at, 0644);
    s.layer->closeFile(at);
    ASSERT_GE(fd, 0);
    s.write(fd, "new", 0);
    ASSERT_EQ(s.layer->flush(fd), 0);
    if (step >= 1) {
      ASSERT_EQ(s.layer->linkUnnamed(fd, AT_FDCWD, s.dir.file("B")),
                -1);  // never over a file there
      EXPECT_EQ(errno, EEXIST);
      ASSERT_EQ(s.layer->linkUnnamed(fd, AT_FDCWD, s.dir.file("N")), 0);
    }
    if (step >= 2) s.flushDir();
    struct stat made;
    ASSERT_EQ(fstat(fd, &made), 0);
    s.layer->closeFile(fd);
    EXPECT_TRUE(s.layer->unplaced().empty()) << s.layer->unplaced().front();
    DirFiles durable{{"A", "aaaa"}, {"B", "bbbb"}};
    if (step >= 2) durable["N"] = "new";
    EXPECT_EQ(show(s.layer->survivors(Cut::kDropUnflushed, 0)), show(durable));
    s.layer->materialise(Cut::kDropUnflushed, 0);
    EXPECT_EQ(show(testing::readDirFiles(s.dir.path)), show(durable));
    struct stat now;
    if (step >= 2) {
      ASSERT_EQ(::stat(s.dir.file("N").c_str(), &now), 0);
      EXPECT_EQ(now.st_ino, made.st_ino) << "the very file";
    }
  }
}

TEST(PowerCutLayer, ACutKeepsTheVeryFilesItKeeps) {
  // A removal and a rename lost to the cut, a write kept: each name has its file again, the same
  // inode with the same birth, holding the bytes that survive.
  Scene s;
  auto identity = [](const std::string& path) {
    struct statx sx;
    EXPECT_EQ(statx(AT_FDCWD, path.c_str(), 0, STATX_INO | STATX_BTIME, &sx), 0) << path;
    return std::pair{sx.stx_ino, uint64_t(sx.stx_btime.tv_sec) * 1000000000 + sx.stx_btime.tv_nsec};
  };
  const auto a = identity(s.dir.file("A")), b = identity(s.dir.file("B"));
  int fd = s.open("A");
  s.write(fd, "X", 0);
  ASSERT_EQ(s.layer->flush(fd), 0);
  s.write(fd, "Y", 1);
  s.layer->closeFile(fd);
  ASSERT_EQ(s.layer->remove(AT_FDCWD, s.dir.file("A")), 0);
  ASSERT_EQ(s.layer->rename(AT_FDCWD, s.dir.file("B"), AT_FDCWD, s.dir.file("C"), false), 0);
  s.layer->materialise(Cut::kDropUnflushed, 0);
  EXPECT_EQ(show(testing::readDirFiles(s.dir.path)), show({{"A", "Xaaa"}, {"B", "bbbb"}}));
  EXPECT_EQ(identity(s.dir.file("A")), a);
  EXPECT_EQ(identity(s.dir.file("B")), b);
  EXPECT_TRUE(s.layer->unplaced().empty()) << s.layer->unplaced().front();
}

TEST(PowerLoss, CreateWhereNoFileCanBeMadeUnnamedEndsBeforeOrAfterOrWithEmptyFiles) {
  // Without O_TMPFILE, create makes its files under their names, empty, and then writes the
  // journal that names them: a cut before the journal is durable may leave some of those empty
  // files and no journal (what commit.h says of the fallback). Every other cut ends before or
  // after, as with unnamed files.
  std::vector<testing::Word> words = {{"ant", {"bee"}}, {"bee", {}}};
  TempDir source;
  source.write("dump", dumpOf(words));
  const auto emptyFilesOnly = [](const DirFiles& files) {
    for (const auto& [name, bytes] : files)
      if (!bytes.empty() ||
          (name != "QUILLERY.DAT" && name != "QUILLERY.NDX" && name != "QUILLERY.SRT"))
        return false;
    return true;
  };
  int leftEmpty = 0;
  Report r = cutEverywhere(
      {}, dbTool({"create", source.file("dump")}), {}, filesOf(buildDatabase(words)),
      [](PowerCutLayer& layer) { layer.refuseUnnamed(); },
      [&](const DirFiles& files) { return emptyFilesOnly(files) && ++leftEmpty > 0; });
  EXPECT_GT(r.calls, 0);
  EXPECT_GT(r.endedBefore, 0);
  EXPECT_GT(leftEmpty, 0);
  EXPECT_EQ(r.afterWhenDropped, std::vector<int64_t>{r.calls});
  EXPECT_TRUE(r.wrong.empty()) << r.wrong.size() << " of " << r.cases
                               << " cases ended wrong; the first:\n"
                               << r.wrong.front();
}

}  // namespace
}  // namespace mendex

namespace mendex {
namespace {

// undo and its redo, cut everywhere: each ends as the files were or as undo leaves them, the
// record with them. From a state that commands left in a directory (prepared anew for each cut:
// the record names the very files they made) to what one more undo leaves.
TEST(PowerLoss, UndoAndRedoEndBeforeOrAfter) {
  TempDir source;
  source.write("dump", "ale\tcat\ncat\tale\n");
  const DirFiles database = filesOf(buildDatabase(commitWords()));
  DirFiles withLog = database;
  withLog[kLogFileName] = "m1000 (*)\r\n";
  struct Case {
    const char* what;
    DirFiles start;
    std::vector<std::vector<std::string>> commands;  // run before the undo that is cut
    DirFiles undone;                                 // what the cut undo leaves but for the record
  };
  const DirFiles created = filesOf(buildDatabase({{"ale", {"cat"}}, {"cat", {"ale"}}}));
  const std::vector<Case> cases = {
      {"undo of add --log, the log there", withLog, {{"add", "--log", "m1100", "zzz"}}, withLog},
      {"undo of add --log, the log made", database, {{"add", "--log", "m1000", "m1100"}}, database},
      {"redo of add --log, the log made",
       database,
       {{"add", "--log", "m1000", "m1100"}, {"undo"}},
       {}},
      {"undo of a create into an empty directory", {}, {{"create", source.file("dump")}}, {}},
      {"redo of a create into an empty directory",
       {},
       {{"create", source.file("dump")}, {"undo"}},
       created},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Prepare prepare = [&](const std::string& dir) {
      testing::writeDirFiles(dir, c.start);
      FileLayer plain;
      for (const std::vector<std::string>& command : c.commands)
        ASSERT_TRUE(dbTool(command)(dir, plain));
    };
    TempDir prepared;
    prepare(prepared.path);
    const DirFiles before = testing::withRecordDescribed(testing::readDirFiles(prepared.path));
    ASSERT_TRUE(before.at(kUndoFileName).ends_with(", matching"));
    ASSERT_TRUE(dbTool({"undo"})(prepared.path, *std::make_unique<FileLayer>()));
    DirFiles after = testing::withRecordDescribed(testing::readDirFiles(prepared.path));
    ASSERT_TRUE(after.at(kUndoFileName).ends_with(", matching")) << after.at(kUndoFileName);
    DirFiles expected = c.undone;
    if (c.what[0] == 'r')
      expected = [&] {  // a redo: as the last command but undo left it
        TempDir again;
        testing::writeDirFiles(again.path, c.start);
        FileLayer plain;
        dbTool(c.commands.front())(again.path, plain);
        DirFiles d = testing::readDirFiles(again.path);
        d.erase(kUndoFileName);
        return d;
      }();
    DirFiles left = after;
    left.erase(kUndoFileName);
    EXPECT_EQ(show(left), show(expected));
    expectSound(cutEverywhereFrom(prepare, dbTool({"undo"}), before, after));
  }
}

}  // namespace
}  // namespace mendex
