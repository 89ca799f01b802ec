// What a journal may do to the files it finds: it deletes only the files its own commit made
// (the very files, not others of the same bytes put there since), and one larger than any journal
// of ours is kept aside unread.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "database/commit.h"
#include "database/journal.h"
#include "database/journal_format.h"
#include "db_fixture.h"
#include "power_cut_layer.h"
#include "quillery_db/commands.h"

namespace mendex {
namespace {

using testing::buildDatabase;
using testing::DbFiles;
using testing::RunResult;
using testing::StopAfter;
using testing::TempDir;

const char* const kNames[] = {"QUILLERY.DAT", "QUILLERY.NDX", "QUILLERY.SRT"};

int toolThrough(FileLayer& files, const std::vector<std::string>& args) {
  testing::Silenced quiet;
  return runDbTool(args, files);
}

// Whether j is a complete journal: its size is what its length field says.
bool complete(const std::string& j) {
  if (j.size() < 20) return false;
  uint64_t length = 0;
  for (int i = 0; i < 8; ++i) length |= uint64_t(uint8_t(j[8 + size_t(i)])) << (8 * i);
  return length == j.size() - 20;
}

const std::string kSetAside =
    "quillery-db: QUILLERY.JNL was not made for these database files; kept it as "
    "QUILLERY.JNL.stale and left the database as it is\n";

// A create interrupted in dir, before call k, by the layer that interrupts it.
using Interrupt = std::function<void(const std::string& dir, const std::string& dump, int64_t k)>;

TEST(Journal, ACreatesJournalNeverDeletesFilesInstalledSinceInItsPlace) {
  // A create stopped (as by a kill) or cut (as by a power cut) at each of its calls, wherever it
  // leaves a complete journal; then the files are installed anew: the very bytes the create was
  // writing, or the three empty files of an empty database. The next start-up, a dump, keeps
  // them and sets the journal aside as not made for them.
  const std::vector<testing::Word> words = {{"ant", {"bee"}}, {"bee", {}}};
  const DbFiles created = buildDatabase(words);
  TempDir source;
  source.write("dump", "ant\tbee\nbee\n");
  int64_t total;
  {
    TempDir dir;
    StopAfter counting(INT64_MAX);
    ASSERT_EQ(toolThrough(counting, {"-C", dir.path, "create", source.file("dump")}), 0);
    total = counting.ops;
  }
  const std::string dumped = "ant\tbee\nbee\n";
  const std::vector<std::pair<const char*, Interrupt>> ways = {
      {"stopped",
       [](const std::string& dir, const std::string& dump, int64_t k) {
         StopAfter stop(k);
         toolThrough(stop, {"-C", dir, "create", dump});
       }},
      {"cut",
       [](const std::string& dir, const std::string& dump, int64_t k) {
         testing::PowerCutLayer layer(dir, k);
         toolThrough(layer, {"-C", dir, "create", dump});
         layer.closeLeftOpen();
         layer.materialise(testing::Cut::kDropUnflushed, 0);
       }},
  };
  int cases = 0, withItsFiles = 0;
  for (const auto& [how, interrupt] : ways) {
    for (int64_t k = 0; k <= total; ++k) {
      for (bool empty : {false, true}) {
        SCOPED_TRACE(std::string(how) + " before call " + std::to_string(k) +
                     (empty ? ", three empty files" : ", the same bytes"));
        TempDir dir;
        interrupt(dir.path, source.file("dump"), k);
        if (!dir.exists("QUILLERY.JNL") || !complete(dir.read("QUILLERY.JNL"))) continue;
        ++cases;
        withItsFiles += dir.exists("QUILLERY.DAT");
        const std::string journal = dir.read("QUILLERY.JNL");
        // Installed: whatever is there removed, new files written in its place.
        for (const char* name : kNames) ::unlink(dir.file(name).c_str());
        const DbFiles installed = empty ? DbFiles{} : created;
        dir.write("QUILLERY.DAT", installed.dat);
        dir.write("QUILLERY.NDX", installed.ndx);
        dir.write("QUILLERY.SRT", installed.srt);
        RunResult r = testing::runDbTool(dir.path, {"dump"});
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.out, empty ? "" : dumped);
        EXPECT_EQ(r.err, kSetAside);
        const DbFiles now = dir.readDatabase();
        EXPECT_TRUE(now.dat == installed.dat && now.ndx == installed.ndx &&
                    now.srt == installed.srt);
        EXPECT_FALSE(dir.exists("QUILLERY.JNL"));
        EXPECT_EQ(dir.read("QUILLERY.JNL.stale"), journal);
      }
    }
  }
  EXPECT_GT(cases, 20);
  EXPECT_GT(withItsFiles, 0);  // some cuts left the create's own files, then replaced
}

TEST(Journal, ACreatesJournalStillRemovesTheVeryFilesItMade) {
  // The same interrupted create, its files left as it made them: the dump rolls it back.
  TempDir source;
  source.write("dump", "ant\tbee\nbee\n");
  int64_t total;
  {
    TempDir dir;
    StopAfter counting(INT64_MAX);
    ASSERT_EQ(toolThrough(counting, {"-C", dir.path, "create", source.file("dump")}), 0);
    total = counting.ops;
  }
  TempDir dir;
  StopAfter stop(total - 2);  // all but the journal's deletion and the directory's flush
  toolThrough(stop, {"-C", dir.path, "create", source.file("dump")});
  ASSERT_TRUE(dir.exists("QUILLERY.JNL"));
  ASSERT_EQ(dir.read("QUILLERY.DAT"), buildDatabase({{"ant", {"bee"}}, {"bee", {}}}).dat);
  RunResult r = testing::runDbTool(dir.path, {"dump"});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_EQ(r.err, "quillery-db: rolled back an interrupted earlier run\n"
                   "quillery-db: cannot open QUILLERY.DAT: No such file or directory (looked in '" +
                       dir.path + "'; quillery-db -C DIR names another directory)\n");
  EXPECT_TRUE(testing::listDirectory(dir.path).empty());
}

std::string le(uint64_t v, int bytes) {
  std::string s;
  for (int i = 0; i < bytes; ++i) s.push_back(char(uint8_t(v >> (8 * i))));
  return s;
}

std::string crcOf(const std::string& b) { return le(crc32c(0, b.data(), b.size()), 4); }

// The identity the journal gives the file at path, worked out here from the system's calls.
std::string identityOf(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  EXPECT_GE(fd, 0) << path;
  struct stat st;
  EXPECT_EQ(fstat(fd, &st), 0);
  long generation = 0;
  if (ioctl(fd, FS_IOC_GETVERSION, &generation) != 0) generation = 0;
  struct statx sx;
  uint64_t seconds = 0, nanoseconds = 0;
  if (statx(fd, "", AT_EMPTY_PATH, STATX_BTIME, &sx) == 0 && (sx.stx_mask & STATX_BTIME) != 0) {
    seconds = uint64_t(sx.stx_btime.tv_sec);
    nanoseconds = sx.stx_btime.tv_nsec;
  }
  ::close(fd);
  return le(uint64_t(st.st_ino), 8) + le(uint32_t(generation), 4) + le(seconds, 8) +
         le(nanoseconds, 4);
}

// ---- The worked examples of journal_format.h ------------------------------------------------
// Each example's hex is the header's, line for line; the CRC-32C values are worked out here from
// the bytes they cover.

std::string bytesOf(const std::vector<uint8_t>& j) { return std::string(j.begin(), j.end()); }

// The hex of the header's example 1, without its checksum: the files of ale (D) bee's commit.
std::string example1Body(const DbFiles& f) {
  return testing::hex("4D 44 58 4A 52 4E 4C 33  41 00 00 00 00 00 00 00") +
         testing::hex("01  08 00 00 00 00 00 00 00") + crcOf(f.dat) + testing::hex("01 00 00 00") +
         testing::hex("    03 00 00 00 00 00 00 00  02 00 00 00  03 00") +
         testing::hex("01  0A 00 00 00 00 00 00 00") + crcOf(f.ndx) + testing::hex("00 00 00 00") +
         testing::hex("01  04 00 00 00 00 00 00 00") + crcOf(f.srt) + testing::hex("00 00 00 00");
}

// The headword ale of example 2, and its three files' identities.
const char* const kExample2Files[] = {"ale", "\x01\x00\x00\x03\x03", "\x01\x00"};
const size_t kExample2Sizes[] = {3, 5, 2};
journal::FileIdentity example2Identity(int i) {
  return {uint64_t(12 + i), 7, 1700000000, uint32_t(5 + i)};
}

std::string example2() {
  const std::string ale(kExample2Files[0], 3), ndx(kExample2Files[1], 5), srt(kExample2Files[2], 2);
  const std::string j =
      testing::hex("4D 44 58 4A 52 4E 4C 33  A9 00 00 00 00 00 00 00") +
      testing::hex("00  0C 00 00 00 00 00 00 00  07 00 00 00") +
      testing::hex("    00 F1 53 65 00 00 00 00  05 00 00 00") +
      testing::hex("    03 00 00 00 00 00 00 00") + crcOf(ale) + testing::hex("01 00 00 00") +
      testing::hex("    00 00 00 00 00 00 00 00  03 00 00 00  61 6C 65") +
      testing::hex("00  0D 00 00 00 00 00 00 00  07 00 00 00") +
      testing::hex("    00 F1 53 65 00 00 00 00  06 00 00 00") +
      testing::hex("    05 00 00 00 00 00 00 00") + crcOf(ndx) + testing::hex("01 00 00 00") +
      testing::hex("    00 00 00 00 00 00 00 00  05 00 00 00  01 00 00 03 03") +
      testing::hex("00  0E 00 00 00 00 00 00 00  07 00 00 00") +
      testing::hex("    00 F1 53 65 00 00 00 00  07 00 00 00") +
      testing::hex("    02 00 00 00 00 00 00 00") + crcOf(srt) + testing::hex("01 00 00 00") +
      testing::hex("    00 00 00 00 00 00 00 00  02 00 00 00  01 00");
  return j + crcOf(j);
}

std::string example3(const DbFiles& f) {
  std::string j = example1Body(f) + testing::hex("01  09 00 00 00 00 00 00 00  09 00 00 00") +
                  testing::hex("    63 61 74 20 28 2A 29 0D 0A");
  j.replace(8, 8, testing::hex("57 00 00 00 00 00 00 00"));
  return j + crcOf(j);
}

// Example 1's journal, encoded part by part through the structs; with the log part of example 3.
std::vector<uint8_t> encodeExample1(const DbFiles& f, bool withLog) {
  using namespace journal;
  auto crc = [](const std::string& b) { return crc32c(0, b.data(), b.size()); };
  std::vector<uint8_t> j;
  append(j, Header{});
  append(j, FileHead{kExisted, false, {}, 8, crc(f.dat), 1});
  append(j, RangeHead{3, 2});
  j.push_back(0x03), j.push_back(0x00);
  append(j, FileHead{kExisted, false, {}, 10, crc(f.ndx), 0});
  append(j, FileHead{kExisted, false, {}, 4, crc(f.srt), 0});
  if (withLog) {
    const std::string line = "cat (*)\r\n";
    append(j, LogHead{kExisted, 9, uint32_t(line.size())});
    j.insert(j.end(), line.begin(), line.end());
  }
  seal(j);
  return j;
}

TEST(JournalFormat, TheWorkedExamplesEncodeAsShown) {
  using namespace journal;
  const DbFiles f = buildDatabase({{"ale", {"bee"}}, {"bee", {}}});
  ASSERT_EQ(testing::toHex(f.dat), "61 6C 65 03 00 62 65 65");
  ASSERT_EQ(f.ndx.size(), 10u);
  ASSERT_EQ(f.srt.size(), 4u);
  const std::string one = example1Body(f);
  EXPECT_EQ(testing::toHex(bytesOf(encodeExample1(f, false))), testing::toHex(one + crcOf(one)));
  EXPECT_EQ(testing::toHex(bytesOf(encodeExample1(f, true))), testing::toHex(example3(f)));

  std::vector<uint8_t> j;
  append(j, Header{});
  for (int i = 0; i < 3; ++i) {
    const std::string content(kExample2Files[i], kExample2Sizes[i]);
    const uint32_t size = uint32_t(content.size());
    append(j, FileHead{kCreated, true, example2Identity(i), size,
                       crc32c(0, content.data(), size), 1});
    append(j, RangeHead{0, size});
    j.insert(j.end(), content.begin(), content.end());
  }
  seal(j);
  EXPECT_EQ(testing::toHex(bytesOf(j)), testing::toHex(example2()));

  // The sizes of the byte table.
  EXPECT_EQ(Header::kSize, 16u);
  EXPECT_EQ(FileHead::kSize, 17u);
  EXPECT_EQ(FileHead::kIdentifiedSize, 41u);
  EXPECT_EQ(FileIdentity::kSize, 24u);
  EXPECT_EQ(RangeHead::kSize, 12u);
  EXPECT_EQ(LogHead::kSize, 13u);
  EXPECT_EQ(Trailer::kSize, 4u);
}

TEST(JournalFormat, TheWorkedExamplesDecode) {
  using namespace journal;
  const DbFiles f = buildDatabase({{"ale", {"bee"}}, {"bee", {}}});
  auto crc = [](const std::string& b) { return crc32c(0, b.data(), b.size()); };
  {
    const std::string e = example3(f);
    const std::vector<uint8_t> j(e.begin(), e.end());
    SavedFiles files;
    SavedLog log;
    ASSERT_EQ(parseJournal(j, files, &log), JournalForm::kComplete);
    const std::string* contents[] = {&f.dat, &f.ndx, &f.srt};
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(files[i].kind, kExisted);
      EXPECT_FALSE(files[i].identified);
      EXPECT_EQ(files[i].length, int64_t(contents[i]->size()));
      EXPECT_EQ(files[i].checksum, crc(*contents[i]));
    }
    ASSERT_EQ(files[0].ranges.size(), 1u);
    EXPECT_EQ(files[0].ranges[0].offset, 3);
    ASSERT_EQ(files[0].ranges[0].size, 2u);
    EXPECT_EQ(files[0].ranges[0].bytes[0], 0x03);
    EXPECT_EQ(files[0].ranges[0].bytes[1], 0x00);
    EXPECT_TRUE(files[1].ranges.empty() && files[2].ranges.empty());
    ASSERT_TRUE(log.present);
    EXPECT_EQ(log.kind, kExisted);
    EXPECT_EQ(log.length, 9);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(log.bytes), log.size), "cat (*)\r\n");
    // Any byte short, or any byte changed, and it is no journal to act on.
    for (size_t cut : {size_t(1), size_t(4), size_t(13), j.size() - 1})
      EXPECT_EQ(parseJournal({j.begin(), j.end() - ptrdiff_t(cut)}, files), JournalForm::kDamaged);
    for (size_t at : {size_t(0), size_t(8), size_t(16), size_t(60), j.size() - 1}) {
      std::vector<uint8_t> changed = j;
      changed[at] ^= 0x04;
      EXPECT_EQ(parseJournal(changed, files), JournalForm::kDamaged) << at;
    }
  }
  {
    const std::string e = example2();
    const std::vector<uint8_t> j(e.begin(), e.end());
    SavedFiles files;
    SavedLog log;
    ASSERT_EQ(parseJournal(j, files, &log), JournalForm::kComplete);
    EXPECT_FALSE(log.present);
    for (int i = 0; i < 3; ++i) {
      const std::string content(kExample2Files[i], kExample2Sizes[i]);
      EXPECT_EQ(files[i].kind, kCreated);
      EXPECT_TRUE(files[i].identified);
      EXPECT_EQ(files[i].identity, example2Identity(i));
      EXPECT_EQ(files[i].length, int64_t(content.size()));
      EXPECT_EQ(files[i].checksum, crc(content));
      ASSERT_EQ(files[i].ranges.size(), 1u);
      EXPECT_EQ(files[i].ranges[0].offset, 0);
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(files[i].ranges[0].bytes),
                            files[i].ranges[0].size),
                content);
    }
  }
}

TEST(Journal, ACreatesJournalNamesTheFilesItMakes) {
  // create of 'ale' alone: an entry file "ale" (3 bytes), an index file 01 00 00 03 03, a sort
  // file 01 00. The journal, stopped before its deletion, holds for each file kind 0, the
  // identity of the file made, its new length and checksum, and one range of its content.
  TempDir source;
  source.write("dump", "ale\n");
  TempDir dir;
  int64_t total;
  {
    TempDir counted;
    StopAfter counting(INT64_MAX);
    ASSERT_EQ(toolThrough(counting, {"-C", counted.path, "create", source.file("dump")}), 0);
    total = counting.ops;
  }
  StopAfter stop(total - 2);
  toolThrough(stop, {"-C", dir.path, "create", source.file("dump")});
  const DbFiles files = dir.readDatabase();
  ASSERT_EQ(testing::toHex(files.dat + files.ndx + files.srt), "61 6C 65 01 00 00 03 03 01 00");
  std::string body;
  for (const char* name : kNames) {
    const std::string bytes = dir.read(name);
    body += std::string(1, '\0') + identityOf(dir.file(name)) + le(bytes.size(), 8) +
            crcOf(bytes) + testing::hex("01 00 00 00  00 00 00 00 00 00 00 00") +
            le(bytes.size(), 4) + bytes;
  }
  ASSERT_EQ(body.size(), 3 * (1 + 24 + 16 + 12) + 10u);  // 169 = A9
  const std::string head = "MDXJRNL3" + testing::hex("A9 00 00 00 00 00 00 00");
  EXPECT_EQ(testing::toHex(dir.read("QUILLERY.JNL")),
            testing::toHex(head + body + crcOf(head + body)));
}

TEST(Journal, AnOlderJournalDeletesNoFile) {
  // MDXJRNL2 named no file it created: such a journal is rolled back only when it would remove
  // none (each file it marks as made is not there), and is otherwise set aside.
  TempDir source;
  source.write("dump", "ale\n");
  const DbFiles files = buildDatabase({{"ale", {}}});
  std::string body;
  for (const std::string* bytes : {&files.dat, &files.ndx, &files.srt})
    body += std::string(1, '\0') + le(bytes->size(), 8) + crcOf(*bytes) +
            testing::hex("01 00 00 00  00 00 00 00 00 00 00 00") + le(bytes->size(), 4) + *bytes;
  const std::string head = "MDXJRNL2" + le(body.size(), 8);
  const std::string journal = head + body + crcOf(head + body);
  {
    TempDir dir;
    dir.writeDatabase(files, "");
    ::unlink(dir.file("QUILLERY.MOD").c_str());
    dir.write("QUILLERY.JNL", journal);
    RunResult r = testing::runDbTool(dir.path, {"dump"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "ale\n");
    EXPECT_EQ(r.err, kSetAside);
    EXPECT_EQ(dir.read("QUILLERY.JNL.stale"), journal);
    EXPECT_EQ(dir.readDatabase().dat, files.dat);
  }
  {
    TempDir dir;  // the files not there: the rollback removes none, and the journal goes
    dir.write("QUILLERY.JNL", journal);
    Database db;
    FileLayer plain;
    StartOutcome o = startDatabase(db, dir.path, plain, Use::kCreate);
    closeDatabase(db);
    EXPECT_EQ(o.result, StartResult::kOk);
    EXPECT_EQ(o.recovery.action, JournalAction::kRolledBack);
    EXPECT_TRUE(testing::listDirectory(dir.path).empty());
  }
}

TEST(Journal, AnOlderJournalOfChangedFilesIsStillRolledBack) {
  // An MDXJRNL2 journal of a commit that created nothing: kind 1 only, as MDXJRNL3 lays it out.
  // 'ale' 03 00 'bee' with bytes 3 and 4 zeroed and "cat" appended, and the journal saving them.
  const DbFiles files = buildDatabase({{"ale", {"bee"}}, {"bee", {}}});
  ASSERT_EQ(testing::toHex(files.dat), "61 6C 65 03 00 62 65 65");
  std::string body = testing::hex("01") + le(8, 8) + crcOf(files.dat) +
                     testing::hex("01 00 00 00  03 00 00 00 00 00 00 00  02 00 00 00  03 00");
  body += testing::hex("01") + le(10, 8) + crcOf(files.ndx) + testing::hex("00 00 00 00");
  body += testing::hex("01") + le(4, 8) + crcOf(files.srt) + testing::hex("00 00 00 00");
  const std::string head = "MDXJRNL2" + le(body.size(), 8);
  TempDir dir;
  DbFiles interrupted = files;
  interrupted.dat = std::string("ale\0\0bee", 8) + "cat";
  dir.writeDatabase(interrupted, "");
  dir.write("QUILLERY.JNL", head + body + crcOf(head + body));
  RunResult r = testing::runDbTool(dir.path, {"check"});
  EXPECT_EQ(r.err, "quillery-db: rolled back an interrupted earlier run\n");
  EXPECT_EQ(dir.readDatabase().dat, files.dat);
  EXPECT_FALSE(dir.exists("QUILLERY.JNL"));
}

TEST(Journal, TheLargestJournalIsWorkedOutFromTheFormatsCaps) {
  using journal::maxFilePart;
  EXPECT_EQ(maxFilePart(16777469), 17 + 12 * 4098 + 16777469u);
  EXPECT_EQ(maxFilePart(81915), 17 + 12 * 21 + 81915u);
  EXPECT_EQ(maxFilePart(32766), 17 + 12 * 9 + 32766u);
  EXPECT_EQ(maxFilePart(10), 17 + 24 + 12 + 10u);  // kind 0's part, when larger
  EXPECT_EQ(journal::kMaxJournalSize,
            16 + 16826662 + 82184 + 32891 + 13 + journal::kMaxLogAppend + 4);
}

TEST(Journal, AJournalLargerThanAnyOfOursIsKeptAsideUnread) {
  // 1 GiB of nothing (a sparse file): the dump reads the database, not the journal, which it
  // keeps aside under a name it gives, and says why.
  const DbFiles files = buildDatabase({{"ale", {"bee"}}, {"bee", {}}});
  TempDir dir;
  dir.writeDatabase(files, "");
  const off_t size = off_t(1) << 30;
  int fd = ::open(dir.file("QUILLERY.JNL").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, size), 0);
  ::close(fd);
  RunResult r = testing::runDbTool(dir.path, {"dump"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "ale\tbee\nbee\n");
  EXPECT_EQ(r.err, "quillery-db: QUILLERY.JNL holds 1073741824 bytes, more than any journal of "
                   "this database (at most 17203921); kept it unread as QUILLERY.JNL.stale and "
                   "left the database as it is\n");
  struct stat st;
  ASSERT_EQ(::stat(dir.file("QUILLERY.JNL.stale").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, size);
  EXPECT_LT(st.st_blocks, 64);  // still sparse: nothing was written to it
  EXPECT_FALSE(dir.exists("QUILLERY.JNL"));
  const DbFiles now = dir.readDatabase();
  EXPECT_TRUE(now.dat == files.dat && now.ndx == files.ndx && now.srt == files.srt);
  rusage usage;
  ASSERT_EQ(getrusage(RUSAGE_CHILDREN, &usage), 0);
  EXPECT_LT(usage.ru_maxrss, 256 * 1024) << "kilobytes";  // far less than the journal
}

TEST(Journal, AJournalAtTheLargestSizeIsReadAndOnePastItIsNot) {
  const DbFiles files = buildDatabase({{"ale", {}}});
  for (uint64_t size : {journal::kMaxJournalSize, journal::kMaxJournalSize + 1}) {
    SCOPED_TRACE(size);
    TempDir dir;
    dir.writeDatabase(files, "");
    dir.write("QUILLERY.JNL", std::string(size_t(size), 'j'));
    Database db;
    FileLayer plain;
    StartOutcome o = startDatabase(db, dir.path, plain, Use::kWrite);
    closeDatabase(db);
    EXPECT_EQ(o.result, StartResult::kOk);
    const bool past = size > journal::kMaxJournalSize;
    // At the size, read: no journal of ours, deleted as an unfinished one. Past it, kept aside.
    EXPECT_EQ(o.recovery.action, past ? JournalAction::kSetAside : JournalAction::kDeleted);
    EXPECT_EQ(o.recovery.tooLarge, past ? int64_t(size) : 0);
    EXPECT_EQ(dir.exists("QUILLERY.JNL.stale"), past);
    EXPECT_FALSE(dir.exists("QUILLERY.JNL"));
    EXPECT_EQ(dir.readDatabase().dat, files.dat);
  }
}

TEST(Journal, ACommitWhoseJournalWouldBeLargerIsRefused) {
  // No journal of ours passes the largest size: a commit that would write one (here a log line
  // far longer than the tools make) writes nothing.
  const DbFiles files = buildDatabase({{"ale", {}}});
  TempDir dir;
  dir.writeDatabase(files, "old (*)\r\n");
  Database db;
  FileLayer plain;
  ASSERT_EQ(startDatabase(db, dir.path, plain, Use::kWrite).result, StartResult::kOk);
  writeAt(db.entries, 3, "x", 1);
  LogAppend log{dir.file("QUILLERY.MOD"), false,
                std::string(size_t(journal::kMaxJournalSize), 'w') + "\r\n"};
  CommitOutcome c = commitChanges(db, plain, &log);
  closeDatabase(db);
  EXPECT_EQ(c.result, CommitResult::kNotStarted);
  EXPECT_EQ(describeCommitFailure(c, "quillery-db"),
            "cannot write QUILLERY.JNL: File too large; nothing was changed");
  EXPECT_EQ(dir.readDatabase().dat, files.dat);
  EXPECT_EQ(dir.read("QUILLERY.MOD"), "old (*)\r\n");
  EXPECT_FALSE(dir.exists("QUILLERY.JNL"));
}

}  // namespace
}  // namespace mendex
