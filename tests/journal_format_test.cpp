// The journal's layout, as journal_format.h's byte table and worked examples give it: each
// example encoded part by part through the structs and compared with the header's hex, byte for
// byte, the CRC-32C values worked out here from the bytes they cover; each decoded again; the
// undo of example 3 made by quillery-db itself (the earlier format's examples:
// journal_format_earlier_test.cpp).
#include "storage/journal_format.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "base/checksum.h"
#include "db_fixture.h"
#include "journal_examples.h"
#include "quillery_db/db_tool.h"
#include "storage/commit.h"
#include "storage/saved_journal.h"

namespace mendex {
namespace {

using testing::buildDatabase;
using testing::DbFiles;
using testing::TempDir;
using namespace journal;
using namespace testing;

// ---- MDXJRNL4 ---------------------------------------------------------------------------------

// The files of the examples: ale (D) bee and cat (*) leave the entry file "ale" 00 00 "bee"
// "cat", and the index and sort files grown by cat's record and slot.
struct Example {
  DbFiles before = buildDatabase({{"ale", {"bee"}}, {"bee", {}}});
  DbFiles after = [this] {
    DbFiles a = before;
    a.dat = std::string("ale\0\0bee", 8) + "cat";
    a.ndx += testing::hex("09 00 00 03 03");
    a.srt += testing::hex("03 00");
    return a;
  }();
  std::string logBefore = "ale (*)\r\n";
  std::string logAfter = "ale (*)\r\ncat (*)\r\n";
};

const std::string kMadeAt =
    testing::hex("00 F1 53 65 00 00 00 00  00 00 00 00");  // 1,700,000,000 s
const std::string kNoLog(20, '\0');

// Example 1's (and 3's) file parts.
std::string example1Files(const Example& e) {
  return testing::hex("01  08 00 00 00 00 00 00 00") + crcOf(e.before.dat) +
         testing::hex("01 00 00 00  03 00 00 00 00 00 00 00  02 00 00 00  03 00") +
         testing::hex("01  0A 00 00 00 00 00 00 00") + crcOf(e.before.ndx) +
         testing::hex("00 00 00 00") + testing::hex("01  04 00 00 00 00 00 00 00") +
         crcOf(e.before.srt) + testing::hex("00 00 00 00");
}

std::string sealed(const std::string& j) { return j + crcOf(j); }

std::string example1(const Example& e) {
  return sealed(testing::hex("4D 44 58 4A 52 4E 4C 34  90 00 00 00 00 00 00 00") + kMadeAt +
                testing::hex("00") + testing::hex("0B 00 00 00 00 00 00 00") + crcOf(e.after.dat) +
                testing::hex("0F 00 00 00 00 00 00 00") + crcOf(e.after.ndx) +
                testing::hex("06 00 00 00 00 00 00 00") + crcOf(e.after.srt) + kNoLog +
                testing::hex("06 00 00 00  6D 65 6E 64 65 78") + example1Files(e));
}

std::string example3(const Example& e) {
  return sealed(testing::hex("4D 44 58 4A 52 4E 4C 34  B9 00 00 00 00 00 00 00") + kMadeAt +
                testing::hex("00") + testing::hex("0B 00 00 00 00 00 00 00") + crcOf(e.after.dat) +
                testing::hex("0F 00 00 00 00 00 00 00") + crcOf(e.after.ndx) +
                testing::hex("06 00 00 00 00 00 00 00") + crcOf(e.after.srt) +
                testing::hex("12 00 00 00 00 00 00 00  00 00 00 00 00 00 00 00") +
                crcOf(e.logAfter) + testing::hex("19 00 00 00") + "quillery-db new --log cat" +
                example1Files(e) + testing::hex("01  09 00 00 00 00 00 00 00  09 00 00 00") +
                testing::hex("63 61 74 20 28 2A 29 0D 0A"));
}

// Example 4 but for its time, made at the 12 bytes when.
std::string example4(const Example& e, const std::string& when) {
  return sealed(
      testing::hex("4D 44 58 4A 52 4E 4C 34  FB 00 00 00 00 00 00 00") + when + testing::hex("00") +
      testing::hex("08 00 00 00 00 00 00 00") + crcOf(e.before.dat) +
      testing::hex("0A 00 00 00 00 00 00 00") + crcOf(e.before.ndx) +
      testing::hex("04 00 00 00 00 00 00 00") + crcOf(e.before.srt) +
      testing::hex("09 00 00 00 00 00 00 00  00 00 00 00 00 00 00 00") + crcOf(e.logBefore) +
      testing::hex("2D 00 00 00") + "quillery-db undo of quillery-db new --log cat" +
      testing::hex("01  0B 00 00 00 00 00 00 00") + crcOf(e.after.dat) +
      testing::hex("02 00 00 00") + testing::hex("03 00 00 00 00 00 00 00  02 00 00 00  00 00") +
      testing::hex("08 00 00 00 00 00 00 00  03 00 00 00  63 61 74") +
      testing::hex("01  0F 00 00 00 00 00 00 00") + crcOf(e.after.ndx) +
      testing::hex("01 00 00 00  0A 00 00 00 00 00 00 00  05 00 00 00  09 00 00 03 03") +
      testing::hex("01  06 00 00 00 00 00 00 00") + crcOf(e.after.srt) +
      testing::hex("01 00 00 00  04 00 00 00 00 00 00 00  02 00 00 00  03 00") +
      testing::hex("02  12 00 00 00 00 00 00 00  09 00 00 00") +
      testing::hex("63 61 74 20 28 2A 29 0D 0A"));
}

// Example 2 (kind 00) and 5 (kind 02): the create of ale, and its undo.
std::string example2Files(char kind) {
  std::string parts;
  for (int i = 0; i < 3; ++i) {
    const std::string content(kExample2Files[i], kExample2Sizes[i]);
    parts += std::string(1, kind) + le(uint64_t(12 + i), 8) + testing::hex("07 00 00 00") +
             testing::hex("00 F1 53 65 00 00 00 00") + le(uint64_t(5 + i), 4) +
             le(content.size(), 8) + crcOf(content) + testing::hex("01 00 00 00") +
             testing::hex("00 00 00 00 00 00 00 00") + le(content.size(), 4) + content;
  }
  return parts;
}

std::string example2() {
  std::string after;
  for (int i = 0; i < 3; ++i) {
    const std::string content(kExample2Files[i], kExample2Sizes[i]);
    after += le(content.size(), 8) + crcOf(content);
  }
  return sealed(testing::hex("4D 44 58 4A 52 4E 4C 34  06 01 00 00 00 00 00 00") + kMadeAt +
                testing::hex("00") + after + kNoLog + testing::hex("14 00 00 00") +
                "quillery-db create -" + example2Files('\x00'));
}

std::string example5() {
  return sealed(testing::hex("4D 44 58 4A 52 4E 4C 34  1A 01 00 00 00 00 00 00") + kMadeAt +
                testing::hex("00") + std::string(36, '\0') + kNoLog + testing::hex("28 00 00 00") +
                "quillery-db undo of quillery-db create -" + example2Files('\x02'));
}

// An AfterHead made at 1,700,000,000 s of the files after, the log after and the command.
void appendAfter(std::vector<uint8_t>& j, const std::array<std::string, 3>& after,
                 const std::string* log, const std::string& command,
                 uint64_t seconds = 1700000000) {
  AfterHead a;
  a.seconds = seconds;
  for (int i = 0; i < 3; ++i)
    a.files[size_t(i)] = {after[size_t(i)].size(),
                          crc32c(0, after[size_t(i)].data(), after[size_t(i)].size())};
  if (log != nullptr)
    a.logLength = log->size(), a.logChecksum = crc32c(0, log->data(), log->size());
  a.commandSize = uint32_t(command.size());
  append(j, a);
  j.insert(j.end(), command.begin(), command.end());
}

void appendBytes(std::vector<uint8_t>& j, const std::string& b) {
  j.insert(j.end(), b.begin(), b.end());
}

// Example 1's file parts, through the structs.
void appendExample1Files(std::vector<uint8_t>& j, const Example& e) {
  auto crc = [](const std::string& b) { return crc32c(0, b.data(), b.size()); };
  append(j, FileHead{kExisted, false, {}, 8, crc(e.before.dat), 1});
  append(j, RangeHead{3, 2});
  appendBytes(j, testing::hex("03 00"));
  append(j, FileHead{kExisted, false, {}, 10, crc(e.before.ndx), 0});
  append(j, FileHead{kExisted, false, {}, 4, crc(e.before.srt), 0});
}

void appendExample2Files(std::vector<uint8_t>& j, uint8_t kind) {
  for (int i = 0; i < 3; ++i) {
    const std::string content(kExample2Files[i], kExample2Sizes[i]);
    const uint32_t size = uint32_t(content.size());
    append(j, FileHead{kind, true, example2Identity(i), size, crc32c(0, content.data(), size), 1});
    append(j, RangeHead{0, size});
    appendBytes(j, content);
  }
}

TEST(JournalFormat, TheWorkedExamplesEncodeAsShown) {
  const Example e;
  ASSERT_EQ(testing::toHex(e.before.dat), "61 6C 65 03 00 62 65 65");
  ASSERT_EQ(e.before.ndx.size(), 10u);
  ASSERT_EQ(e.before.srt.size(), 4u);
  const std::array<std::string, 3> after = {e.after.dat, e.after.ndx, e.after.srt};
  const std::array<std::string, 3> before = {e.before.dat, e.before.ndx, e.before.srt};
  std::vector<uint8_t> j;
  append(j, Header{});
  appendAfter(j, after, nullptr, "mendex");
  appendExample1Files(j, e);
  seal(j);
  EXPECT_EQ(testing::toHex(bytesOf(j)), testing::toHex(example1(e))) << "example 1";

  j.clear();
  append(j, Header{});
  appendAfter(j, after, &e.logAfter, "quillery-db new --log cat");
  appendExample1Files(j, e);
  append(j, LogHead{kLogAppended, 9, 9});
  appendBytes(j, "cat (*)\r\n");
  seal(j);
  EXPECT_EQ(testing::toHex(bytesOf(j)), testing::toHex(example3(e))) << "example 3";

  j.clear();
  append(j, Header{});
  std::array<std::string, 3> created;
  for (int i = 0; i < 3; ++i)
    created[size_t(i)] = std::string(kExample2Files[i], kExample2Sizes[i]);
  appendAfter(j, created, nullptr, "quillery-db create -");
  appendExample2Files(j, kCreated);
  seal(j);
  EXPECT_EQ(testing::toHex(bytesOf(j)), testing::toHex(example2())) << "example 2";

  j.clear();
  append(j, Header{});
  appendAfter(j, before, &e.logBefore, "quillery-db undo of quillery-db new --log cat", 1700000060);
  auto crc = [](const std::string& b) { return crc32c(0, b.data(), b.size()); };
  append(j, FileHead{kExisted, false, {}, 11, crc(e.after.dat), 2});
  append(j, RangeHead{3, 2});
  appendBytes(j, std::string(2, '\0'));
  append(j, RangeHead{8, 3});
  appendBytes(j, "cat");
  append(j, FileHead{kExisted, false, {}, 15, crc(e.after.ndx), 1});
  append(j, RangeHead{10, 5});
  appendBytes(j, testing::hex("09 00 00 03 03"));
  append(j, FileHead{kExisted, false, {}, 6, crc(e.after.srt), 1});
  append(j, RangeHead{4, 2});
  appendBytes(j, testing::hex("03 00"));
  append(j, LogHead{kLogCut, 18, 9});
  appendBytes(j, "cat (*)\r\n");
  seal(j);
  EXPECT_EQ(testing::toHex(bytesOf(j)),
            testing::toHex(example4(e, testing::hex("3C F1 53 65 00 00 00 00  00 00 00 00"))))
      << "example 4";

  j.clear();
  append(j, Header{});
  appendAfter(j, {"", "", ""}, nullptr, "quillery-db undo of quillery-db create -");
  appendExample2Files(j, kRemoved);
  seal(j);
  EXPECT_EQ(testing::toHex(bytesOf(j)), testing::toHex(example5())) << "example 5";

  // The sizes of the byte table.
  EXPECT_EQ(AfterHead::kSize, 73u);
  EXPECT_EQ(kMaxCommandSize, 1024u);
}

TEST(JournalFormat, TheWorkedExamplesDecode) {
  const Example e;
  struct Case {
    const char* what;
    std::string journal;
    std::array<uint8_t, 3> kinds;
    const char* command;
    int logKind;  // -1: no log part
  };
  const Case cases[] = {
      {"example 1", example1(e), {kExisted, kExisted, kExisted}, "mendex", -1},
      {"example 2", example2(), {kCreated, kCreated, kCreated}, "quillery-db create -", -1},
      {"example 3",
       example3(e),
       {kExisted, kExisted, kExisted},
       "quillery-db new --log cat",
       kLogAppended},
      {"example 4",
       example4(e, testing::hex("3C F1 53 65 00 00 00 00  00 00 00 00")),
       {kExisted, kExisted, kExisted},
       "quillery-db undo of quillery-db new --log cat",
       kLogCut},
      {"example 5",
       example5(),
       {kRemoved, kRemoved, kRemoved},
       "quillery-db undo of quillery-db create -",
       -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<uint8_t> j(c.journal.begin(), c.journal.end());
    SavedFiles files;
    SavedLog log;
    SavedAfter after;
    ASSERT_EQ(parseJournal(j, files, &log, &after), JournalForm::kComplete);
    ASSERT_TRUE(after.present);
    EXPECT_EQ(after.command, c.command);
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(files[size_t(i)].kind, c.kinds[size_t(i)]);
      EXPECT_EQ(files[size_t(i)].identified, c.kinds[size_t(i)] != kExisted);
    }
    EXPECT_EQ(log.present, c.logKind >= 0);
    if (c.logKind >= 0) {
      EXPECT_EQ(log.kind, c.logKind);
    }
    expectEveryByteCounts(j);
  }
  // Example 4's saved ranges and the after of its log, field by field.
  const std::string four = example4(e, testing::hex("3C F1 53 65 00 00 00 00  00 00 00 00"));
  const std::vector<uint8_t> j(four.begin(), four.end());
  SavedFiles files;
  SavedLog log;
  SavedAfter after;
  ASSERT_EQ(parseJournal(j, files, &log, &after), JournalForm::kComplete);
  EXPECT_EQ(after.head.seconds, 1700000060u);
  EXPECT_EQ(after.head.logLength, 9u);
  EXPECT_EQ(after.head.files[0], (FileAfter{8, crc32c(0, e.before.dat.data(), 8)}));
  ASSERT_EQ(files[0].ranges.size(), 2u);
  EXPECT_EQ(files[0].ranges[1].offset, 8);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(files[0].ranges[1].bytes), 3), "cat");
  EXPECT_EQ(log.length, 18);
  EXPECT_EQ(log.lengthAfter(), 9);
}

TEST(JournalFormat, QuilleryDbsUndoOfTheThirdExampleWritesTheFourth) {
  // The files as example 3's commit left them, with its record: quillery-db undo puts the files
  // of example 1 back, cuts the line off the log, and leaves example 4 as the record (made at
  // its own time).
  const Example e;
  TempDir dir;
  dir.writeDatabase(e.after, e.logAfter);
  dir.write(kUndoFileName, example3(e));
  testing::RunResult r = testing::runDbTool(dir.path, {"undo"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  const DbFiles now = dir.readDatabase();
  EXPECT_TRUE(now.dat == e.before.dat && now.ndx == e.before.ndx && now.srt == e.before.srt);
  EXPECT_EQ(dir.read("QUILLERY.MOD"), e.logBefore);
  const std::string record = dir.read(kUndoFileName);
  ASSERT_GT(record.size(), 28u);
  EXPECT_EQ(testing::toHex(record), testing::toHex(example4(e, record.substr(16, 12))));
}

}  // namespace
}  // namespace mendex
