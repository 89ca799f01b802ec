// The format's bounds on what a journal says (storage/saved_journal.h): a journal whose checksum
// holds but whose length, range or log field goes past them is never acted on, undo refusing it
// by name and recovery setting it aside; and a complete record of an earlier release is named as
// one.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/checksum.h"
#include "db_fixture.h"
#include "storage/commit.h"
#include "storage/journal_format.h"
#include "storage/saved_journal.h"
#include "storage/undo_record.h"

namespace mendex {
namespace {

using namespace journal;
using testing::buildDatabase;
using testing::DbFiles;
using testing::RunResult;
using testing::TempDir;

// ale lists bee; bee lists nothing: 8, 10 and 4 bytes.
DbFiles aleAndBee() { return buildDatabase({{"ale", {"bee"}}, {"bee", {}}}); }

uint32_t crcOf(const std::string& b) { return crc32c(0, b.data(), b.size()); }

// A record, part by part, before it is encoded: as made, of a commit that left ale and bee's
// files as they were (each of kind 1, no range saved), named by an add.
struct Parts {
  Magic magic = kMagic;
  AfterHead after;
  std::string command = "quillery-db add ale bee";
  std::array<FileHead, 3> heads;
  std::array<std::vector<RangeHead>, 3> ranges;  // the bytes of each: size zeros
  bool logged = false;
  LogHead log;
  std::string logBytes;

  Parts() {
    const DbFiles f = aleAndBee();
    const std::string* contents[] = {&f.dat, &f.ndx, &f.srt};
    after.seconds = 1700000000;
    for (size_t i = 0; i < 3; ++i) {
      heads[i] = FileHead{kExisted, false, {}, contents[i]->size(), crcOf(*contents[i]), 0};
      after.files[i] = {contents[i]->size(), crcOf(*contents[i])};
    }
  }

  std::vector<uint8_t> sealed() const {
    std::vector<uint8_t> j;
    append(j, Header{magic});
    if (magic == kMagic) {
      AfterHead a = after;
      a.commandSize = uint32_t(command.size());
      append(j, a);
      j.insert(j.end(), command.begin(), command.end());
    }
    for (size_t i = 0; i < 3; ++i) {
      FileHead h = heads[i];
      h.rangeCount = uint32_t(ranges[i].size());
      append(j, h);
      for (const RangeHead& r : ranges[i]) {
        append(j, r);
        j.resize(j.size() + r.size, 0);
      }
    }
    if (logged) {
      LogHead h = log;
      h.size = uint32_t(logBytes.size());
      append(j, h);
      j.insert(j.end(), logBytes.begin(), logBytes.end());
    }
    seal(j);
    return j;
  }
};

std::string asString(const std::vector<uint8_t>& j) { return std::string(j.begin(), j.end()); }

constexpr uint64_t kTwoToTheForty = uint64_t(1) << 40;

// Each bound, reached and passed by one: the entry file's is 16,777,214 + 255 = 16,777,469, the
// index file's 16,383 * 5 + 4 = 81,919, the sort file's 16,383 * 2 + 1 = 32,767; a log length
// leaves room for the largest journal below 2^63: 9,223,372,036,854,775,807 - 17,205,018 =
// 9,223,372,036,837,570,789; the log's checksum covers at most 4,096 + 17,205,018 = 17,209,114.
TEST(JournalBounds, AFieldPastTheFormatsBoundsIsRefusedByName) {
  struct Case {
    const char* what;
    std::function<void(Parts&)> change;
    std::string beyond;  // the phrase; empty: the record is within the bounds
  };
  const auto lengths = [](uint64_t dat, uint64_t ndx, uint64_t srt) {  // the saved lengths
    return [=](Parts& p) {
      p.heads[0].length = dat;
      p.heads[1].length = ndx;
      p.heads[2].length = srt;
    };
  };
  const auto logged = [](uint64_t before, uint64_t after, uint64_t from) {
    return [=](Parts& p) {
      p.logged = true;
      p.log = {kLogAppended, before, 0};
      p.logBytes = "cat (*)\r\n";
      p.after.logLength = after;
      p.after.logFrom = from;
    };
  };
  const std::string address = " is more than the format can address";
  const std::vector<Case> cases = {
      {"as made", [](Parts&) {}, ""},
      {"each file at its bound, before and after",
       [&](Parts& p) {
         lengths(16777469, 81919, 32767)(p);
         for (size_t i = 0; i < 3; ++i) p.after.files[i].length = p.heads[i].length;
       },
       ""},
      {"a saved length of 2^40", [](Parts& p) { p.heads[0].length = kTwoToTheForty; },
       "saved length 1099511627776" + address},
      {"a saved length of 64 MiB", [](Parts& p) { p.heads[0].length = 67108864; },
       "saved length 67108864" + address},
      {"the entry file a byte past", lengths(16777470, 81919, 32767),
       "saved length 16777470" + address},
      {"the index file a byte past", lengths(16777469, 81920, 32767),
       "saved length 81920" + address},
      {"the sort file a byte past", lengths(16777469, 81919, 32768),
       "saved length 32768" + address},
      {"a range that ends at the bound",
       [&](Parts& p) {
         lengths(16777469, 10, 4)(p);
         p.ranges[0] = {{16777467, 2}};
       },
       ""},
      {"a range that ends a byte past it",
       [&](Parts& p) {
         lengths(16777469, 10, 4)(p);
         p.ranges[0] = {{16777468, 2}};
       },
       "saved range at 16777468 of size 2" + address},
      {"a range of the sort file past its bound",
       [](Parts& p) {
         p.ranges[2] = {{32766, 2}};
       },
       "saved range at 32766 of size 2" + address},
      {"a range whose end overflows",
       [](Parts& p) {
         p.ranges[0] = {{UINT64_MAX, 2}};
       },
       "saved range at 18446744073709551615 of size 2" + address},
      {"a length after a byte past", [](Parts& p) { p.after.files[0].length = 16777470; },
       "length after 16777470" + address},
      {"the index file's length after a byte past",
       [](Parts& p) { p.after.files[1].length = 81920; }, "length after 81920" + address},
      {"a log length before at its bound", logged(9223372036837570789u, 9, 0), ""},
      {"a log length before of 2^63 - 1", logged(9223372036854775807u, 9, 0),
       "saved log length 9223372036854775807" + address},
      {"a log length after a byte past its bound", logged(0, 9223372036837570790u, 0),
       "log length after 9223372036837570790" + address},
      {"a log checksum over the most", logged(17209105, 17209114, 0), ""},
      {"a log checksum over a byte more", logged(17209106, 17209115, 0),
       "log checksum over 17209115 bytes is more than the format allows"},
      {"a log checksum over 2^40", logged(0, kTwoToTheForty + 4096, 4096),
       "log checksum over 1099511627776 bytes is more than the format allows"},
      {"a command a byte longer than the longest",
       [](Parts& p) { p.command = std::string(1025, 'x'); },
       "command of 1025 bytes is more than the format allows"},
      {"an earlier release's record of a saved length of 2^40",
       [](Parts& p) {
         p.magic = kWithoutAfterMagic;
         p.heads[0].length = kTwoToTheForty;
       },
       "saved length 1099511627776" + address},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Parts p;
    c.change(p);
    const std::vector<uint8_t> j = p.sealed();
    SavedFiles files;
    SavedLog log;
    SavedAfter after;
    std::string beyond;
    const JournalForm form = parseJournal(j, files, &log, &after, &beyond);
    if (c.beyond.empty()) {
      EXPECT_EQ(form, JournalForm::kComplete);
      continue;
    }
    EXPECT_EQ(form, JournalForm::kBeyondFormat);
    EXPECT_EQ(beyond, c.beyond);

    TempDir dir;
    dir.writeDatabase(aleAndBee(), "");
    dir.write(kUndoFileName, asString(j));
    const auto before = testing::listDirectory(dir.path);
    Database db;
    db.dir = dir.path;
    db.dirFd = open(dir.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    UndoRecord record;
    const Status why = readUndoRecord(db, record);
    EXPECT_TRUE(why.refused());
    close(db.dirFd);
    EXPECT_EQ(describe(why, "read"), "QUILLERY.UND: " + c.beyond);
    EXPECT_EQ(testing::listDirectory(dir.path), before);
  }
}

// CRC-32C of b followed by zeros up to length bytes: b put back and grown to length.
uint32_t crcGrownTo(const std::string& b, uint64_t length) {
  const std::vector<uint8_t> zeros(1 << 20, 0);
  uint32_t crc = crcOf(b);
  for (uint64_t left = length - b.size(); left > 0;) {
    const size_t n = left < zeros.size() ? size_t(left) : zeros.size();
    crc = crc32c(crc, zeros.data(), n);
    left -= n;
  }
  return crc;
}

// The records the faults were found with: undo and undo --show refuse them, as they refuse a
// damaged one (exit 2), the database files as they were. The one of 64 MiB gives back, by its
// checksum, the entry file grown to that length with zeros.
TEST(JournalBounds, UndoAndItsShowRefuseARecordPastTheBoundsChangingNothing) {
  for (const uint64_t length : {kTwoToTheForty, uint64_t(64) << 20}) {
    Parts p;
    p.heads[0].length = length;
    if (length < kTwoToTheForty) p.heads[0].checksum = crcGrownTo(aleAndBee().dat, length);
    TempDir dir;
    const DbFiles files = aleAndBee();
    dir.writeDatabase(files, "ale (A) bee\r\n");
    dir.write(kUndoFileName, asString(p.sealed()));
    const auto before = testing::listDirectory(dir.path);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"undo", "--show"}, std::vector<std::string>{"undo"}}) {
      SCOPED_TRACE(args.back() + " of " + std::to_string(length));
      RunResult r = testing::runDbTool(dir.path, args);
      EXPECT_EQ(r.exitCode, 2);
      EXPECT_EQ(r.err, "quillery-db: undo: QUILLERY.UND: saved length " + std::to_string(length) +
                           " is more than the format can address; nothing was changed\n");
      EXPECT_EQ(r.out, "");
      const DbFiles now = dir.readDatabase();
      EXPECT_EQ(now.dat.size(), files.dat.size());
      EXPECT_TRUE(now.dat == files.dat && now.ndx == files.ndx && now.srt == files.srt);
      EXPECT_TRUE(testing::listDirectory(dir.path) == before);  // whole: a failure prints no 64 MiB
    }
  }
}

// Recovery never acts on a journal past the bounds, whatever its checksum says: a reader's start-up
// sets it aside, every database file as it was, and reads on.
TEST(JournalBounds, RecoverySetsAJournalPastTheBoundsAsideChangingNothing) {
  Parts p;
  p.heads[0].length = kTwoToTheForty;
  const std::string journal = asString(p.sealed());
  TempDir dir;
  const DbFiles files = aleAndBee();
  dir.writeDatabase(files, "");
  dir.write(kJournalFileName, journal);
  RunResult r = testing::runDbTool(dir.path, {"dump"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "ale\tbee\nbee\n");
  EXPECT_EQ(r.err,
            "quillery-db: QUILLERY.JNL: saved length 1099511627776 is more than the format can "
            "address; kept it as QUILLERY.JNL.stale and left the database as it is\n");
  EXPECT_FALSE(dir.exists(kJournalFileName));
  EXPECT_EQ(dir.read("QUILLERY.JNL.stale"), journal);
  const DbFiles now = dir.readDatabase();
  EXPECT_TRUE(now.dat == files.dat && now.ndx == files.ndx && now.srt == files.srt);
}

// A complete record of the earlier formats says nothing of the files after its commit: undo
// names it as an earlier release's, not as a damaged one.
TEST(JournalBounds, ARecordOfAnEarlierReleaseIsNamedAsOne) {
  const auto older = [] {  // MDXJRNL1: three files of no saved ranges, then the CRC-32 of it all
    std::vector<uint8_t> j;
    append(j, Header{kOlderMagic, 36});
    j.resize(j.size() + 36, 0);
    append(j, Trailer{crc32(j.data(), j.size())});
    return j;
  };
  const auto earlier = [](const Magic& magic) {
    Parts p;
    p.magic = magic;
    p.logged = true;
    p.log = {kLogAppended, 0, 0};
    p.logBytes = "ale (A) bee\r\n";
    return p.sealed();
  };
  const std::vector<std::pair<const char*, std::vector<uint8_t>>> records = {
      {"MDXJRNL3", earlier(kWithoutAfterMagic)},
      {"MDXJRNL2", earlier(kUnidentifiedMagic)},
      {"MDXJRNL1", older()},
  };
  for (const auto& [what, record] : records) {
    SCOPED_TRACE(what);
    TempDir dir;
    dir.writeDatabase(aleAndBee(), "ale (A) bee\r\n");
    dir.write(kUndoFileName, asString(record));
    const auto before = testing::listDirectory(dir.path);
    RunResult r = testing::runDbTool(dir.path, {"undo"});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.err,
              "quillery-db: undo: QUILLERY.UND is an undo record of an earlier release, which undo "
              "cannot take back; nothing was changed\n");
    EXPECT_EQ(testing::listDirectory(dir.path), before);
  }
}

}  // namespace
}  // namespace mendex
